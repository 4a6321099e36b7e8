#!/usr/bin/env bash
# Makes the program's images with ImageMagick, into the folder given (the
# build's), for the program's resource file quillon.rc:
#   1001 btn_close.png        close, four 12 x 12 state images (home header)
#   1002 btn_min.png          minimise, four 12 x 12 state images, the bar at
#                             their foot (home header)
#   1007 btn_scan_close.png   close, four 12 x 12 (header of the working pages)
#   1008 btn_scan_min.png     minimise, four 12 x 12 (header of the working pages)
#   1003 logo.png             the logo on the home page, 108 x 36
#   1004 btn_all_scan.png     full scan, four 110 x 110 state images
#   1005 btn_custom_scan.png  custom scan, four 110 x 110
#   1006 btn_recycle.png      quarantine manager, 48 x 48
#   1010 btn_stop.png         pause / resume button face, 110 x 32
#   1011 btn_finish.png       OK / done button face, 130 x 36
#   1012 btn_fix.png          fix-now button face, 130 x 36
#   1013 fix_done.png         the fix-done picture, 128 x 128
#   1016 fix_failed.png       the picture of a fix run that left threats, 40 x 40
#   1019 btn_comn.png         the picker's buttons, four 82 x 26
#   1020 home_header.png      the home page's header picture, 750 x 45
#   1021 home_banner.png      the home page's banner, 750 x 135
#   1022 work_header.png      the working pages' header, 750 x 45
#   1023 body_bg.png          the main dialog's body, 8 x 455, stretched across
#   1024 dlg_header.png       the picker's header, 8 x 30
#   1025 dlg_footer.png       the picker's footer, 8 x 46
#   1026 btn_sys_close.png    the picker's close button, four 40 x 30
#   1018 check_states.bmp     the folder tree's check images: four 16 x 13,
#                             8 bits per pixel, magenta transparent (none,
#                             unchecked, partly checked, checked)
# The progress bar's and the scroll bar's images are the widgets' own
# (scanner/res). Texts are drawn with WenQuanYi Micro Hei.
#   make_images.sh OUTDIR
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"
font=${QUILLON_IMAGE_FONT:-/usr/share/fonts/truetype/wqy/wqy-microhei.ttc}
# The last argument is the output; no dates, so a build remakes the same bytes.
c() { "${CONVERT:-convert}" "${@:1:$#-1}" -strip -define png:exclude-chunks=date,time "${!#}"; }

# A strip of four state images side by side: normal, hover, pressed,
# disabled, each drawn by state_image NAME INDEX into s0..s3.png.
strip() {
  local name=$1 out=$2
  "${CONVERT:-convert}" s0.png s1.png s2.png s3.png +append -strip -define png:exclude-chunks=date,time "png32:$out"
  rm -f s0.png s1.png s2.png s3.png
}

# Close: an X; minimise: a bar at the foot of a cell as large as the
# close button's, which is what a click may hit. Gray on the light home
# header, white on the blue working header; hover and pressed darker or
# brighter.
close_states() {
  local colours=("$@") i=0
  for col in "${colours[@]}"; do
    c -size 12x12 xc:none -stroke "$col" -strokewidth 2 -draw 'line 2,2 9,9' -draw 'line 9,2 2,9' "png32:s$i.png"
    i=$((i + 1))
  done
}
min_states() {
  local colours=("$@") i=0
  for col in "${colours[@]}"; do
    c -size 12x12 xc:none -fill "$col" -draw 'rectangle 1,10 10,11' "png32:s$i.png"
    i=$((i + 1))
  done
}
close_states '#7A8794' '#E0453A' '#B8322A' '#C8CDD2'; strip close btn_close.png
min_states '#7A8794' '#2B8CEE' '#1F74CC' '#C8CDD2'; strip min btn_min.png
close_states '#FFFFFF' '#FFD2CC' '#FFB0A8' '#9DB9D8'; strip close btn_scan_close.png
min_states '#FFFFFF' '#D8ECFF' '#B0D4F5' '#9DB9D8'; strip min btn_scan_min.png

# The logo: a shield with a quill line, and the product name.
c -size 108x36 xc:none -fill '#FFFFFF' -draw 'path "M 4,4 L 28,4 L 28,18 Q 28,30 16,34 Q 4,30 4,18 Z"' \
  -stroke '#2B8CEE' -strokewidth 3 -draw 'line 10,26 22,10' -stroke none \
  -font "$font" -pointsize 17 -fill '#FFFFFF' -annotate +34+25 'Quillon' png32:logo.png

# The two big scan buttons: a ring with a magnifier (full scan) or a folder
# (custom scan); the ring lightens on hover and darkens when pressed.
scan_button() {
  local kind=$1 out=$2 i=0
  for ring in '#2B8CEE' '#4FA3F7' '#1F74CC' '#B8C4D0'; do
    local glyph
    if [ "$kind" = all ]; then
      glyph=(-stroke '#FFFFFF' -strokewidth 6 -fill none -draw 'circle 50,50 50,28' -draw 'line 66,66 82,82')
    else
      glyph=(-stroke none -fill '#FFFFFF' -draw 'path "M 28,36 L 48,36 L 54,42 L 82,42 L 82,78 L 28,78 Z"'
             -fill "$ring" -draw 'rectangle 34,50 76,72')
    fi
    c -size 110x110 xc:none -fill "$ring" -stroke '#DCEBFA' -strokewidth 4 -draw 'circle 55,55 55,4' \
      "${glyph[@]}" "png32:s$i.png"
    i=$((i + 1))
  done
  strip "$kind" "$out"
}
scan_button all btn_all_scan.png
scan_button custom btn_custom_scan.png

