#!/usr/bin/env bash
# Installs what is missing, builds, and starts Gravelwick+ with the given arguments.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
bash "$HERE/install-deps.sh"
GW_BUILD_DIR=build bash "$HERE/build.sh" -DGW_BUILD_TESTS=OFF
exec "$HERE/../build/bin/gravelwick_plus" "$@"
