#!/usr/bin/env bash
# run-engine.sh BUILD_DIR
#
# Download benchmark: a private INN on loopback, a 1 GiB payload posted as
# multi-part yEnc articles, then the same NZB downloaded by our engine
# (gw_bench_engine) and by Debian's nzbget with 8 and with 20 connections,
# alternating, five timed runs each after one warm-up of each (medians). Both are
# timed from the hand-over of the NZB until every file is on disk. The same
# is done over TLS, against a reader daemon of the same INN that speaks TLS
# from the first byte with a certificate of a test CA: our engine trusts that
# CA and checks the certificate and host name as it always does; nzbget is
# given the same CA (its check on) when it can verify with it, otherwise its
# check is off, and the output says which. A last run with a 50 MB/s limit
# checks the limit. Prints BENCH lines.
# GW_BENCH_MODES ("plain tls" by default) picks the transports; a limit of 0
# (GW_BENCH_LIMIT=0) skips the limit run.
# Needs root (INN's daemons run as the news user). The work folder
# (GW_BENCH_WORK, default /tmp/gw-bench-engine) is removed at the end
# unless GW_BENCH_KEEP is set.
set -euo pipefail
build=$(cd "${1:?usage: run-engine.sh BUILD_DIR}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$build/bench/engine/gw_bench_engine
[ -x "$bin" ] || { echo "missing $bin" >&2; exit 1; }
work=${GW_BENCH_WORK:-/tmp/gw-bench-engine}
size_mb=${GW_BENCH_MB:-1024}
files=${GW_BENCH_FILES:-4}
repeats=${GW_BENCH_REPEATS:-5}
limit=${GW_BENCH_LIMIT:-50000000}
. "$root/bench/inn-work.sh"
fresh_work
modes=${GW_BENCH_MODES:-plain tls}
port=$(free_port)
tls_port=$(free_port)
# Downloads (both peers) read from reader daemons, plain and TLS alike: a
# connection to innd's port is greeted only once innd has started a reader
# for it, one after the other, which on a virtual machine made the set-up
# of twenty connections a good part of a 1 GiB download.
reader_port=$(free_port)
start_inn "$port" --tls-port "$tls_port" --reader-port "$reader_port"
trap finish EXIT

# payload: incompressible, reproducible
post=$work/post; rm -rf "$post"; mkdir -p "$post/payload"
per_file=$((size_mb / files))
for i in $(seq 1 "$files"); do
    keystream "bench-$i" $((per_file * 1024 * 1024)) "$post/payload/bench-part$i.bin"
done
(cd "$post/payload" && sha256sum -- *.bin > "$post/payload.sha256")
python3 "$root/tests/support/post_yenc.py" --port "$port" --nzb "$post/bench.nzb" --conns 8 \
    --article-size 716800 "$post"/payload/*.bin > "$post/post.log"
# a smaller NZB for the rate limit: the first file alone
[ "$limit" = 0 ] || keystream limit $((512 * 1024 * 1024)) "$post/limit.bin"
[ "$limit" = 0 ] || python3 "$root/tests/support/post_yenc.py" --port "$port" --nzb "$post/limit.nzb" --conns 8 \
    --article-size 716800 "$post/limit.bin" > "$post/post-limit.log"
# Posting leaves gigabytes of dirty pages; let them reach the disk so that
# write-back does not fall on the first timed runs. Each run starts synced.
sync

verify() {  # folder -> fails unless every payload file is there, byte for byte
    (cd "$1" && sha256sum --quiet -c "$post/payload.sha256") || { echo "verify failed in $1" >&2; exit 1; }
}
field() { echo "$1" | tr ' ' '\n' | sed -n "s/^$2=//p"; }

ca=$work/inn/etc/tls/ca.pem
ours() {  # mode conns [extra args] -> result line
    local out=$work/ours; rm -rf "$out"; sync
    local tls=(--port "$reader_port")
    [ "$1" = tls ] && tls=(--port "$tls_port" --ssl --ca "$ca")
    local line; line=$("$bin" --nzb "$post/bench.nzb" "${tls[@]}" --conns "$2" --out "$out" "${@:3}")
    verify "$(field "$line" folder)"
    echo "$line"
}
nzbget_tls=()
theirs() {  # mode conns -> result line
    rm -rf "$work/nzbget"; sync
    local args=("$work/nzbget" "$reader_port" "$post/bench.nzb" "$2")
    [ "$1" = tls ] && args=("$work/nzbget" "$tls_port" "$post/bench.nzb" "$2" --ssl "${nzbget_tls[@]}")
    local line; line=$("$root/bench/engine/peer-nzbget.sh" "${args[@]}" | tail -1)
    verify "$(field "$line" folder)"
    echo "$line"
}
median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
med() { echo "$1" | tr ' ' '\n' | grep . | median; }
maxof() { echo "$1" | tr ' ' '\n' | grep . | sort -g | tail -1; }

if [[ " $modes " == *" tls "* ]]; then
    # nzbget checks the server against the test CA when it can; a run that
    # fails that way falls back to its check off.
    if timeout 120 "$root/bench/engine/peer-nzbget.sh" "$work/nzbget" "$tls_port" "$post/bench.nzb" 8 --ssl \
            --ca "$ca" >"$work/nzbget-tls-probe.log" 2>&1 \
        && ( verify "$(field "$(tail -1 "$work/nzbget-tls-probe.log")" folder)" ); then
        nzbget_tls=(--ca "$ca")
        echo "nzbget over TLS: certificate check on, with the test CA" >&2
        echo "BENCH nzbget-tls-cert-check 1 on"
    else
        nzbget_tls=()
        echo "nzbget over TLS: certificate check off (it could not verify with the test CA)" >&2
        echo "BENCH nzbget-tls-cert-check 0 on"
    fi
fi

declare -A wall cpu rss
gb=0
for mode in $modes; do
    sfx=""; [ "$mode" = tls ] && sfx="-tls"
    ours "$mode" 8 >/dev/null; theirs "$mode" 8 >/dev/null   # warm-up: first writes into fresh memory cost more
    for c in 8 20; do
        for r in $(seq 1 "$repeats"); do
            a=$(ours "$mode" "$c"); b=$(theirs "$mode" "$c")
            echo "$mode $a" >&2; echo "$mode $b" >&2
            wall[ours$mode$c]+="$(field "$a" wall_s) "; wall[nzbget$mode$c]+="$(field "$b" wall_s) "
            cpu[ours$mode$c]+="$(field "$a" cpu_s) "; cpu[nzbget$mode$c]+="$(field "$b" cpu_s) "
            rss[ours$mode$c]+="$(field "$a" peak_rss_kb) "; rss[nzbget$mode]+="$(field "$b" peak_rss_kb) "
            bytes=$(field "$a" bytes)
        done
    done
    gb=$(python3 -c "print($bytes/1e9)")
    cpu_ratio=""
    for c in 8 20; do
        ow=$(med "${wall[ours$mode$c]}"); nw=$(med "${wall[nzbget$mode$c]}")
        oc=$(med "${cpu[ours$mode$c]}"); nc=$(med "${cpu[nzbget$mode$c]}")
        python3 - "$sfx" "$c" "$ow" "$nw" "$oc" "$nc" "$gb" <<'PY'
import sys
s, c, ow, nw, oc, nc, gb = sys.argv[1], sys.argv[2], *map(float, sys.argv[3:])
print('BENCH download-mbps%s-%sconn %.0f MB/s' % (s, c, gb * 1000 / ow))
print('BENCH nzbget-download-mbps%s-%sconn %.0f MB/s' % (s, c, gb * 1000 / nw))
print('BENCH download-ratio-vs-nzbget%s-%sconn %.2f ratio' % (s, c, nw / ow))
print('BENCH cpu-per-gb%s-%sconn %.2f s/GB' % (s, c, oc / gb))
print('BENCH nzbget-cpu-per-gb%s-%sconn %.2f s/GB' % (s, c, nc / gb))
PY
        cpu_ratio+="$(python3 -c "print($oc/$nc)") "
    done
    echo "BENCH cpu-per-gb-ratio-vs-nzbget$sfx $(maxof "$cpu_ratio" | xargs printf '%.2f') ratio"
    for c in 8 20; do
        echo "BENCH download-peak-memory-mb$sfx-${c}conn $(( $(maxof "${rss[ours$mode$c]}") / 1024 )) MB"
    done
    # the figure of old: the largest of both connection counts
    [ "$mode" = plain ] && echo "BENCH download-peak-memory-mb $(( $(maxof "${rss[oursplain8]} ${rss[oursplain20]}") / 1024 )) MB"
    echo "BENCH nzbget-peak-memory-mb$sfx $(( $(maxof "${rss[nzbget$mode]}") / 1024 )) MB"
done

[ "$limit" != 0 ] || exit 0
# bandwidth limit: the achieved rate of article bytes over a 512 MiB download
out=$work/limit; rm -rf "$out"; sync
line=$("$bin" --nzb "$post/limit.nzb" --port "$reader_port" --conns 8 --out "$out" --limit "$limit")
echo "$line" >&2
python3 - "$(field "$line" article_bytes)" "$(field "$line" wall_s)" "$limit" <<'PY'
import sys
b, w, l = map(float, sys.argv[1:])
rate = b / w
print('BENCH rate-limit-achieved-mbps %.1f MB/s' % (rate / 1e6))
print('BENCH rate-limit-error-pct %.1f %%' % (abs(rate - l) / l * 100))
PY
