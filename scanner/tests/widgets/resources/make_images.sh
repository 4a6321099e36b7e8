#!/usr/bin/env bash
# Makes the images the widget tests draw, with ImageMagick, into the folder
# given: flat opaque colour bands without antialiasing, so that every pixel
# the tests read back is known.
#   make_images.sh OUTDIR
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"
c() { "${CONVERT:-convert}" +antialias "$@"; }

# 12 x 20 in row bands: red 0-4, green 5-14, blue 15-19 (a track).
c -size 12x20 xc:'#FF0000' -fill '#00FF00' -draw 'rectangle 0,5 11,14' -fill '#0000FF' -draw 'rectangle 0,15 11,19' \
  png32:track_bands.png
# 12 x 20 in row bands: yellow 0-4, magenta 5-14, cyan 15-19 (a thumb).
c -size 12x20 xc:'#FFFF00' -fill '#FF00FF' -draw 'rectangle 0,5 11,14' -fill '#00FFFF' -draw 'rectangle 0,15 11,19' \
  png32:thumb_bands.png
# 7 x 4 in column bands: red 0-1, green 2-4, blue 5-6 (a progress fill).
c -size 7x4 xc:'#FF0000' -fill '#00FF00' -draw 'rectangle 2,0 4,3' -fill '#0000FF' -draw 'rectangle 5,0 6,3' \
  png32:fill_bands.png
# 7 x 5 in column bands: yellow 0-1, gray 2-4, cyan 5-6 (a progress background).
c -size 7x5 xc:'#FFFF00' -fill '#808080' -draw 'rectangle 2,0 4,4' -fill '#00FFFF' -draw 'rectangle 5,0 6,4' \
  png32:back_bands.png
