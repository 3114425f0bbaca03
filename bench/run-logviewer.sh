#!/usr/bin/env bash
# The log viewer opened offscreen on a log of GW_BENCH_LOG_LINES lines
# (100,000): the GUI thread's longest stall until every line is shown, and
# the time until then.
# $1: the Release build folder.
set -euo pipefail
BUILD=${1:?build folder}
export QT_QPA_PLATFORM=offscreen
exec "$BUILD/bench/app/gw_bench_log_viewer" --lines "${GW_BENCH_LOG_LINES:-100000}" \
    --repeats "${GW_BENCH_REPEATS:-5}"
