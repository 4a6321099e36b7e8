#!/usr/bin/env bash
# Makes the images of the program's own widgets with ImageMagick, into the
# folder given (default: this folder, where the committed copies live):
#   140 progress_fill.png   the progress bar's fill, 7 x 4, opaque
#   141 progress_bg.png     the progress bar's background, 7 x 5, opaque
#   142 scroll_track.png    the scroll bar's track (skin "vorn_scroll_bg"), 12 x 20
#   143 scroll_thumb.png    the scroll bar's thumb (skin "vorn_scroll_bar"), 12 x 20
# The progress bar copies its images with plain blits, so they carry no
# transparency; the scroll bar's skins are drawn with their alpha over the
# bar's background colour.
#   make_images.sh [OUTDIR]
set -euo pipefail
out=${1:-$(cd "$(dirname "$0")" && pwd)}
mkdir -p "$out"
cd "$out"
# The last argument is the output; no metadata (dates), so that a run
# remakes the committed files byte for byte.
c() { "${CONVERT:-convert}" "${@:1:$#-1}" -strip -define png:exclude-chunks=date,time "${!#}"; }

# A blue fill with a lighter top row and a darker bottom row.
c -size 7x4 xc:'#2B8CEE' -fill '#5AA9F5' -draw 'line 0,0 6,0' -fill '#1F74CC' -draw 'line 0,3 6,3' \
  -define png:color-type=6 png32:progress_fill.png
# A light gray groove, one row darker at the bottom.
c -size 7x5 xc:'#E4E8EE' -fill '#D3D9E1' -draw 'line 0,4 6,4' -define png:color-type=6 png32:progress_bg.png
# The track: a narrow rounded groove centred in the 12-pixel slot; its
# rounded ends lie within the 5-pixel end bands that are kept unstretched.
c -size 12x20 xc:none -fill '#E3E7EC' -draw 'roundrectangle 4,0 7,19 2,2' png32:scroll_track.png
# The thumb: a wider rounded bar, darker.
c -size 12x20 xc:none -fill '#B4BDC9' -draw 'roundrectangle 3,0 8,19 3,3' png32:scroll_thumb.png
