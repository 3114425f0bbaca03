#!/usr/bin/env bash
# run-crash.sh BUILD_DIR
#
# Crash safety of the real program: a private INN on loopback, a RAR set with
# PAR2 volumes (GW_BENCH_CRASH_MB, default 32 MB, incompressible) posted as
# yEnc; one uninterrupted run measures how long a download takes; then
# GW_BENCH_CRASH_CYCLES cycles (default 50), each in a fresh program folder:
# the program starts with the NZB, is killed with SIGKILL after a random delay
# drawn over that length, sometimes killed once more after a restart, and is
# started again without arguments until it reports the NZB done (bounded).
# The destination must then hold the payload byte for byte (sha256) and
# nothing else, with no queue record left. The random draws come from
# GW_BENCH_SEED (default 1) and are printed; GW_BENCH_KILL_FROM and
# GW_BENCH_KILL_TO (seconds) narrow the kills to one stretch of the run.
# GW_BENCH_CRASH_DECODE_IN_MEMORY=1 switches "decode segments in memory" on.
# Prints BENCH crash-cycles and BENCH crash-lost-or-corrupt (must be 0).
# Needs root (INN's daemons run as the news user). The work folder
# (GW_BENCH_WORK, default /tmp/gw-bench-crash) is removed at the end unless
# GW_BENCH_KEEP is set.
set -euo pipefail
build=$(cd "${1:?usage: run-crash.sh BUILD_DIR}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
program=$build/bin/gravelwick_plus
prepare=$build/bench/app/gw_bench_app_prepare
for b in "$program" "$prepare"; do [ -x "$b" ] || { echo "missing $b" >&2; exit 1; }; done
for t in rar par2; do command -v "$t" >/dev/null || { echo "missing $t" >&2; exit 1; }; done
work=${GW_BENCH_WORK:-/tmp/gw-bench-crash}
size_mb=${GW_BENCH_CRASH_MB:-32}
cycles=${GW_BENCH_CRASH_CYCLES:-50}
seed=${GW_BENCH_SEED:-1}
# How long a run may take to report the NZB done: GW_BENCH_TIMEOUT, else
# 10 minutes for the uninterrupted run and then three times its length (at
# least 90 s), so a loaded machine is not taken for a lost download.
bound_s=${GW_BENCH_TIMEOUT:-600}
. "$root/bench/inn-work.sh"
fresh_work
port=$(free_port)
start_inn "$port"
trap finish EXIT

# The payload, stored in RAR volumes with PAR2 recovery volumes beside them.
post=$work/post; mkdir -p "$post/src" "$post/set"
keystream crash $((size_mb * 1024 * 1024)) "$post/src/crash.bin"
(cd "$post/src" && sha256sum crash.bin > "$post/payload.sha256")
(cd "$post/src" && rar a -m0 -ep1 -idq -v$((size_mb * 1024 / 4 + 64))k "$post/set/crash.rar" crash.bin)
(cd "$post/set" && par2 create -q -q -r8 -n4 crash.par2 crash.part*.rar >/dev/null)
python3 "$root/tests/support/post_yenc.py" --port "$port" --nzb "$post/crash.nzb" --conns 4 \
    --article-size 384000 "$post"/set/* > "$post/post.log"
# One data article is lost, so every download also fetches recovery volumes
# and repairs: the kills meet the repair as well.
lost=$(python3 - "$post/crash.nzb" <<'PY'
import re, sys
xml = open(sys.argv[1], encoding='utf-8').read()
for m in re.finditer(r'<file [^>]*subject="[^"]*\.part2\.rar&quot;.*?</file>', xml, re.S):
    ids = re.findall(r'<segment [^>]*>([^<]+)</segment>', m.group(0))
    print(ids[len(ids) // 2])
    break
PY
)
[ -n "$lost" ] || { echo "no article to cancel" >&2; exit 1; }
runuser -u news -- env INNCONF="$work/inn/etc/inn.conf" /usr/lib/news/bin/ctlinnd -s cancel "<$lost>" \
    || { echo "could not cancel <$lost>" >&2; exit 1; }

done_line='NZB crash has been successfully downloaded in '
logs_of() { cat "$1"/program/Gravelwick_Plus/Logs/*.log 2>/dev/null || true; }

# start DIR [NZB]: the program on the folder, in the background (app_pid).
start() {
    GRAVELWICK_PROGRAM_DIR="$1/program" XDG_RUNTIME_DIR="$1/runtime" QT_QPA_PLATFORM=offscreen \
        HOME="$1/home" "$program" ${2:+"$2"} >>"$1/out.log" 2>&1 &
    app_pid=$!
}
stop_term() { kill -TERM "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; app_pid=""; }
kill_now() { kill -KILL "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; app_pid=""; }
outcomes_in() { logs_of "$1" | grep -c -e "$done_line" -e 'NZB crash has been downloaded with error' || true; }
# Runs that got through their start-up (the queue loaded, leftovers of
# killed runs handed to their removal): the server starts after that.
starts_in() { logs_of "$1" | grep -c 'Server "bench" started with' || true; }
# A queue record, or the backup that stands in for it. A change log alone is
# what a kill left of a removal cut short: the next start drops it.
queued_in() { ls "$1/program/Gravelwick_Plus/Nzb" 2>/dev/null | grep -Eq '^Nzb_[0-9]+(\.rec)?$'; }
# Until the log says done or ended badly (0), or the program ends first or
# the bound passes (1, with the reason on standard error). With a count, only
# an outcome beyond that many counts: a run killed after it logged its
# outcome but before it took the queue record away ends the job again after
# the restart, and that end is the one to wait for. With a count of starts,
# the run must also have got through its own start-up: one killed after the
# outcome and the record's removal left the rest (the job journal, folders
# being freed) to the next start, which a stop during start-up would cut.
wait_done() {
    local deadline=$((SECONDS + bound_s)) before=${2:-0} starts=${3:-}
    while [ $SECONDS -lt $deadline ]; do
        if [ "$(outcomes_in "$1")" -gt "$before" ] &&
            { [ -z "$starts" ] || [ "$(starts_in "$1")" -gt "$starts" ]; }; then return 0; fi
        if ! kill -0 "$app_pid" 2>/dev/null; then
            local rc=0; wait "$app_pid" 2>/dev/null || rc=$?; app_pid=""
            echo "the program ended (exit status $rc) without reporting the NZB" >&2
            return 1
        fi
        sleep 0.1
    done
    echo "not done within ${bound_s}s" >&2
    return 1
}
# The NZB goes on the command line again only when a kill came before the
# program took it (no queue record, never reported done), as a user would
# hand it over again; a taken NZB comes back from its queue record.
nzb_unless_taken() {
    if queued_in "$1"; then return 0; fi
    if logs_of "$1" | grep -q -e "$done_line" -e 'NZB crash has been downloaded with error'; then return 0; fi
    echo "$post/crash.nzb"
}
fresh() {
    rm -rf "$1"; mkdir -p "$1/program" "$1/runtime" "$1/home"; chmod 700 "$1/runtime"
    GRAVELWICK_PROGRAM_DIR="$1/program" "$prepare" --port "$port" --conns 4 \
        ${GW_BENCH_CRASH_DECODE_IN_MEMORY:+--decode-in-memory} >/dev/null
}
# The destination holds exactly the payload, the download and cache folders
# and the queue nothing, the log no error.
check() {
    local dest=$1/program/Gravelwick_Plus/Destination
    local listed; listed=$(cd "$dest" 2>/dev/null && find . -mindepth 1 | sort | tr '\n' ' ')
    [ "$listed" = "./crash ./crash/crash.bin " ] || { echo "destination holds: $listed" >&2; return 1; }
    (cd "$dest/crash" && sha256sum --quiet -c "$post/payload.sha256") >/dev/null 2>&1 \
        || { echo "payload differs" >&2; return 1; }
    local folder work
    for folder in Download Cache; do
        # The browser's site icons live in the cache folder, with the journal
        # its database leaves when killed.
        work=$(cd "$1/program/Gravelwick_Plus/$folder" 2>/dev/null && find . -mindepth 1 ! -path './WebpageIcons.db*' | sort | tr '\n' ' ')
        [ -z "$work" ] || { echo "$folder holds: $work" >&2; return 1; }
    done
    local records; records=$(ls "$1/program/Gravelwick_Plus/Nzb" 2>/dev/null | grep -c '^Nzb_' || true)
    [ "$records" = 0 ] || { echo "$records queue record(s) left" >&2; return 1; }
    logs_of "$1" | grep -q "$done_line" || { echo "not reported done" >&2; return 1; }
    if logs_of "$1" | grep -E '^ *(ERROR|FATAL) '; then return 1; fi
    return 0
}

# One uninterrupted run: the span the kill moments are drawn over.
base=$work/base; fresh "$base"
t0=$(date +%s.%N); start "$base" "$post/crash.nzb"
wait_done "$base" || { echo "the uninterrupted run did not finish" >&2; logs_of "$base" | tail -20 >&2; exit 1; }
span=$(python3 -c "import sys; print('%.3f' % (float(sys.argv[2]) - float(sys.argv[1])))" "$t0" "$(date +%s.%N)")
stop_term
check "$base" || { echo "the uninterrupted run is wrong" >&2; exit 1; }
echo "uninterrupted run: ${span}s" >&2
[ -n "${GW_BENCH_TIMEOUT:-}" ] || bound_s=$(python3 -c "import sys; print(max(90, int(3 * float(sys.argv[1])) + 1))" "$span")

# Every draw of every cycle, from the seed: "delay delay ..." per line;
# GW_BENCH_PLAN gives them instead (one cycle a line), to replay a cycle.
if [ -n "${GW_BENCH_PLAN:-}" ]; then plan=$GW_BENCH_PLAN; else plan=$(python3 - "$seed" "$cycles" "${GW_BENCH_KILL_FROM:-0.05}" "${GW_BENCH_KILL_TO:-$span}" <<'PY'
import random, sys
seed, cycles, low, high = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
rng = random.Random(seed)
for _ in range(cycles):
    kills = [rng.uniform(low, high)]
    while len(kills) < 3 and rng.random() < 0.35:
        kills.append(rng.uniform(low, high))
    print(' '.join('%.3f' % k for k in kills))
PY
); fi
echo "seed $seed" >&2

bad=0; n=0
while read -r -a delays; do
    n=$((n + 1))
    dir=$work/cycle; fresh "$dir"
    for d in "${delays[@]}"; do
        start "$dir" "$(nzb_unless_taken "$dir")"
        sleep "$d"
        kill_now
    done
    # A job still queued ends again in this run.
    before=0
    if queued_in "$dir"; then before=$(outcomes_in "$dir"); fi
    starts=$(starts_in "$dir")
    start "$dir" "$(nzb_unless_taken "$dir")"
    ok=1
    wait_done "$dir" "$before" "$starts" || ok=0
    stop_term
    [ $ok = 0 ] || check "$dir" || ok=0
    echo "cycle $n: kills at ${delays[*]} s: $([ $ok = 1 ] && echo ok || echo LOST-OR-CORRUPT)" >&2
    if [ $ok = 0 ]; then
        bad=$((bad + 1))
        [ -z "${GW_BENCH_KEEP:-}" ] || cp -a "$dir" "$work/failed-$n"
    fi
done <<< "$plan"

echo "BENCH crash-cycles $n cycles"
echo "BENCH crash-lost-or-corrupt $bad cycles"
