#!/usr/bin/env bash
# Installs what is missing, builds, puts the desktop entry and icons where the
# desktop finds them, and starts Gravelwick+ with the given arguments.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
bash "$HERE/install-deps.sh"
GW_BUILD_DIR=build bash "$HERE/build.sh" -DGW_BUILD_TESTS=OFF
PROGRAM="$HERE/../build/bin/gravelwick_plus"
PROGRAM=$(cd "$(dirname "$PROGRAM")" && pwd)/$(basename "$PROGRAM")
bash "$HERE/install-desktop-entry.sh" "$PROGRAM"
exec "$PROGRAM" "$@"
