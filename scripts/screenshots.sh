#!/usr/bin/env bash
# Writes PNGs of the main window's pages, menus and dialogs, at the form's size, into
# a folder (default build/screenshots) for a person to look at. The program
# runs offscreen on a fresh program folder and its own runtime folder, so
# nothing of the user's is read or changed and a running copy is not reached.
#   scripts/screenshots.sh [output folder]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${GW_BUILD_DIR:-build}
OUT=${1:-$BUILD_DIR/screenshots}
BIN=$BUILD_DIR/bin/gravelwick_plus
if [ ! -x "$BIN" ]; then
    GW_BUILD_DIR=$BUILD_DIR GW_BUILD_TARGET=gravelwick bash scripts/build.sh -DGW_BUILD_TESTS=OFF
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/program" "$work/runtime" "$OUT"
chmod 700 "$work/runtime"
OUT=$(cd "$OUT" && pwd)
rm -f "$OUT"/page-*.png "$OUT"/panel-*.png "$OUT"/menu-*.png "$OUT"/tray*.png "$OUT"/dialog-*.png
GRAVELWICK_PROGRAM_DIR="$work/program" GRAVELWICK_SCREENSHOT_DIR="$OUT" XDG_RUNTIME_DIR="$work/runtime" \
    QT_QPA_PLATFORM=${GW_SCREENSHOT_PLATFORM:-offscreen} timeout 120 "$BIN"
ls -1 "$OUT"
