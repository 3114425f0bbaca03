#!/usr/bin/env bash
# NZB parse speed, model memory per segment, queue save and load.
# $1: the Release build folder.
set -euo pipefail
BUILD=${1:?build folder}
exec "$BUILD/bench/model/bench_model" 500000
