#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test headless:
# unit, gui and e2e tests in build/, then the bounded fuzz runs in build-fuzz/.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
bash "$HERE/install-deps.sh" </dev/null
export QT_QPA_PLATFORM=offscreen
cd "$ROOT"
LOGS=$(mktemp -d)
trap 'rm -rf "$LOGS"' EXIT

GW_BUILD_DIR=build bash "$HERE/build.sh" -DGW_BUILD_TESTS=ON
rc=0
(cd build && ctest --output-on-failure --no-tests=error -j "$(nproc)" -LE fuzz) </dev/null 2>&1 \
  | tee "$LOGS/main.log" || rc=$?

if [ -d tests/fuzz ] && ls tests/fuzz/*.cmake >/dev/null 2>&1 && command -v clang++ >/dev/null; then
  GW_BUILD_DIR=build-fuzz GW_BUILD_TARGET=gw_fuzz_all bash "$HERE/build.sh" -DGW_BUILD_FUZZ=ON -DGW_BUILD_TESTS=OFF \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  (cd build-fuzz && ctest --output-on-failure --no-tests=error -j "$(nproc)" -L fuzz) </dev/null 2>&1 \
    | tee "$LOGS/fuzz.log" || rc=$?
fi

# One closing line for both runs.
total=0; failed=0
for f in "$LOGS"/*.log; do
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$f" | tail -1 || true)
  if [ -n "$line" ]; then
    n=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
    fl=$(sed -E 's/.* ([0-9]+) tests failed out of.*/\1/' <<<"$line")
    total=$((total + n)); failed=$((failed + fl))
  fi
done
[ "$failed" = 0 ] || rc=1
echo "Tests: $((total - failed)) passed, $failed failed"
exit $rc
