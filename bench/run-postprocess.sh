#!/usr/bin/env bash
# Post-processing of a damaged RAR+PAR2 set (1 GiB by default; GW_BENCH_PP_MB
# changes it): verification, repair of about 1% damage and extraction,
# once through our PAR2 and RAR workers and once by the par2 and unrar
# programs on an identical copy. $1: the Release build folder.
set -euo pipefail
BUILD=$(cd "${1:?build folder}" && pwd)
MB=${GW_BENCH_PP_MB:-1024}
for tool in rar unrar par2; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
WORK=$(mktemp -d /tmp/gw-bench-postprocess.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

mkdir src set
head -c $((MB * 1048576)) /dev/urandom > src/payload.bin
# Stored volumes of about a tenth of the payload, recovery data 3%.
VOL=$(( (MB * 1048576) / 10 + 65536 ))
rar a -m0 -ep1 -idq -v${VOL}b set/payload.rar src/payload.bin
(cd set && par2 create -q -q -s1048576 -r3 payload.par2 payload.part*.rar)

# About 1% of the data spoilt, the same bytes in every volume that gets hit.
DAMAGE_MB=$(( MB / 100 > 0 ? MB / 100 : 1 ))
head -c $((DAMAGE_MB * 1048576)) /dev/urandom > damage.bin
volumes=(set/payload.part*.rar)
for ((i = 0; i < DAMAGE_MB; i++)); do
    v=${volumes[$(( i % ${#volumes[@]} ))]}
    dd if=damage.bin of="$v" bs=1048576 skip=$i seek=$(( 1 + i / ${#volumes[@]} )) count=1 \
       conv=notrunc status=none
done
cp -r set ours
cp -r set tools
rm -rf set
sync

# The programs, with the arguments our PAR2 layer gives par2.
start=$(date +%s.%N)
files=()
for f in tools/*; do [ "$f" = tools/payload.par2 ] || files+=("$PWD/$f"); done
par2 repair -B "$PWD/tools" -- "$PWD/tools/payload.par2" "${files[@]}" >/dev/null
mid=$(date +%s.%N)
mkdir tools-out
unrar x -idq -y "$PWD/tools/payload.part01.rar" "$PWD/tools-out/" >/dev/null \
    || unrar x -idq -y "$PWD/tools/payload.part1.rar" "$PWD/tools-out/" >/dev/null
end=$(date +%s.%N)
tools_par2=$(echo "$mid - $start" | bc -l)
tools_total=$(echo "$end - $start" | bc -l)

ours_out=$("$BUILD/bench/postprocess/bench_postprocess" ours payload.par2 ours-out)
echo "$ours_out"
ours_total=$(echo "$ours_out" | awk '$2 == "postprocess-ours-s" {print $3}')

cmp -s src/payload.bin tools-out/payload.bin || { echo "the programs' extraction differs" >&2; exit 1; }
cmp -s src/payload.bin ours-out/payload.bin || { echo "our extraction differs" >&2; exit 1; }

printf 'BENCH postprocess-tools-par2-s %.2f s\n' "$tools_par2"
printf 'BENCH postprocess-tools-unrar-s %.2f s\n' "$(echo "$tools_total - $tools_par2" | bc -l)"
printf 'BENCH postprocess-tools-s %.2f s\n' "$tools_total"
printf 'BENCH postprocess-overhead-pct %.1f %%\n' "$(echo "($ours_total - $tools_total) * 100 / $tools_total" | bc -l)"
