#!/usr/bin/env bash
# Early extraction of a stored RAR set (1 GiB in 10 volumes by default;
# GW_BENCH_EE_MB changes it), all volumes at hand, handed over in set order
# and in reverse, against unrar extracting the same set. $1: the Release
# build folder. Figures: early-extract-seconds-{forward,reverse},
# early-extract-cpu-seconds-forward, unrar-seconds, unrar-cpu-seconds, and
# early-extract-ratio-vs-unrar (unrar's time / ours, forward),
# early-extract-cpu-ratio-vs-unrar (ours / unrar). Best of two each,
# alternating.
set -euo pipefail
BUILD=$(cd "${1:?build folder}" && pwd)
MB=${GW_BENCH_EE_MB:-1024}
for tool in rar unrar; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
bench=$BUILD/bench/earlyextract/bench_earlyextract
WORK=$(mktemp -d /tmp/gw-bench-earlyextract.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
mkdir src set
head -c $((MB * 1048576)) /dev/urandom > src/payload.bin
VOL=$(( (MB * 1048576) / 10 + 65536 ))
rar a -m0 -ep1 -idq -v${VOL}b set/payload.rar src/payload.bin
rm -f src/payload.bin
names=$(cd set && ls payload.part*.rar)
first=set/$(echo "$names" | head -1)
sync

ours() {   # ORDER: prints "wall cpu"
    rm -rf work; mkdir work; ln set/* work/; sync
    # shellcheck disable=SC2086
    "$bench" work "$1" $names
}
theirs() {
    rm -rf out; mkdir out; sync
    /usr/bin/time -f '%e %U %S' unrar x -idq "$first" out/ 2>&1 >/dev/null | tail -1 |
        awk '{printf "%.3f %.3f\n", $1, $2 + $3}'
}
min() { printf '%s\n' "$@" | sort -g | head -1; }
fw=() fc=() rw=() uw=() uc=()
for round in 1 2; do
    if [ $round = 1 ]; then r=$(theirs); fi
    a=$(ours forward); fw+=("${a% *}"); fc+=("${a#* }")
    a=$(ours reverse); rw+=("${a% *}")
    r=${r:-$(theirs)}; uw+=("${r% *}"); uc+=("${r#* }"); r=""
done
f=$(min "${fw[@]}"); c=$(min "${fc[@]}"); rv=$(min "${rw[@]}"); u=$(min "${uw[@]}"); ucpu=$(min "${uc[@]}")
echo "BENCH early-extract-seconds-forward $f s"
echo "BENCH early-extract-seconds-reverse $rv s"
echo "BENCH early-extract-cpu-seconds-forward $c s"
echo "BENCH unrar-seconds $u s"
echo "BENCH unrar-cpu-seconds $ucpu s"
echo "BENCH early-extract-ratio-vs-unrar $(echo "scale=3; $u / $f" | bc -l) x"
echo "BENCH early-extract-cpu-ratio-vs-unrar $(echo "scale=3; $c / $ucpu" | bc -l) x"