# The quarantine manager: a box with a lid.
c -size 48x48 xc:none -fill '#7A8794' -draw 'roundrectangle 8,16 40,44 4,4' -draw 'rectangle 5,9 43,14' \
  -draw 'rectangle 18,5 30,9' -fill '#FBFCFD' -draw 'rectangle 15,22 18,38' -draw 'rectangle 22,22 25,38' \
  -draw 'rectangle 29,22 32,38' png32:btn_recycle.png

# Button faces, rounded, with a lighter top half.
face() {
  local w=$1 h=$2 top=$3 bottom=$4 out=$5
  c -size "${w}x${h}" xc:none -fill "$bottom" -draw "roundrectangle 0,0 $((w - 1)),$((h - 1)) 5,5" \
    -fill "$top" -draw "roundrectangle 1,1 $((w - 2)),$((h / 2)) 4,4" "png32:$out"
}
face 110 32 '#3A98F2' '#2B8CEE' btn_stop.png
face 130 36 '#3CBF6E' '#2EAF5F' btn_finish.png
face 130 36 '#F5904A' '#EE7B2B' btn_fix.png

# The fix-done picture: a green disc with a tick.
c -size 128x128 xc:none -fill '#2EAF5F' -draw 'circle 64,64 64,6' -stroke '#FFFFFF' -strokewidth 12 -fill none \
  -draw 'stroke-linejoin round stroke-linecap round polyline 34,66 56,88 96,44' png32:fix_done.png
# A fix run that left threats: a red disc with an exclamation mark, in the
# tick's style.
c -size 40x40 xc:none -fill '#E0453A' -draw 'circle 20,20 20,1' -fill '#FFFFFF' \
  -draw 'roundrectangle 17,8 23,25 2,2' -draw 'circle 20,31 20,28' png32:fix_failed.png

# The picker's buttons: a light face with a border, four states.
i=0
for bg in '#F7F9FB' '#E6F1FC' '#CFE3F8' '#EEEEEE'; do
  c -size 82x26 xc:none -fill "$bg" -stroke '#9DB3C8' -draw 'roundrectangle 0,0 81,25 3,3' "png32:s$i.png"
  i=$((i + 1))
done
strip comn btn_comn.png

# Headers and backgrounds.
c -size 750x45 gradient:'#FFFFFF'-'#E8F1FA' -font "$font" -pointsize 16 -fill '#2B5A8A' \
  -annotate +16+29 'Quillon 宏病毒查杀工具' png32:home_header.png
c -size 750x135 gradient:'#3A98F2'-'#1F74CC' -font "$font" -pointsize 22 -fill '#FFFFFF' \
  -annotate +200+62 '专业查杀 Office 文档宏病毒' -pointsize 14 -fill '#D8ECFF' \
  -annotate +200+92 '快速发现并清除文档中的恶意宏, 守护您的数据安全' png32:home_banner.png
c -size 750x45 gradient:'#2B8CEE'-'#1F74CC' -font "$font" -pointsize 16 -fill '#FFFFFF' \
  -annotate +16+29 'Quillon 宏病毒查杀工具' png32:work_header.png
c -size 8x455 gradient:'#FBFCFD'-'#F1F5F9' png32:body_bg.png
c -size 8x30 gradient:'#3A98F2'-'#2B8CEE' png32:dlg_header.png
c -size 8x46 xc:'#F4F9FD' png32:dlg_footer.png
i=0
for bg in none '#E0453A' '#B8322A' none; do
  c -size 40x30 xc:"$bg" -stroke '#FFFFFF' -strokewidth 2 -draw 'line 15,10 25,20' -draw 'line 25,10 15,20' \
    "png32:s$i.png"
  i=$((i + 1))
done
strip sys_close btn_sys_close.png

# The tree's check images, drawn 13 x 13 at x 1 of each 16-pixel slot
# without antialiasing (magenta must stay exact), then written as an
# 8-bit palette bitmap: ImageMagick would pick the smallest depth.
"${CONVERT:-convert}" +antialias -size 64x13 xc:'#FF00FF' -fill '#FFFFFF' -stroke '#5A6E82' \
  -draw 'rectangle 17,0 29,12' -draw 'rectangle 33,0 45,12' -draw 'rectangle 49,0 61,12' \
  -stroke none -fill '#2B8CEE' -draw 'rectangle 36,3 42,9' \
  -stroke '#1F5FA8' -strokewidth 2 -fill none -draw 'polyline 52,6 55,9 59,3' -depth 8 rgb:check_states.rgb
/usr/bin/python3 - check_states.rgb check_states.bmp 64 13 <<'PY'
import struct, sys
src, dst, w, h = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
rgb = open(src, 'rb').read()
pixels = [rgb[i:i + 3] for i in range(0, w * h * 3, 3)]
palette = sorted(set(pixels))
assert len(palette) <= 256
index = {p: i for i, p in enumerate(palette)}
row_size = (w + 3) & ~3
rows = b''
for y in range(h - 1, -1, -1):  # bottom-up
    row = bytes(index[pixels[y * w + x]] for x in range(w))
    rows += row + b'\0' * (row_size - w)
table = b''.join(bytes((p[2], p[1], p[0], 0)) for p in palette) + b'\0' * 4 * (256 - len(palette))
offset = 14 + 40 + len(table)
header = b'BM' + struct.pack('<IHHI', offset + len(rows), 0, 0, offset)
info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 8, 0, len(rows), 2835, 2835, 256, 0)
open(dst, 'wb').write(header + info + table + rows)
PY
rm -f check_states.rgb
