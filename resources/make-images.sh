#!/bin/sh
# Redraws the application icon and the logo with ImageMagick. The PNG files
# are committed; run this only to change the artwork.
set -eu
cd "$(dirname "$0")"

convert -size 256x256 xc:none \
    -fill '#1d3557' -draw 'roundrectangle 8,8 247,247 44,44' \
    -fill none -stroke '#f4a261' -strokewidth 14 -draw 'circle 128,128 128,66' \
    -stroke '#a8dadc' -strokewidth 10 \
    -draw 'arc 28,28 228,228 200,250' -draw 'arc 28,28 228,228 290,340' \
    -draw 'arc 28,28 228,228 20,70' -draw 'arc 28,28 228,228 110,160' \
    -stroke none -fill '#e63946' -draw 'circle 128,128 128,108' \
    -depth 8 -define png:exclude-chunk=date,time appicon.png

convert -size 936x153 xc:'#f1faee' \
    -fill '#1d3557' -draw 'rectangle 0,0 935,10' -draw 'rectangle 0,142 935,152' \
    \( appicon.png -resize 120x120 \) -geometry +18+17 -composite \
    -font DejaVu-Sans-Bold -pointsize 78 -fill '#1d3557' -annotate +160+98 'Ondiravox' \
    -font DejaVu-Sans -pointsize 26 -fill '#457b9d' -annotate +166+130 'radio automation and playout' \
    -depth 8 -define png:exclude-chunk=date,time logo.png

# The Windows icon group: seven PNG-compressed sizes of the same picture.
for size in 16 24 32 48 64 128 256; do
    convert appicon.png -resize ${size}x${size} -define png:format=png32 "icon-$size.png"
done
convert icon-16.png icon-24.png icon-32.png icon-48.png icon-64.png icon-128.png icon-256.png \
    -define icon:format=png Ondiravox.ico
rm -f icon-*.png
