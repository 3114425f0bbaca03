#!/usr/bin/env bash
# The desktop entry and the icons of the user's Gravelwick+: the dock and the
# task bar find the running program (and its download progress) by the entry
# "gravelwick-plus.desktop". An entry the program wrote for the .nzb
# association is kept as it is.
#   scripts/install-desktop-entry.sh /path/to/gravelwick_plus
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
PROGRAM=${1:?program path}
DATA=${XDG_DATA_HOME:-$HOME/.local/share}
case "$DATA" in /*) ;; *) DATA=$HOME/.local/share ;; esac
for size in 16 22 32 48 64 128 256; do
  install -D -m 0644 "$HERE/../src/resources/icons/gravelwick_plus_${size}.png" \
    "$DATA/icons/hicolor/${size}x${size}/apps/gravelwick-plus.png"
done
ENTRY="$DATA/applications/gravelwick-plus.desktop"
if [ ! -e "$ENTRY" ]; then
  mkdir -p "$(dirname "$ENTRY")"
  # Quoted as one argument for the launcher: backslash, quote, backtick and
  # dollar escaped, then the backslashes once more for the entry's string.
  quoted=$(printf '%s' "$PROGRAM" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g')
  tmp=$(mktemp "$ENTRY.XXXXXX")
  printf '[Desktop Entry]\nType=Application\nName=Gravelwick+\nExec="%s" %%f\nIcon=gravelwick-plus\nTerminal=false\nCategories=Network;FileTransfer;\n' \
    "$quoted" > "$tmp"
  mv "$tmp" "$ENTRY"
fi
command -v update-desktop-database >/dev/null && update-desktop-database "$DATA/applications" 2>/dev/null || true
command -v gtk-update-icon-cache >/dev/null && gtk-update-icon-cache -q -t "$DATA/icons/hicolor" 2>/dev/null || true
