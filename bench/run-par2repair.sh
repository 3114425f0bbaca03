#!/usr/bin/env bash
# Repair of a damaged PAR2 set (1 GiB in 10 files by default; GW_BENCH_PR_MB
# changes it) with 40 damaged slices: our own repair against the par2
# program on an identical copy, each run twice alternated, the best of each
# counting. Also the kernels' one-core throughput. $1: the Release build folder.
set -euo pipefail
BUILD=$(cd "${1:?build folder}" && pwd)
MB=${GW_BENCH_PR_MB:-1024}
command -v par2 >/dev/null || { echo "par2 is not installed" >&2; exit 1; }
"$BUILD/bench/par2repair/bench_par2repair" kernels

WORK=$(mktemp -d /tmp/gw-bench-par2repair.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
mkdir set
for i in $(seq 0 9); do
    head -c $((MB * 1048576 / 10 + i * 4099)) /dev/urandom > "set/part$i.bin"
done
SLICE=524288
(cd set && par2 create -q -q -s$SLICE -r5 set.par2 part*.bin)
cp -r set clean
# 40 slices spoilt, four in each file, a few bytes each.
for i in $(seq 0 9); do
    for k in 0 1 2 3; do
        printf 'damage' | dd of="set/part$i.bin" bs=1 seek=$(( (k * 40 + i * 3 + 1) * SLICE + 100 )) \
            conv=notrunc status=none
    done
done
fresh() { rm -rf "$1"; cp -r set "$1"; sync; }
now() { date +%s.%N; }
min() { echo "if ($1 < $2) $1 else $2" | bc -l; }

run_tool() {   # with the arguments our PAR2 layer gives par2
    local dir=$PWD/$1 files=() f start end
    for f in "$dir"/*; do [ "$f" = "$dir/set.par2" ] || files+=("$f"); done
    start=$(now)
    par2 repair -B "$dir" -- "$dir/set.par2" "${files[@]}" >/dev/null
    end=$(now)
    for f in clean/part*.bin; do cmp -s "$f" "$dir/$(basename "$f")" || { echo "par2's repair differs" >&2; exit 1; }; done
    echo "$end - $start" | bc -l
}

run_ours() {
    local out
    out=$("$BUILD/bench/par2repair/bench_par2repair" repair "$PWD/$1" set.par2)
    for f in clean/part*.bin; do cmp -s "$f" "$1/$(basename "$f")" || { echo "our repair differs" >&2; exit 1; }; done
    echo "$out" | awk '$2 == "par2-repair-ours-s" {print $3}'
}

fresh t1; tool1=$(run_tool t1); rm -rf t1
fresh o1; ours1=$(run_ours o1); rm -rf o1
fresh o2; ours2=$(run_ours o2); rm -rf o2
fresh t2; tool2=$(run_tool t2); rm -rf t2
tool=$(min "$tool1" "$tool2")
ours=$(min "$ours1" "$ours2")
printf 'BENCH par2-repair-ours-s %.2f s\n' "$ours"
printf 'BENCH par2-repair-program-s %.2f s\n' "$tool"
printf 'BENCH par2-repair-ratio-vs-par2 %.2f x\n' "$(echo "$tool / $ours" | bc -l)"
