#!/usr/bin/env bash
# run-engine.sh BUILD_DIR
#
# Download benchmark: a private INN on loopback, a 1 GiB payload posted as
# multi-part yEnc articles, then the same NZB downloaded by our engine
# (gw_bench_engine) and by Debian's nzbget with 8 and with 20 connections,
# alternating, five timed runs each after one warm-up of each (medians). Both are
# timed from the hand-over of the NZB until every file is on disk. A last
# run with a 50 MB/s limit checks the limit. Prints BENCH lines.
# Needs root (INN's daemons run as the news user). The work folder
# (GW_BENCH_WORK, default /tmp/gw-bench-engine) is removed at the end
# unless GW_BENCH_KEEP is set.
set -euo pipefail
build=$(cd "${1:?usage: run-engine.sh BUILD_DIR}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$build/bench/engine/gw_bench_engine
[ -x "$bin" ] || { echo "missing $bin" >&2; exit 1; }
work=${GW_BENCH_WORK:-/tmp/gw-bench-engine}
# a fresh INN each time: articles of earlier runs would pile up
[ ! -d "$work" ] || "$root/tests/e2e/inn/stop-inn.sh" "$work" >/dev/null 2>&1 || true
rm -rf "$work"
size_mb=${GW_BENCH_MB:-1024}
files=${GW_BENCH_FILES:-4}
repeats=${GW_BENCH_REPEATS:-5}
limit=${GW_BENCH_LIMIT:-50000000}
mkdir -p "$work"; chmod 755 "$work"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
port=$(free_port)
"$root/tests/e2e/inn/start-inn.sh" "$work" "$port" >"$work/inn-start.log" 2>&1 \
    || { cat "$work/inn-start.log" >&2; exit 1; }
finish() {  # stop our INN; the posted articles and downloads take gigabytes
    "$root/tests/e2e/inn/stop-inn.sh" "$work" >/dev/null 2>&1 || true
    [ -n "${GW_BENCH_KEEP:-}" ] || rm -rf "$work"
}
trap finish EXIT

# payload: incompressible, reproducible
post=$work/post; rm -rf "$post"; mkdir -p "$post/payload"
per_file=$((size_mb / files))
keystream() {  # name bytes -> file: the keystream stops when head has enough
    { openssl enc -aes-128-ctr -nosalt -pass "pass:gravelwick-$1" -in /dev/zero 2>/dev/null || true; } \
        | head -c "$2" > "$3"
    [ "$(stat -c %s "$3")" = "$2" ] || { echo "could not make $3" >&2; exit 1; }
}
for i in $(seq 1 "$files"); do
    keystream "bench-$i" $((per_file * 1024 * 1024)) "$post/payload/bench-part$i.bin"
done
(cd "$post/payload" && sha256sum -- *.bin > "$post/payload.sha256")
python3 "$root/tests/support/post_yenc.py" --port "$port" --nzb "$post/bench.nzb" --conns 8 \
    --article-size 716800 "$post"/payload/*.bin > "$post/post.log"
# a smaller NZB for the rate limit: the first file alone
keystream limit $((512 * 1024 * 1024)) "$post/limit.bin"
python3 "$root/tests/support/post_yenc.py" --port "$port" --nzb "$post/limit.nzb" --conns 8 \
    --article-size 716800 "$post/limit.bin" > "$post/post-limit.log"
# Posting leaves gigabytes of dirty pages; let them reach the disk so that
# write-back does not fall on the first timed runs. Each run starts synced.
sync

verify() {  # folder -> fails unless every payload file is there, byte for byte
    (cd "$1" && sha256sum --quiet -c "$post/payload.sha256") || { echo "verify failed in $1" >&2; exit 1; }
}
field() { echo "$1" | tr ' ' '\n' | sed -n "s/^$2=//p"; }

ours() {  # conns [extra args] -> result line
    local out=$work/ours; rm -rf "$out"; sync
    local line; line=$("$bin" --nzb "$post/bench.nzb" --port "$port" --conns "$1" --out "$out" "${@:2}")
    verify "$(field "$line" folder)"
    echo "$line"
}
theirs() {
    rm -rf "$work/nzbget"; sync
    local line; line=$("$root/bench/engine/peer-nzbget.sh" "$work/nzbget" "$port" "$post/bench.nzb" "$1" | tail -1)
    verify "$(field "$line" folder)"
    echo "$line"
}
median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

ours 8 >/dev/null; theirs 8 >/dev/null   # warm-up: first writes into fresh memory cost more
declare -A wall cpu rss
for c in 8 20; do
    for r in $(seq 1 "$repeats"); do
        a=$(ours "$c"); b=$(theirs "$c")
        echo "$a" >&2; echo "$b" >&2
        wall[ours$c]+="$(field "$a" wall_s) "; wall[nzbget$c]+="$(field "$b" wall_s) "
        cpu[ours$c]+="$(field "$a" cpu_s) "; cpu[nzbget$c]+="$(field "$b" cpu_s) "
        rss[ours]+="$(field "$a" peak_rss_kb) "; rss[nzbget]+="$(field "$b" peak_rss_kb) "
        bytes=$(field "$a" bytes)
    done
done
med() { echo "$1" | tr ' ' '\n' | grep . | median; }
gb=$(python3 -c "print($bytes/1e9)")
for c in 8 20; do
    ow=$(med "${wall[ours$c]}"); nw=$(med "${wall[nzbget$c]}")
    oc=$(med "${cpu[ours$c]}"); nc=$(med "${cpu[nzbget$c]}")
    python3 - "$c" "$ow" "$nw" "$oc" "$nc" "$gb" <<'PY'
import sys
c, ow, nw, oc, nc, gb = sys.argv[1], *map(float, sys.argv[2:])
print('BENCH download-mbps-%sconn %.0f MB/s' % (c, gb * 1000 / ow))
print('BENCH nzbget-download-mbps-%sconn %.0f MB/s' % (c, gb * 1000 / nw))
print('BENCH download-ratio-vs-nzbget-%sconn %.2f ratio' % (c, nw / ow))
print('BENCH cpu-per-gb-%sconn %.2f s/GB' % (c, oc / gb))
print('BENCH nzbget-cpu-per-gb-%sconn %.2f s/GB' % (c, nc / gb))
PY
    cpu_ratio+="$(python3 -c "print($(med "${cpu[ours$c]}")/$(med "${cpu[nzbget$c]}"))") "
done
echo "BENCH cpu-per-gb-ratio-vs-nzbget $(echo $cpu_ratio | tr ' ' '\n' | sort -g | tail -1 | xargs printf '%.2f') ratio"
peak=$(echo "${rss[ours]}" | tr ' ' '\n' | grep . | sort -g | tail -1)
echo "BENCH download-peak-memory-mb $((peak / 1024)) MB"
echo "BENCH nzbget-peak-memory-mb $(( $(echo "${rss[nzbget]}" | tr ' ' '\n' | grep . | sort -g | tail -1) / 1024 )) MB"

# bandwidth limit: the achieved rate of article bytes over a 512 MiB download
out=$work/limit; rm -rf "$out"; sync
line=$("$bin" --nzb "$post/limit.nzb" --port "$port" --conns 8 --out "$out" --limit "$limit")
echo "$line" >&2
python3 - "$(field "$line" article_bytes)" "$(field "$line" wall_s)" "$limit" <<'PY'
import sys
b, w, l = map(float, sys.argv[1:])
rate = b / w
print('BENCH rate-limit-achieved-mbps %.1f MB/s' % (rate / 1e6))
print('BENCH rate-limit-error-pct %.1f %%' % (abs(rate - l) / l * 100))
PY
