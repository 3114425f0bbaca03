#!/usr/bin/env bash
# A browser tab opened on a 200 KB loopback page, offscreen: the median time
# until the load ends and the GUI thread's longest stall. $1: the Release
# build folder.
set -euo pipefail
BUILD=${1:?build folder}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
GRAVELWICK_PROGRAM_DIR="$work" QT_QPA_PLATFORM=offscreen exec "$BUILD/bench/browser/bench_browser"
