#!/usr/bin/env bash
# run-latency.sh BUILD_DIR
#
# Downloads at real-world round-trip times: a private INN on loopback, a
# 512 MiB payload posted in articles of 700 KiB, and between the server and
# the downloaders our delaying relay (gw_delay_relay, each chunk released
# half the round trip after it was read, each way). Our engine
# (gw_bench_engine) and Debian's nzbget download the same NZB through it,
# alternating, GW_BENCH_REPEATS timed runs each (medians; 3 by default),
# every output checked by sha256. Cases: 20 ms with 8 connections, 50 ms
# with 8 and with 20, and 50 ms with 20 over TLS. Prints the relay's own
# added round trip and the ratio nzbget's time / ours for each case.
# GW_BENCH_CASES picks cases ("20:8:plain 50:8:plain 50:20:plain 50:20:tls").
# Needs root (INN's daemons run as the news user). The work folder
# (GW_BENCH_WORK, default /tmp/gw-bench-latency) is removed at the end
# unless GW_BENCH_KEEP is set. GW_BENCH_TRACE=DIR writes our engine's
# per-connection timelines of each run there (trace-RTT-CONNS-MODE-RUN.log).
# GW_BENCH_BASELINE=BUILD_DIR runs that build's engine too, in turn with
# ours and nzbget in the same runs, and prints its figures with the suffix
# "-baseline" (a before/after on a busy machine: compare within one run;
# the two take turns at going first).
set -euo pipefail
build=$(cd "${1:?usage: run-latency.sh BUILD_DIR}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$build/bench/engine/gw_bench_engine
relay=$build/bench/latency/gw_delay_relay
base_bin=""
[ -z "${GW_BENCH_BASELINE:-}" ] || base_bin=$(cd "$GW_BENCH_BASELINE" && pwd)/bench/engine/gw_bench_engine
for b in "$bin" "$relay" $base_bin; do [ -x "$b" ] || { echo "missing $b" >&2; exit 1; }; done
work=${GW_BENCH_WORK:-/tmp/gw-bench-latency}
size_mb=${GW_BENCH_MB:-512}
files=${GW_BENCH_FILES:-4}
repeats=${GW_BENCH_REPEATS:-3}
cases=${GW_BENCH_CASES:-20:8:plain 50:8:plain 50:20:plain 50:20:tls}
. "$root/bench/inn-work.sh"
fresh_work
port=$(free_port)
tls_port=$(free_port)
start_inn "$port" --tls-port "$tls_port"
relay_pids=()
finish_latency() {
    for p in ${relay_pids[@]+"${relay_pids[@]}"}; do kill "$p" 2>/dev/null || true; done
    finish
}
trap finish_latency EXIT

"$relay" --measure --rtt-ms 50 | grep '^BENCH'

post=$work/post; rm -rf "$post"; mkdir -p "$post/payload"
per_file=$((size_mb / files))
for i in $(seq 1 "$files"); do
    keystream "latency-$i" $((per_file * 1024 * 1024)) "$post/payload/latency-part$i.bin"
done
(cd "$post/payload" && sha256sum -- *.bin > "$post/payload.sha256")
python3 "$root/tests/support/post_yenc.py" --port "$port" --nzb "$post/bench.nzb" --conns 8 \
    --article-size 716800 "$post"/payload/*.bin > "$post/post.log"
sync

verify() {
    (cd "$1" && sha256sum --quiet -c "$post/payload.sha256") || { echo "verify failed in $1" >&2; exit 1; }
}
field() { echo "$1" | tr ' ' '\n' | sed -n "s/^$2=//p"; }
median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# start_relay RTT TARGET_PORT: a relay on port $rport (run in this shell, so
# its process id is kept for the clean-up)
start_relay() {
    rport=$(free_port)
    "$relay" --listen "$rport" --to "$2" --rtt-ms "$1" > "$work/relay-$rport.log" 2>&1 &
    relay_pids+=($!)
    for _ in $(seq 1 100); do grep -q ready "$work/relay-$rport.log" 2>/dev/null && break; sleep 0.05; done
}

ca=$work/inn/etc/tls/ca.pem
nzbget_tls=()
nzbget_tls_probed=0
for c in $cases; do
    IFS=: read -r rtt conns mode <<<"$c"
    target=$port; [ "$mode" = tls ] && target=$tls_port
    start_relay "$rtt" "$target"
    if [ "$mode" = tls ] && [ $nzbget_tls_probed = 0 ]; then
        nzbget_tls_probed=1
        if timeout 300 "$root/bench/engine/peer-nzbget.sh" "$work/nzbget" "$rport" "$post/bench.nzb" "$conns" --ssl \
                --ca "$ca" >"$work/nzbget-tls-probe.log" 2>&1 \
            && ( verify "$(field "$(tail -1 "$work/nzbget-tls-probe.log")" folder)" ); then
            nzbget_tls=(--ca "$ca")
        fi
    fi
    ours_t=""; theirs_t=""; base_t=""
    run_baseline() {
        out=$work/ours; rm -rf "$out"; sync
        args=(--port "$rport"); [ "$mode" = tls ] && args=(--port "$rport" --ssl --ca "$ca")
        a=$("$base_bin" --nzb "$post/bench.nzb" "${args[@]}" --conns "$conns" --out "$out" --timeout 600)
        verify "$(field "$a" folder)"
        echo "${rtt}ms $conns $mode baseline: $a" >&2
        base_t+="$(field "$a" wall_s) "
    }
    for r in $(seq 1 "$repeats"); do
        # The earlier build goes first in odd runs and right after ours in
        # even ones, so neither always follows the other's download.
        [ -n "$base_bin" ] && [ $((r % 2)) = 1 ] && run_baseline
        out=$work/ours; rm -rf "$out"; sync
        args=(--port "$rport"); [ "$mode" = tls ] && args=(--port "$rport" --ssl --ca "$ca")
        if [ -n "${GW_BENCH_TRACE:-}" ]; then
            mkdir -p "$GW_BENCH_TRACE"
            a=$("$bin" --nzb "$post/bench.nzb" "${args[@]}" --conns "$conns" --out "$out" --timeout 600 \
                --trace 2>"$GW_BENCH_TRACE/trace-$rtt-$conns-$mode-$r.log")
        else
            a=$("$bin" --nzb "$post/bench.nzb" "${args[@]}" --conns "$conns" --out "$out" --timeout 600)
        fi
        verify "$(field "$a" folder)"
        ours_a=$a
        [ -n "$base_bin" ] && [ $((r % 2)) = 0 ] && run_baseline
        a=$ours_a
        rm -rf "$work/nzbget"; sync
        nargs=("$work/nzbget" "$rport" "$post/bench.nzb" "$conns")
        [ "$mode" = tls ] && nargs+=(--ssl "${nzbget_tls[@]}")
        b=$("$root/bench/engine/peer-nzbget.sh" "${nargs[@]}" | tail -1)
        verify "$(field "$b" folder)"
        echo "${rtt}ms $conns $mode ours: $a" >&2; echo "${rtt}ms $conns $mode nzbget: $b" >&2
        ours_t+="$(field "$a" wall_s) "; theirs_t+="$(field "$b" wall_s) "
        bytes=$(field "$a" bytes)
    done
    ow=$(echo "$ours_t" | tr ' ' '\n' | grep . | median)
    nw=$(echo "$theirs_t" | tr ' ' '\n' | grep . | median)
    sfx="-${rtt}ms-${conns}conn"; [ "$mode" = tls ] && sfx+="-tls"
    if [ -n "$base_bin" ]; then
        bw=$(echo "$base_t" | tr ' ' '\n' | grep . | median)
        python3 - "$sfx" "$bw" "$nw" "$bytes" <<'PY'
import sys
s, bw, nw, b = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
print('BENCH latency-download-mbps%s-baseline %.0f MB/s' % (s, b / bw / 1e6))
print('BENCH latency-ratio-vs-nzbget%s-baseline %.2f ratio' % (s, nw / bw))
PY
    fi
    python3 - "$sfx" "$ow" "$nw" "$bytes" <<'PY'
import sys
s, ow, nw, b = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
print('BENCH latency-download-mbps%s %.0f MB/s' % (s, b / ow / 1e6))
print('BENCH latency-nzbget-download-mbps%s %.0f MB/s' % (s, b / nw / 1e6))
print('BENCH latency-ratio-vs-nzbget%s %.2f ratio' % (s, nw / ow))
PY
    kill "${relay_pids[-1]}" 2>/dev/null || true
done
