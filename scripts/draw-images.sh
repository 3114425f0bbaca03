#!/usr/bin/env bash
# Draws the few images that no icon of the Oxygen theme fits: the program's
# logo and its PNG set, the badges of the search sites, the server and feed
# buttons (an Oxygen icon with an Oxygen emblem) and the two faint panel
# backgrounds. The results are committed; run again only to change them.
# Needs ImageMagick and the oxygen-icon-theme package.
set -euo pipefail
cd "$(dirname "$0")/../src/resources"
OUT=images
OX=/usr/share/icons/oxygen/base
FONT=DejaVu-Sans-Bold
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The logo: a blue rounded tile, a white downward arrow into a tray, a plus.
logo() {
    convert -size 256x256 xc:none \
        \( -size 240x240 gradient:'#4a90d9-#1c4f8c' \
           \( -size 240x240 xc:none -fill white -draw 'roundrectangle 0,0 239,239 44,44' \) \
           -alpha off -compose copy_opacity -composite \) -geometry +8+8 -compose over -composite \
        -fill white -stroke none \
        -draw 'rectangle 92,44 140,124' -draw 'polygon 62,118 170,118 116,176' \
        -draw 'roundrectangle 48,188 184,206 6,6' \
        -fill '#ffd23c' -draw 'rectangle 186,150 206,214' -draw 'rectangle 164,172 228,192' \
        -strip "$1"
}
logo "$tmp/logo256.png"
mkdir -p icons
for s in 16 22 32 48 64 128 256; do
    convert "$tmp/logo256.png" -resize ${s}x${s} -strip "icons/gravelwick_plus_${s}.png"
done
convert "$tmp/logo256.png" -resize 64x64 -strip "$OUT/logo_gravelwick.png"

# A search site's badge: a coloured rounded tile with its initials.
badge() { # file colour text
    convert -size 32x32 xc:none -fill "$2" -draw 'roundrectangle 0,0 31,31 6,6' \
        -font "$FONT" -fill white -pointsize 15 -gravity center -annotate +0+0 "$3" "$tmp/badge.png"
    case "$1" in
    *.ico) convert "$tmp/badge.png" -define icon:auto-resize=32,16 "$OUT/$1" ;;
    *.jpg) convert "$tmp/badge.png" -background white -flatten -quality 92 "$OUT/$1" ;;
    *) convert "$tmp/badge.png" -strip "$OUT/$1" ;;
    esac
}
badge BinSeach.ico '#2e7d32' BS
badge BinSearch.png '#2e7d32' BS
badge nzbindex.png '#1565c0' NI
badge nfonews.png '#6a1b9a' NF
badge nzbcc.png '#ef6c00' CC
badge yabsearch.png '#c62828' YS
badge yubse.png '#00838f' YU
badge nzbclub.jpg '#37474f' NC
badge mymovieapi.jpg '#f5c518' MM
badge allocine.jpg '#fecc00' AC
badge rottentomatoes.jpg '#fa320a' RT

# The movies tab's stand-in poster: a dark grey card with film-strip edges.
holes=()
for y in $(seq 8 24 232); do
    holes+=(-draw "rectangle 5,$y 12,$((y + 10))" -draw "rectangle 167,$y 174,$((y + 10))")
done
convert -size 180x249 gradient:'#5a5a5a-#2b2b2b' \
    -fill '#1a1a1a' -draw 'rectangle 0,0 17,248' -draw 'rectangle 162,0 179,248' \
    -fill '#bdbdbd' "${holes[@]}" \
    -font "$FONT" -fill '#d0d0d0' -pointsize 16 -gravity center -annotate +0+0 'No poster' \
    "$OUT/poster_default.gif"

# An Oxygen icon with a smaller Oxygen emblem in its lower right corner.
emblem() { # file size base emblem
    local s=$2 e=$(($2 * 5 / 8))
    convert "$OX/${s}x${s}/$3.png" \( "$OX/${s}x${s}/$4.png" -resize ${e}x${e} \) \
        -gravity southeast -geometry +0+0 -composite -strip "$OUT/$1"
}
emblem serv-add.png 48 places/network-server actions/list-add
emblem serv-edit.png 48 places/network-server actions/document-edit
emblem serv-del.png 48 places/network-server actions/list-remove
emblem add_rss.png 22 mimetypes/application-rss+xml actions/list-add

# Panel backgrounds stay faint so the rows above them stay readable.
faint() { # file icon
    convert "$OX/128x128/$2.png" -alpha set -channel A -evaluate multiply 0.22 +channel -strip "$OUT/$1"
}
faint data-center-nntp.png places/server-database
faint rssbg.png mimetypes/application-rss+xml
faint Download_256x256.png places/folder-downloads
faint log_background.png mimetypes/text-x-log
faint NZB_background.png mimetypes/application-x-nzb
faint Files_background.png places/document-multiple
faint SearchNzbBackground.png actions/edit-find

# The scheduler's button while the schedule is off: the clock, greyed.
convert "$OX/32x32/apps/clock.png" -colorspace Gray -channel A -evaluate multiply 0.55 +channel \
    -strip "$OUT/scheduled_task_disabled.png"

# A server's state in the servers table: the server with a green dot while
# it runs, greyed with a grey dot while stopped; secondary servers on the
# database server, locked ones with a lock.
serverstate() { # kind base emblem
    local dot_on=$OX/16x16/status/user-online.png dot_off=$OX/16x16/status/user-offline.png
    convert "$OX/22x22/$2.png" ${3:+\( "$OX/16x16/$3.png" -resize 12x12 \) -gravity northwest -geometry +0+0 -composite} \
        \( "$dot_on" -resize 11x11 \) -gravity southeast -geometry +0+0 -composite -strip "$OUT/server_$1_ON.png"
    convert "$OX/22x22/$2.png" ${3:+\( "$OX/16x16/$3.png" -resize 12x12 \) -gravity northwest -geometry +0+0 -composite} \
        -colorspace Gray -channel A -evaluate multiply 0.7 +channel \
        \( "$dot_off" -resize 11x11 \) -gravity southeast -geometry +0+0 -composite -strip "$OUT/server_$1_OFF.png"
}
serverstate PRIMARY places/network-server ""
serverstate SECONDARY places/network-server-database ""
serverstate LOCKED places/network-server status/object-locked
