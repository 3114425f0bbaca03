#!/usr/bin/env bash
# The search sites' parsers on 1,000 hits, the results tab filled and
# sorted with them, and two large NZBs fetched and merged with the window's
# longest stall; a BinSearch page near the 32 MB bound, read on the GUI
# thread and taken by the client with the window's longest stall. $1: the
# Release build folder.
set -euo pipefail
BUILD=${1:?build folder}
exec "$BUILD/bench/search/bench_search"
