#!/usr/bin/env bash
# yEnc decode and CRC-32 throughput, one core. $1: the Release build folder.
set -euo pipefail
BUILD=${1:?build folder}
exec taskset -c 0 "$BUILD/bench/decode/bench_decode" 100000000
