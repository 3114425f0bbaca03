#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless:
# unit, gui and e2e tests in build/, then the bounded fuzz runs in build-fuzz/.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
bash "$HERE/install-deps.sh" </dev/null
export QT_QPA_PLATFORM=offscreen
cd "$ROOT"
GW_BUILD_DIR=build bash "$HERE/build.sh" -DGW_BUILD_TESTS=ON
rc=0
(cd build && ctest --output-on-failure --no-tests=error -j "$(nproc)" -LE fuzz) </dev/null || rc=$?
if [ -d tests/fuzz ] && command -v clang++ >/dev/null; then
  GW_BUILD_DIR=build-fuzz bash "$HERE/build.sh" -DGW_BUILD_FUZZ=ON -DGW_BUILD_TESTS=OFF \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  (cd build-fuzz && ctest --output-on-failure --no-tests=ignore -j "$(nproc)" -L fuzz) </dev/null || rc=$?
fi
exit $rc
