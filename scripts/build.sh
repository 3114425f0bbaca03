#!/usr/bin/env bash
# Configures and builds Gravelwick+ (and its tests) in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${GW_BUILD_DIR:-build}
JOBS=${GW_JOBS:-$(nproc)}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=${GW_BUILD_TYPE:-RelWithDebInfo} "$@" >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" ${GW_BUILD_TARGET:+--target "$GW_BUILD_TARGET"}
