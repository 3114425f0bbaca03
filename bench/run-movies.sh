#!/usr/bin/env bash
# JSON reading speed (a 10 MB reply) and the picture wall with 2,000
# pictures, headless. $1: the Release build folder.
set -euo pipefail
BUILD=${1:?build folder}
QT_QPA_PLATFORM=offscreen exec "$BUILD/bench/movies/bench_movies"
