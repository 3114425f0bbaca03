#!/usr/bin/env bash
# Verification of an intact PAR2 set (1 GiB in 10 files by default;
# GW_BENCH_PV_MB changes it): the checks the decoders now make while the
# files arrive, against the par2 program's verify of the same files.
# $1: the Release build folder.
set -euo pipefail
BUILD=$(cd "${1:?build folder}" && pwd)
MB=${GW_BENCH_PV_MB:-1024}
command -v par2 >/dev/null || { echo "par2 is not installed" >&2; exit 1; }
WORK=$(mktemp -d /tmp/gw-bench-par2verify.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
for i in $(seq 0 9); do
    head -c $((MB * 1048576 / 10 + i * 4099)) /dev/urandom > "part$i.bin"
done
par2 create -q -q -s1048576 -r5 set.par2 part*.bin
now() { date +%s.%N; }

out=$("$BUILD/bench/par2verify/bench_par2verify" "$WORK" set.par2)
echo "$out"
ours=$(echo "$out" | awk '$2 == "par2-live-verify-three-threads-s" {print $3}')
start=$(now)
par2 verify -q -q set.par2 >/dev/null
end=$(now)
tool=$(echo "$end - $start" | bc -l)
printf 'BENCH par2-program-verify-s %.2f s\n' "$tool"
printf 'BENCH par2-live-verify-ratio-vs-par2 %.2f x\n' "$(echo "$tool / $ours" | bc -l)"
