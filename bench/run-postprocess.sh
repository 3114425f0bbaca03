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
# Two runs each, alternated (programs, ours, ours, programs); every run gets
# a fresh copy of the damaged set made just before it, and the best of each
# side counts, so a busy machine hurts both alike.
fresh() { rm -rf "$1" "$1-out"; cp -r set "$1"; sync; }
now() { date +%s.%N; }
min() { echo "if ($1 < $2) $1 else $2" | bc -l; }

run_tools() {   # the programs, with the arguments our PAR2 layer gives par2
    local dir=$PWD/$1 out=$PWD/$1-out files=() f start mid end
    for f in "$dir"/*; do [ "$f" = "$dir/payload.par2" ] || files+=("$f"); done
    start=$(now)
    par2 repair -B "$dir" -- "$dir/payload.par2" "${files[@]}" >/dev/null
    mid=$(now)
    mkdir "$out"
    unrar x -idq -y "$(ls "$dir"/payload.part*1.rar | head -1)" "$out/" >/dev/null
    end=$(now)
    cmp -s src/payload.bin "$out/payload.bin" || { echo "the programs' extraction differs" >&2; exit 1; }
    echo "$(echo "$mid - $start" | bc -l) $(echo "$end - $mid" | bc -l)"
}

run_ours() {
    local out
    out=$("$BUILD/bench/postprocess/bench_postprocess" "$1" payload.par2 "$1-out")
    cmp -s src/payload.bin "$1-out/payload.bin" || { echo "our extraction differs" >&2; exit 1; }
    echo "$(echo "$out" | awk '$2 == "postprocess-ours-par2-s" {print $3}') $(echo "$out" | awk '$2 == "postprocess-ours-unrar-s" {print $3}')"
}

fresh tools1; read -r tp1 tu1 < <(run_tools tools1); rm -rf tools1 tools1-out
fresh ours1; read -r op1 ou1 < <(run_ours ours1); rm -rf ours1 ours1-out
fresh ours2; read -r op2 ou2 < <(run_ours ours2); rm -rf ours2 ours2-out
fresh tools2; read -r tp2 tu2 < <(run_tools tools2); rm -rf tools2 tools2-out
[ -n "$tp1" ] && [ -n "$op1" ] && [ -n "$op2" ] && [ -n "$tp2" ] || { echo "a run failed" >&2; exit 1; }

tools_par2=$(min "$tp1" "$tp2"); tools_unrar=$(min "$tu1" "$tu2")
ours_par2=$(min "$op1" "$op2"); ours_unrar=$(min "$ou1" "$ou2")
tools_total=$(echo "$tools_par2 + $tools_unrar" | bc -l)
ours_total=$(echo "$ours_par2 + $ours_unrar" | bc -l)
printf 'BENCH postprocess-ours-par2-s %.2f s\n' "$ours_par2"
printf 'BENCH postprocess-ours-unrar-s %.2f s\n' "$ours_unrar"
printf 'BENCH postprocess-ours-s %.2f s\n' "$ours_total"
printf 'BENCH postprocess-tools-par2-s %.2f s\n' "$tools_par2"
printf 'BENCH postprocess-tools-unrar-s %.2f s\n' "$tools_unrar"
printf 'BENCH postprocess-tools-s %.2f s\n' "$tools_total"
printf 'BENCH postprocess-overhead-pct %.1f %%\n' "$(echo "($ours_total - $tools_total) * 100 / $tools_total" | bc -l)"
