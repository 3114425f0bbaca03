#!/usr/bin/env bash
# Builds the benchmark programs in Release and runs them all, or the one named:
#   scripts/bench.sh [name]
# Each prints lines "BENCH <figure> <value> <unit>".
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
bash "$HERE/install-deps.sh" </dev/null
cd "$ROOT"
GW_BUILD_DIR=build-bench GW_BUILD_TYPE=Release bash "$HERE/build.sh" -DGW_BUILD_TESTS=OFF -DGW_BUILD_BENCH=ON
want=${1:-}
found=0
for b in bench/run-*.sh; do
  [ -e "$b" ] || continue
  name=$(basename "$b" .sh); name=${name#run-}
  if [ -z "$want" ] || [ "$want" = "$name" ]; then
    found=1
    echo "== bench $name"
    bash "$b" "$ROOT/build-bench"
  fi
done
[ $found = 1 ] || { echo "no benchmark named '$want'" >&2; exit 1; }
