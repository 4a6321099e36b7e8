#!/usr/bin/env bash
# Makes the images the skin tests draw, with ImageMagick, into the folder
# given: flat colour blocks without antialiasing, so that every pixel the
# tests read back is known exactly (the JPEG's only up to its compression).
#   make_images.sh OUTDIR
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"
c() { "${CONVERT:-convert}" +antialias "$@"; }

# PNG: a strip of four 12-pixel state images (red, green, blue, white).
c -size 48x10 xc:'#FF0000' -fill '#00FF00' -draw 'rectangle 12,0 23,9' \
  -fill '#0000FF' -draw 'rectangle 24,0 35,9' -fill '#FFFFFF' -draw 'rectangle 36,0 47,9' png32:strip.png
# PNG: red at alpha 128.
c -size 10x10 xc:'#FF000080' png32:half.png
# PNG: 40 x 20 in five column bands: red 0-4, green 5-14, blue 15-24,
# yellow 25-34, magenta 35-39.
c -size 40x20 xc:'#FF0000' -fill '#00FF00' -draw 'rectangle 5,0 14,19' -fill '#0000FF' -draw 'rectangle 15,0 24,19' \
  -fill '#FFFF00' -draw 'rectangle 25,0 34,19' -fill '#FF00FF' -draw 'rectangle 35,0 39,19' png32:bands.png
# PNG: 20 x 20 in row bands: red 0-2, green 3-16, blue 17-19.
c -size 20x20 xc:'#FF0000' -fill '#00FF00' -draw 'rectangle 0,3 19,16' -fill '#0000FF' -draw 'rectangle 0,17 19,19' \
  png32:rows.png
# PNG: 20 x 10, left half red, right half blue.
c -size 20x10 xc:'#FF0000' -fill '#0000FF' -draw 'rectangle 10,0 19,9' png32:halves.png
# PNG: a 20 x 20 shadow: opaque quadrant corners (red, green, blue, white)
# around a cross of half-transparent cyan at rows and columns 9 and 10.
c -size 20x20 xc:'#00FFFF80' -fill '#FF0000' -draw 'rectangle 0,0 8,8' -fill '#00FF00' -draw 'rectangle 11,0 19,8' \
  -fill '#0000FF' -draw 'rectangle 0,11 8,19' -fill '#FFFFFF' -draw 'rectangle 11,11 19,19' png32:shadow.png
# PNG: one colour for the gray copies.
c -size 4x4 xc:'#C86432' png32:tan.png
# PNG: two 8 x 8 squares, one of which the tests also write as a file.
c -size 8x8 xc:'#0000FF' png32:blue8.png
c -size 8x8 xc:'#FF0000' png32:red8.png
# PNG: a strip of three 20-pixel state images (red, green, blue).
c -size 60x6 xc:'#FF0000' -fill '#00FF00' -draw 'rectangle 20,0 39,5' -fill '#0000FF' -draw 'rectangle 40,0 59,5' \
  png32:strip3.png

# JPEG: 40 x 10, left half red, right half blue.
c -size 40x10 xc:'#FF0000' -fill '#0000FF' -draw 'rectangle 20,0 39,9' -quality 100 jpg:halves.jpg

# Bitmaps (24-bit unless said): a 9 x 9 frame with quadrant corners (red,
# green, blue, white) around a yellow cross at column and row 4, black in
# its middle.
c -size 9x9 xc:'#FFFF00' -fill '#FF0000' -draw 'rectangle 0,0 3,3' -fill '#00FF00' -draw 'rectangle 5,0 8,3' \
  -fill '#0000FF' -draw 'rectangle 0,5 3,8' -fill '#FFFFFF' -draw 'rectangle 5,5 8,8' -fill '#000000' \
  -draw 'point 4,4' -type TrueColor BMP3:frame.bmp
# A strip of three 16-pixel state images (red, green, blue).
c -size 48x8 xc:'#FF0000' -fill '#00FF00' -draw 'rectangle 16,0 31,7' -fill '#0000FF' -draw 'rectangle 32,0 47,7' \
  -type TrueColor BMP3:strip.bmp
