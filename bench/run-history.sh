#!/usr/bin/env bash
# The NZB history window opened offscreen on a history of GW_BENCH_HISTORY
# entries (20,000, one in 50 damaged): the GUI thread's longest stall until
# it is shown, and the time until then.
# $1: the Release build folder.
set -euo pipefail
BUILD=${1:?build folder}
export QT_QPA_PLATFORM=offscreen
exec "$BUILD/bench/app/gw_bench_history_dialog" --entries "${GW_BENCH_HISTORY:-20000}" \
    --repeats "${GW_BENCH_REPEATS:-5}"
