#!/usr/bin/env bash
# run-jobs.sh BUILD_DIR
#
# Whole jobs, from the NZB handed over to the files in their folder: the real
# program (offscreen, the NZBs on its command line, its own default settings:
# PAR2 check and repair, extraction, raw articles on disk) against Debian's
# nzbget (its daemon, par check, repair and unpack on), alternating in the
# same run, both checking the server's certificate against the private INN's
# test CA, every output checked by sha256. The four jobs, built here:
#   rar-plain8         2 GiB of random bytes in 21 RAR volumes + 5% PAR2,
#                      plain, 8 connections
#   repair-tls20       the same set with 3 articles cancelled, TLS, 20
#   files3000-plain20  3,000 files of 300 KiB in one NZB, plain, 20
#   queue50-tls8       50 NZBs of 20 MiB each with its PAR2, TLS, 8
# GW_BENCH_JOBS_SCALE (default 1) scales the sizes and counts for a quick run
# (0.05: 128 MiB at least in 21 volumes, so that 3 articles stay within
# the 5% PAR2; 150 files, 3 NZBs); GW_BENCH_JOBS picks the
# jobs; GW_BENCH_REPEATS (3) the runs of each, medians reported.
# Figures: job-ratio-vs-nzbget-<job> (nzbget's time / ours),
# job-cpu-ratio-vs-nzbget-<job> (ours / nzbget, children included),
# job-bytes-written-per-payload-byte (files3000, /proc/<pid>/io),
# job-memory-over-idle-mb (peak minus the idle program's, largest of the
# jobs; nzbget's largest peak beside it), idle-cpu-pct (over 5 s, from 5 s
# after a job; the largest of the jobs).
# Needs root (INN's daemons run as the news user), rar, par2, unrar, nzbget.
# The work folder (GW_BENCH_WORK, default /tmp/gw-bench-jobs) is removed at
# the end unless GW_BENCH_KEEP is set. With GW_BENCH_REUSE set, the sets and
# the news spool of an earlier run in that folder (same scale) are used again
# and kept: building and posting them takes far longer than measuring, and
# need not happen on a quiet machine. GW_BENCH_BUILD_ONLY stops after that.
set -euo pipefail
build=$(cd "${1:?usage: run-jobs.sh BUILD_DIR}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
program=$build/bin/gravelwick_plus
prepare=$build/bench/app/gw_bench_app_prepare
tools=$root/bench/jobs/jobtools.py
for b in "$program" "$prepare"; do [ -x "$b" ] || { echo "missing $b" >&2; exit 1; }; done
for t in rar par2 unrar nzbget; do command -v $t >/dev/null || { echo "$t is not installed" >&2; exit 1; }; done
work=${GW_BENCH_WORK:-/tmp/gw-bench-jobs}
scale=${GW_BENCH_JOBS_SCALE:-1}
repeats=${GW_BENCH_REPEATS:-3}
jobs=" ${GW_BENCH_JOBS:-rar-plain8 repair-tls20 files3000-plain20 queue50-tls8} "
timeout_s=${GW_BENCH_TIMEOUT:-900}
want() { [[ "$jobs" == *" $1 "* ]]; }
scaled() { python3 -c "import sys; print(max(int(sys.argv[3]), round(float(sys.argv[1]) * float(sys.argv[2]))))" "$1" "$scale" "$2"; }
. "$root/bench/inn-work.sh"
built=$work/sets/.built-scale-$scale
if [ -n "${GW_BENCH_REUSE:-}" ]; then
    export GW_BENCH_KEEP=1
    if [ ! -e "$built" ]; then fresh_work; fi
    "$root/tests/e2e/inn/stop-inn.sh" "$work" >/dev/null 2>&1 || true
else
    fresh_work
fi
port=$(free_port)
tls_port=$(free_port)
# Downloads (both peers) read from reader daemons: see run-engine.sh.
reader_port=$(free_port)
start_inn "$port" --tls-port "$tls_port" --reader-port "$reader_port"
trap finish EXIT
ca=$work/inn/etc/tls/ca.pem
field() { echo "$1" | tr ' ' '\n' | sed -n "s/^$2=//p"; }
post() {  # NZB CONNS FILE...
    local nzb=$1 conns=$2; shift 2
    python3 "$root/tests/support/post_yenc.py" --port "$port" --nzb "$nzb" --conns "$conns" \
        --article-size 716800 "$@" >> "$work/post.log"
}

# The sets. Each job's expected files: sets/<job>.sha256; its NZBs: sets/<job>/.
sets=$work/sets; mkdir -p "$sets"
payload_files=$(( $(scaled 3000 10) * 300 * 1024 ))
if [ -e "$built" ]; then
    echo "using the sets built earlier in $work" >&2
else
if want rar-plain8 || want repair-tls20; then
    mb=$(scaled 2048 128)
    d=$sets/rar; mkdir -p "$d/payload" "$d/set"
    keystream rar $((mb * 1024 * 1024)) "$d/payload/bigfile.bin"
    (cd "$d/payload" && sha256sum -- bigfile.bin) > "$sets/rar.sha256"
    volume_kb=$(( (mb * 1024 + 20) / 21 + 64 ))
    (cd "$d/set" && rar a -idq -m0 -ep -v"${volume_kb}k" bigset.rar "$d/payload/bigfile.bin")
    [ "$(ls "$d/set"/*.rar | wc -l)" = 21 ] || { echo "rar made $(ls "$d/set"/*.rar | wc -l) volumes, not 21" >&2; exit 1; }
    (cd "$d/set" && par2 create -q -q -r5 bigset.par2 ./*.rar)
    rm -f "$d/payload/bigfile.bin"
    mkdir -p "$sets/rar-nzb"
    post "$sets/rar-nzb/bigset.nzb" 8 "$d/set"/*
    rm -rf "$d/set"
fi
if want files3000-plain20; then
    n=$(scaled 3000 10)
    d=$sets/files; mkdir -p "$d"
    keystream files $((n * 300 * 1024)) "$d/all.bin"
    python3 "$tools" split "$d/all.bin" "$d/payload" file $n $((300 * 1024))
    rm -f "$d/all.bin"
    (cd "$d/payload" && sha256sum -- *.bin) > "$sets/files.sha256"
    mkdir -p "$sets/files-nzb"
    post "$sets/files-nzb/files3000.nzb" 8 "$d/payload"/*.bin
    rm -rf "$d"
fi
if want queue50-tls8; then
    q=$(scaled 50 2)
    d=$sets/queue; mkdir -p "$sets/queue-nzb"; : > "$sets/queue.sha256"
    for i in $(seq -w 1 "$q"); do
        mkdir -p "$d/$i"
        keystream "queue-$i" $((20 * 1024 * 1024)) "$d/$i/episode$i.bin"
        (cd "$d/$i" && sha256sum -- "episode$i.bin" >> "$sets/queue.sha256" \
            && par2 create -q -q -r5 "episode$i.par2" "episode$i.bin")
        post "$sets/queue-nzb/episode$i.nzb" 8 "$d/$i"/*
        rm -rf "${d:?}/$i"
    done
fi
# Reused runs pick whatever jobs they want: only a run that built all of them
# marks the folder as built.
[ "$jobs" != " rar-plain8 repair-tls20 files3000-plain20 queue50-tls8 " ] || touch "$built"
fi
sync
[ -z "${GW_BENCH_BUILD_ONLY:-}" ] || exit 0

median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
med() { echo "$1" | tr ' ' '\n' | grep . | median; }
maxof() { echo "$1" | tr ' ' '\n' | grep . | sort -g | tail -1; }

# ours JOB NZBDIR COUNT SUMS CONNS MODE IDLE -> result line
ours() {
    local dir=$work/ours; rm -rf "$dir"; mkdir -p "$dir/program" "$dir/runtime"; chmod 700 "$dir/runtime"; sync
    local tls=(--port "$reader_port")
    [ "$6" = tls ] && tls=(--port "$tls_port" --ssl)
    GRAVELWICK_PROGRAM_DIR="$dir/program" "$prepare" "${tls[@]}" --conns "$5"
    local line
    line=$(SSL_CERT_FILE=$ca python3 "$tools" ours "$program" "$dir/program" "$dir/runtime" "$3" "$timeout_s" "$7" \
        "$2"/*.nzb) || { tail -20 "$dir/out.log" >&2; exit 1; }
    python3 "$tools" verify "$dir/program/Gravelwick_Plus/Destination" "$4"
    echo "$line"
}
# theirs NZBDIR SUMS CONNS MODE -> result line
theirs() {
    rm -rf "$work/nzbget"; sync
    local args=("$work/nzbget" "$reader_port" "$1" "$3" --post)
    [ "$4" = tls ] && args=("$work/nzbget" "$tls_port" "$1" "$3" --post --ssl --ca "$ca")
    local line; line=$("$root/bench/engine/peer-nzbget.sh" "${args[@]}" | tail -1)
    python3 "$tools" verify "$(field "$line" dest)" "$2"
    echo "$line"
}

idle_kb=""
if [ -n "$(echo $jobs)" ]; then
    dir=$work/idle; mkdir -p "$dir/program" "$dir/runtime"; chmod 700 "$dir/runtime"
    GRAVELWICK_PROGRAM_DIR="$dir/program" "$prepare" --port "$reader_port" --conns 8
    idle_kb=$(field "$(python3 "$tools" idle "$program" "$dir/program" "$dir/runtime")" idle_rss_kb)
    echo "idle program: peak ${idle_kb} KB" >&2
    rm -rf "$dir"
fi

over_idle=""; nzbget_peaks=""; idles=""
# run JOB NZBDIR COUNT SUMS CONNS MODE
run() {
    local job=$1 ow="" oc="" orss="" owr="" nw="" nc="" nrss="" a b
    for r in $(seq 1 "$repeats"); do
        a=$(ours "$job" "$2" "$3" "$4" "$5" "$6" "$([ "$r" = "$repeats" ] && echo 1 || echo 0)")
        b=$(theirs "$2" "$4" "$5" "$6")
        echo "$job ours $a" >&2; echo "$job $b" >&2
        ow+="$(field "$a" wall_s) "; oc+="$(field "$a" cpu_s) "; orss+="$(field "$a" peak_rss_kb) "
        owr+="$(field "$a" write_bytes) "
        nw+="$(field "$b" wall_s) "; nc+="$(field "$b" cpu_s) "; nrss+="$(field "$b" peak_rss_kb) "
        [ "$r" != "$repeats" ] || idles+="$(field "$a" idle_pct) "
    done
    python3 - "$job" "$(med "$ow")" "$(med "$nw")" "$(med "$oc")" "$(med "$nc")" <<'PY'
import sys
job = sys.argv[1]
ow, nw, oc, nc = map(float, sys.argv[2:])
print('BENCH job-seconds-%s %.2f s' % (job, ow))
print('BENCH nzbget-job-seconds-%s %.2f s' % (job, nw))
print('BENCH job-ratio-vs-nzbget-%s %.2f ratio' % (job, nw / ow))
print('BENCH job-cpu-ratio-vs-nzbget-%s %.2f ratio' % (job, oc / nc if nc > 0 else float('inf')))
PY
    over_idle+="$(( $(med "$orss") - idle_kb )) "
    nzbget_peaks+="$(med "$nrss") "
    if [ "$job" = files3000-plain20 ]; then
        python3 -c "import sys; print('BENCH job-bytes-written-per-payload-byte %.2f ratio' % (float(sys.argv[1]) / float(sys.argv[2])))" \
            "$(med "$owr")" "$payload_files"
    fi
}

if want rar-plain8; then run rar-plain8 "$sets/rar-nzb" 1 "$sets/rar.sha256" 8 plain; fi
if want repair-tls20; then
    # Three articles missing, in three volumes far apart: the NZB names ids
    # the server never had, so the posted set stays whole for later runs.
    python3 "$tools" drop "$sets/rar-nzb/bigset.nzb" "$sets/repair-nzb/bigset.nzb" 0.2 0.5 0.8
    run repair-tls20 "$sets/repair-nzb" 1 "$sets/rar.sha256" 20 tls
fi
if want files3000-plain20; then run files3000-plain20 "$sets/files-nzb" 1 "$sets/files.sha256" 20 plain; fi
if want queue50-tls8; then
    run queue50-tls8 "$sets/queue-nzb" "$(ls "$sets/queue-nzb"/*.nzb | wc -l)" "$sets/queue.sha256" 8 tls
fi

if [ -n "$over_idle" ]; then
    echo "BENCH job-memory-over-idle-mb $(( $(maxof "$over_idle") / 1024 )) MB"
    echo "BENCH nzbget-job-peak-memory-mb $(( $(maxof "$nzbget_peaks") / 1024 )) MB"
    echo "BENCH idle-program-memory-mb $(( idle_kb / 1024 )) MB"
    python3 -c "import sys; print('BENCH idle-cpu-pct %.2f %%' % float(sys.argv[1]))" "$(maxof "$idles")"
fi
