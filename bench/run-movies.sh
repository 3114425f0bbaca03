#!/usr/bin/env bash
# JSON reading speed (a 10 MB reply), the picture wall with 2,000 pictures
# and the movies tab with 10 large posters, and an IMDb answer near the 16 MB
# bound with the window's longest stall, headless. $1: the Release build
# folder; --posters or --imdb after it runs that one alone.
set -euo pipefail
BUILD=${1:?build folder}
QT_QPA_PLATFORM=offscreen exec "$BUILD/bench/movies/bench_movies" "${@:2}"
