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

# The Windows icon group: seven PNG-compressed sizes of the same picture
# (icotool comes with Debian's icoutils).
sizes="16 24 32 48 64 128 256"
for size in $sizes; do
    convert appicon.png -resize ${size}x${size} -depth 8 -define png:exclude-chunk=date,time "icon-$size.png"
done
icotool -c -o Ondiravox.ico $(for size in $sizes; do printf -- '--raw=icon-%s.png ' "$size"; done)
rm -f icon-*.png