# Magenta (the default key colour) with a green square at (2, 2)-(5, 5).
c -size 8x8 xc:'#FF00FF' -fill '#00FF00' -draw 'rectangle 2,2 5,5' -type TrueColor BMP3:keyed.bmp
# Four 8-pixel state images for the horizontal extend: a 3-pixel left part
# of the state's colour (red, yellow, cyan, magenta), a green column at 3,
# a blue 4-pixel right part.
c -size 32x4 xc:'#0000FF' \
  -fill '#FF0000' -draw 'rectangle 0,0 2,3' -fill '#00FF00' -draw 'rectangle 3,0 3,3' \
  -fill '#FFFF00' -draw 'rectangle 8,0 10,3' -fill '#00FF00' -draw 'rectangle 11,0 11,3' \
  -fill '#00FFFF' -draw 'rectangle 16,0 18,3' -fill '#00FF00' -draw 'rectangle 19,0 19,3' \
  -fill '#FF00FF' -draw 'rectangle 24,0 26,3' -fill '#00FF00' -draw 'rectangle 27,0 27,3' \
  -type TrueColor BMP3:horz.bmp
# 32-bit with alpha: blue at alpha 128 (colours not premultiplied).
c -size 4x4 xc:'#0000FF80' -define bmp:format=bmp4 BMP:alpha32.bmp

# The control tests' images.
# PNG: 440 x 50, four 110-pixel state images (red, green, blue, white).
c -size 440x50 xc:'#FF0000' -fill '#00FF00' -draw 'rectangle 110,0 219,49' -fill '#0000FF' \
  -draw 'rectangle 220,0 329,49' -fill '#FFFFFF' -draw 'rectangle 330,0 439,49' png32:strip440.png
# PNG: a 16 x 16 yellow icon face and a 60 x 40 magenta mask.
c -size 16x16 xc:'#FFFF00' png32:ico16.png
c -size 60x40 xc:'#FF00FF' png32:mask60.png
# PNG: 100 x 60 in row bands: red 0-19, green 20-39, blue 40-59.
c -size 100x60 xc:'#FF0000' -fill '#00FF00' -draw 'rectangle 0,20 99,39' -fill '#0000FF' \
  -draw 'rectangle 0,40 99,59' png32:tall.png
# PNG: a slider thumb strip of three 10 x 20 images (red, green, blue).
c -size 30x20 xc:'#FF0000' -fill '#00FF00' -draw 'rectangle 10,0 19,19' -fill '#0000FF' \
  -draw 'rectangle 20,0 29,19' png32:thumb3.png
# PNG: tabs, three 40 x 24 images (red, green, blue); a 2 x 24 yellow
# splitter; four 16 x 16 tab icons (cyan, magenta, yellow, white).
c -size 120x24 xc:'#FF0000' -fill '#00FF00' -draw 'rectangle 40,0 79,23' -fill '#0000FF' \
  -draw 'rectangle 80,0 119,23' png32:tabs3.png
c -size 2x24 xc:'#FFFF00' png32:split.png
c -size 64x16 xc:'#00FFFF' -fill '#FF00FF' -draw 'rectangle 16,0 31,15' -fill '#FFFF00' \
  -draw 'rectangle 32,0 47,15' -fill '#FFFFFF' -draw 'rectangle 48,0 63,15' png32:tabicons.png
# PNG: a 10 x 30 green progress bar and a 100 x 40 gray track.
c -size 10x30 xc:'#00FF00' png32:bar30.png
c -size 100x40 xc:'#808080' png32:track40.png
# PNG: 120 x 30, four 30-pixel cells (red, green, blue, yellow), written to
# a file by the tests of pictures from files.
c -size 120x30 xc:'#FF0000' -fill '#00FF00' -draw 'rectangle 30,0 59,29' -fill '#0000FF' \
  -draw 'rectangle 60,0 89,29' -fill '#FFFF00' -draw 'rectangle 90,0 119,29' png32:cells4.png
# PNG: four 12 x 10 state images at alpha 128 (red, green, blue, white),
# whose every extra compositing shows.
c \( -size 12x10 xc:'#FF000080' \) \( -size 12x10 xc:'#00FF0080' \) \( -size 12x10 xc:'#0000FF80' \) \
  \( -size 12x10 xc:'#FFFFFF80' \) +append png32:halfstrip4.png
# An icon with a 16-pixel red and a 32-pixel blue image.
c \( -size 16x16 xc:'#FF0000' \) \( -size 32x32 xc:'#0000FF' \) -type TrueColor two.ico
