#!/usr/bin/env bash
# run-app.sh BUILD_DIR
#
# The real program against nzbget: a private INN on loopback, the engine
# benchmark's payload (incompressible files posted as multi-part yEnc), then
# the program itself started offscreen on a prepared program folder whose
# server record points at that INN (8 connections), the NZB given on its
# command line, timed from the start of the process until every payload file
# is in the destination folder, checked byte for byte (app-download-*), and
# until the log shows the last file decoded in the working folder
# (app-last-file-decoded-*); nzbget downloads the same NZB with 8 connections
# in the same run, alternating, medians of GW_BENCH_REPEATS runs after one
# warm-up of each. The program decodes the articles in memory as they arrive
# (its "decode segments in memory" setting), as nzbget and the engine
# benchmark do; the same download with the setting off (raw articles kept on
# disk until their file is decoded) is timed alongside, its figures named
# app-raw-*. Then, in the window: the intake of an NZB of 100,000 segments
# and the window's longest stall meanwhile (intake-100k-segments-*);
# the start of the program with 200 queued NZBs of 5,000 segments each until
# the window shows every row; the GUI thread's time for one second of
# those 200 NZBs downloading, to add one more NZB and to move one to the top;
# the GUI thread's longest stall while they download with moves, deletes and
# a mail server that never answers (gui-longest-stall-ms).
# Then the same with a queue of thousands (GW_BENCH_QUEUE, 5,000 NZBs of 200
# segments over 4 files): its start-up, list refresh, intake and move
# (startup-5000-nzbs-s, list-refresh-5000-ms, queue-add-into-5000-ms,
# queue-move-in-5000-ms, then queue-clear-finished-5000-ms; the time the preparer took to queue them all, through
# the NZB builder and the store, goes to standard error). Then, the program again: an NZB of 100,000
# segments none of which exists on the INN, handed over by a second start to
# the running program (8 connections), timed until it ends as a failure
# (dead-nzb-100k-s); and a soak of GW_BENCH_SOAK_JOBS (150) small NZBs handed
# over one after the other with automatic removal of successful downloads
# on, the resident memory after each, its growth fitted over jobs 10 to the
# last (soak-rss-growth-kb-per-job). GW_BENCH_APP_PARTS chooses the parts
# (default "download intake startup dead soak"). Prints BENCH lines.
# Needs root (INN's daemons run as the news user). The work folder
# (GW_BENCH_WORK, default /tmp/gw-bench-app) is removed at the end unless
# GW_BENCH_KEEP is set.
set -euo pipefail
build=$(cd "${1:?usage: run-app.sh BUILD_DIR}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
program=$build/bin/gravelwick_plus
prepare=$build/bench/app/gw_bench_app_prepare
intake=$build/bench/app/gw_bench_intake
refresh=$build/bench/app/gw_bench_list_refresh
queueops=$build/bench/app/gw_bench_queue_ops
stall=$build/bench/app/gw_bench_gui_stall
for b in "$program" "$prepare" "$intake" "$refresh" "$queueops" "$stall"; do [ -x "$b" ] || { echo "missing $b" >&2; exit 1; }; done
work=${GW_BENCH_WORK:-/tmp/gw-bench-app}
size_mb=${GW_BENCH_MB:-1024}
files=${GW_BENCH_FILES:-4}
repeats=${GW_BENCH_REPEATS:-3}
conns=8
timeout_s=${GW_BENCH_TIMEOUT:-900}
parts=" ${GW_BENCH_APP_PARTS:-download intake startup queues dead soak} "
part() { [[ "$parts" == *" $1 "* ]]; }
. "$root/bench/inn-work.sh"
fresh_work
port=$(free_port)
# Downloads (both peers) read from a reader daemon: see run-engine.sh.
reader_port=$(free_port)
start_inn "$port" --reader-port "$reader_port"
trap finish EXIT
field() { echo "$1" | tr ' ' '\n' | sed -n "s/^$2=//p"; }
median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
med() { echo "$1" | tr ' ' '\n' | grep . | median; }

if part download; then

# The same payload as the engine benchmark: incompressible, reproducible.
post=$work/post; mkdir -p "$post/payload"
per_file=$((size_mb / files))
for i in $(seq 1 "$files"); do
    keystream "bench-$i" $((per_file * 1024 * 1024)) "$post/payload/bench-part$i.bin"
done
(cd "$post/payload" && sha256sum -- *.bin > "$post/payload.sha256")
python3 "$root/tests/support/post_yenc.py" --port "$port" --nzb "$post/bench.nzb" --conns 8 \
    --article-size 716800 "$post"/payload/*.bin > "$post/post.log"
sync
bytes=$(cat "$post"/payload/*.bin | wc -c)

verify() { (cd "$1" && sha256sum --quiet -c "$post/payload.sha256") >/dev/null 2>&1; }
ticks=$(getconf CLK_TCK)

# Every payload file at its full size in the destination, all in one folder,
# and byte for byte: that folder; else nothing. The files reach the
# destination whole (the clean-up renames them there once the NZB is done),
# so the costly check runs once; the working folder's files grow to their
# size before their last articles are in and are not looked at.
done_folder() {
    local first; first=$(find "$1/Gravelwick_Plus/Destination" -name 'bench-part1.bin' -type f 2>/dev/null | head -1)
    [ -n "$first" ] || return 1
    local folder; folder=$(dirname "$first")
    local f
    for f in "$post"/payload/*.bin; do
        [ "$(stat -c %s "$folder/$(basename "$f")" 2>/dev/null || echo 0)" = "$(stat -c %s "$f")" ] || return 1
    done
    verify "$folder" || return 1
    echo "$folder"
}

# wall_s: until every file is complete on disk; dest_s: until they are all in
# the destination; the CPU figures are those of the whole run to the destination.
ours() {  # MODE (memory|raw) -> "wall_s=.. dest_s=.. cpu_s=.. gui_cpu_s=.. peak_rss_kb=.."
    local dir=$work/app; rm -rf "$dir"; mkdir -p "$dir/program" "$dir/runtime"; chmod 700 "$dir/runtime"; sync
    local memory=""; [ "$1" = raw ] || memory=--decode-in-memory
    GRAVELWICK_PROGRAM_DIR="$dir/program" "$prepare" --port "$reader_port" --conns "$conns" $memory
    local start; start=$(date +%s.%N)
    GRAVELWICK_PROGRAM_DIR="$dir/program" XDG_RUNTIME_DIR="$dir/runtime" QT_QPA_PLATFORM=offscreen \
        "$program" "$post/bench.nzb" >"$dir/out.log" 2>&1 &
    app_pid=$!
    local folder="" cpu=0 gui=0 rss=0 now
    while :; do
        sleep 0.05
        kill -0 "$app_pid" 2>/dev/null || { echo "the program ended early" >&2; cat "$dir/out.log" >&2; exit 1; }
        # what the process has used so far, read before the last check
        read -r -a st < "/proc/$app_pid/stat"
        cpu=$(( st[13] + st[14] ))
        # the GUI thread alone (the process's first thread)
        read -r -a gt < "/proc/$app_pid/task/$app_pid/stat"
        gui=$(( gt[13] + gt[14] ))
        rss=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\).*/\1/p' "/proc/$app_pid/status")
        now=$(date +%s.%N)
        if folder=$(done_folder "$dir/program"); then break; fi
        if python3 -c "import sys; sys.exit(0 if $now - $start > $timeout_s else 1)"; then
            echo "the program did not finish within ${timeout_s}s" >&2; exit 1
        fi
    done
    kill -TERM "$app_pid"; wait "$app_pid" || true; app_pid=""
    # When the last file was complete on disk: the program's log stamps each
    # decoded file (to the millisecond); the destination comes after the
    # post-processing step that follows.
    local decoded; decoded=$(grep -h ' of NZB bench decoded' "$dir"/program/Gravelwick_Plus/Logs/*.log 2>/dev/null \
        | sed -n 's/^ *INFO *\([0-9T:.-]*\) .*/\1/p' | sort | tail -"$files")
    [ "$(echo "$decoded" | grep -c .)" = "$files" ] || { echo "the log does not show $files decoded files" >&2; exit 1; }
    python3 - "$start" "$(echo "$decoded" | tail -1)" "$now" "$cpu" "$gui" "$ticks" "$rss" <<'PY'
import datetime, sys
start, last, now, cpu, gui, ticks, rss = sys.argv[1:]
done = datetime.datetime.strptime(last, '%Y-%m-%dT%H:%M:%S.%f').timestamp()
start, now, ticks = float(start), float(now), float(ticks)
print('wall_s=%.3f dest_s=%.3f cpu_s=%.3f gui_cpu_s=%.3f peak_rss_kb=%s'
      % (done - start, now - start, float(cpu) / ticks, float(gui) / ticks, rss))
PY
}
theirs() {
    rm -rf "$work/nzbget"; sync
    local line; line=$("$root/bench/engine/peer-nzbget.sh" "$work/nzbget" "$reader_port" "$post/bench.nzb" "$conns" | tail -1)
    verify "$(field "$line" folder)" || { echo "nzbget: verify failed" >&2; exit 1; }
    echo "$line"
}

ours memory >/dev/null; theirs >/dev/null   # warm-up
ow=""; od=""; nw=""; oc=""; nc=""; og=""; orss=""; rw=""; rc=""
for r in $(seq 1 "$repeats"); do
    a=$(ours memory); c=$(ours raw); b=$(theirs)
    echo "app $a" >&2; echo "app-raw $c" >&2; echo "$b" >&2
    ow+="$(field "$a" wall_s) "; od+="$(field "$a" dest_s) "; oc+="$(field "$a" cpu_s) "
    og+="$(field "$a" gui_cpu_s) "
    orss+="$(field "$a" peak_rss_kb) "
    rw+="$(field "$c" wall_s) "; rc+="$(field "$c" cpu_s) "
    nw+="$(field "$b" wall_s) "; nc+="$(field "$b" cpu_s) "
done
python3 - "$(med "$ow")" "$(med "$nw")" "$(med "$oc")" "$(med "$nc")" "$bytes" "$(med "$orss")" \
    "$(med "$og")" "$(med "$rw")" "$(med "$rc")" "$(med "$od")" <<'PY'
import sys
ow, nw, oc, nc, b, rss, og, rw, rc, od = map(float, sys.argv[1:])
gb = b / 1e9
# From start to every file complete in the destination, as nzbget's figure.
print('BENCH app-download-mbps-8conn %.0f MB/s' % (gb * 1000 / od))
print('BENCH nzbget-download-mbps-8conn %.0f MB/s' % (gb * 1000 / nw))
print('BENCH app-download-ratio-vs-nzbget %.2f ratio' % (nw / od))
# Until the program's log shows the last file decoded in its working folder.
print('BENCH app-last-file-decoded-ratio-vs-nzbget %.2f ratio' % (nw / ow))
print('BENCH app-cpu-per-gb %.2f s/GB' % (oc / gb))
print('BENCH nzbget-cpu-per-gb %.2f s/GB' % (nc / gb))
print('BENCH app-cpu-per-gb-ratio-vs-nzbget %.2f ratio' % ((oc / gb) / (nc / gb)))
print('BENCH app-gui-thread-cpu-per-gb %.2f s/GB' % (og / gb))
print('BENCH app-peak-memory-mb %.0f MB' % (rss / 1024))
print('BENCH app-raw-download-ratio-vs-nzbget %.2f ratio' % (nw / rw))
print('BENCH app-raw-cpu-per-gb-ratio-vs-nzbget %.2f ratio' % ((rc / gb) / (nc / gb)))
PY
fi

if part intake; then
mkdir -p "$work/runtime"; chmod 700 "$work/runtime"
XDG_RUNTIME_DIR="$work/runtime" "$intake"
fi

if part startup; then
# 200 queued NZBs of 5,000 segments each, written by the program's own store.
queue=$work/queue; rm -rf "$queue"; mkdir -p "$queue/program" "$queue/runtime"; chmod 700 "$queue/runtime"
GRAVELWICK_PROGRAM_DIR="$queue/program" "$prepare" --queue 200 --segments 5000 --files 50
sync
started=""
python3 "$root/bench/app/startup_time.py" "$program" "$queue/program" "$queue/runtime" >/dev/null  # warm-up
for r in $(seq 1 "$repeats"); do
    line=$(python3 "$root/bench/app/startup_time.py" "$program" "$queue/program" "$queue/runtime")
    echo "startup $line" >&2
    [ "$(field "$line" rows)" = 200 ] || { echo "the window showed $(field "$line" rows) rows, not 200" >&2; exit 1; }
    started+="$(field "$line" seconds) "
done
echo "BENCH startup-200-nzbs-s $(med "$started" | xargs printf '%.2f') s"
GRAVELWICK_PROGRAM_DIR="$queue/program" XDG_RUNTIME_DIR="$queue/runtime" "$refresh"
GRAVELWICK_PROGRAM_DIR="$queue/program" XDG_RUNTIME_DIR="$queue/runtime" "$queueops" --segments 5000 --files 50
# The longest GUI-thread stall while the queue downloads (the 200 and the
# 20 NZBs the last step added), with 20 moves, 5 deletes and NZBs ending
# whose mail goes to a server that never answers. It changes the queue: last.
GRAVELWICK_PROGRAM_DIR="$queue/program" XDG_RUNTIME_DIR="$queue/runtime" "$stall" --moves 20 --deletes 5
rm -rf "$queue"
fi

if part queues; then
# A queue of thousands of small NZBs, the same way.
count=${GW_BENCH_QUEUE:-5000}
queue=$work/queue$count; rm -rf "$queue"; mkdir -p "$queue/program" "$queue/runtime"; chmod 700 "$queue/runtime"
begin=$(date +%s.%N)
GRAVELWICK_PROGRAM_DIR="$queue/program" "$prepare" --queue "$count" --segments 200 --files 4
python3 -c "import sys; print('queued %d NZBs in %.1f s' % ($count, $(date +%s.%N) - $begin))" >&2
sync
started=""
python3 "$root/bench/app/startup_time.py" "$program" "$queue/program" "$queue/runtime" >/dev/null  # warm-up
for r in $(seq 1 "$repeats"); do
    line=$(python3 "$root/bench/app/startup_time.py" "$program" "$queue/program" "$queue/runtime")
    echo "startup $line" >&2
    [ "$(field "$line" rows)" = "$count" ] || { echo "the window showed $(field "$line" rows) rows, not $count" >&2; exit 1; }
    started+="$(field "$line" seconds) "
done
echo "BENCH startup-$count-nzbs-s $(med "$started" | xargs printf '%.2f') s"
GRAVELWICK_PROGRAM_DIR="$queue/program" XDG_RUNTIME_DIR="$queue/runtime" "$refresh" \
    | sed "s/^BENCH list-refresh-ms /BENCH list-refresh-$count-ms /"
GRAVELWICK_PROGRAM_DIR="$queue/program" XDG_RUNTIME_DIR="$queue/runtime" "$queueops" --segments 200 --files 4 --clear
rm -rf "$queue"
fi

# The program started with no NZB in a prepared folder of its own, ready for
# hand-overs once its single-instance socket is there: "DIR [prepare options]".
start_program() {
    local dir=$1; shift
    rm -rf "$dir"; mkdir -p "$dir/program" "$dir/runtime"; chmod 700 "$dir/runtime"
    GRAVELWICK_PROGRAM_DIR="$dir/program" "$prepare" --port "$reader_port" --conns "$conns" "$@"
    GRAVELWICK_PROGRAM_DIR="$dir/program" XDG_RUNTIME_DIR="$dir/runtime" QT_QPA_PLATFORM=offscreen \
        "$program" >"$dir/out.log" 2>&1 &
    app_pid=$!
    local waited=0
    until [ -n "$(find "$dir/runtime" -maxdepth 1 -type s 2>/dev/null | head -1)" ]; do
        sleep 0.1; waited=$((waited + 1))
        kill -0 "$app_pid" 2>/dev/null || { echo "the program ended early" >&2; cat "$dir/out.log" >&2; exit 1; }
        [ $waited -lt 600 ] || { echo "the program did not start" >&2; exit 1; }
    done
}
# A second start hands the NZB to the running program and ends.
hand_over() {  # DIR NZB
    GRAVELWICK_PROGRAM_DIR="$1/program" XDG_RUNTIME_DIR="$1/runtime" QT_QPA_PLATFORM=offscreen \
        timeout 60 "$program" "$2" >>"$1/out.log" 2>&1
}
log_count() { cat "$1"/program/Gravelwick_Plus/Logs/*.log 2>/dev/null | grep -c -- "$2" || true; }
stop_program() { kill -TERM "$app_pid"; wait "$app_pid" || true; app_pid=""; }

if part dead; then
# 100,000 segments over 100 files, not one of them posted.
dead=$work/dead.nzb
python3 - "$dead" <<'PY'
import sys
with open(sys.argv[1], 'w') as out:
    out.write('<?xml version="1.0" encoding="iso-8859-1" ?>\n<nzb xmlns="http://www.newzbin.com/DTD/2003/nzb">\n')
    for f in range(100):
        out.write(' <file poster="bench@example.invalid" date="1300000000" subject="gone &quot;gone.part%d.rar&quot; yEnc (1/1000)">\n' % (f + 1))
        out.write('  <groups><group>alt.binaries.bench</group></groups>\n  <segments>\n')
        for s in range(1, 1001):
            out.write('   <segment bytes="716800" number="%d">gone%ds%d@bench.invalid</segment>\n' % (s, f, s))
        out.write('  </segments>\n </file>\n')
    out.write('</nzb>\n')
PY
start_program "$work/deadrun" --decode-in-memory
begin=$(date +%s.%N)
hand_over "$work/deadrun" "$dead"
while [ "$(log_count "$work/deadrun" 'has been downloaded with error(s) in')" = 0 ]; do
    sleep 0.2
    kill -0 "$app_pid" 2>/dev/null || { echo "the program ended early" >&2; exit 1; }
    python3 -c "import sys; sys.exit(0 if $(date +%s.%N) - $begin > $timeout_s else 1)" \
        && { echo "the dead NZB did not end within ${timeout_s}s" >&2; exit 1; }
done
end=$(date +%s.%N)
stop_program
python3 -c "print('BENCH dead-nzb-100k-s %.1f s' % ($end - $begin))"
rm -rf "$work/deadrun"
fi

if part soak; then
# One small post of 109 articles, handed over again and again: each job
# downloads, ends well and leaves the list.
jobs=${GW_BENCH_SOAK_JOBS:-150}
soak=$work/soakpost; mkdir -p "$soak/payload"
keystream soak $((109 * 16000)) "$soak/payload/soak.bin"
python3 "$root/tests/support/post_yenc.py" --port "$port" --nzb "$soak/soak.nzb" --conns 4 \
    --article-size 16000 "$soak"/payload/soak.bin > "$soak/post.log"
start_program "$work/soakrun" --decode-in-memory --remove-successful
samples=$work/soak-rss.txt; : > "$samples"
for k in $(seq 1 "$jobs"); do
    hand_over "$work/soakrun" "$soak/soak.nzb"
    waited=0
    until [ "$(log_count "$work/soakrun" 'has been successfully downloaded in')" -ge "$k" ]; do
        sleep 0.05; waited=$((waited + 1))
        kill -0 "$app_pid" 2>/dev/null || { echo "the program ended early" >&2; exit 1; }
        [ "$(log_count "$work/soakrun" 'has been downloaded with error(s) in')" = 0 ] \
            || { echo "soak job $k ended with errors" >&2; exit 1; }
        [ $waited -lt 2400 ] || { echo "soak job $k did not end" >&2; exit 1; }
    done
    echo "$k $(sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\).*/\1/p' "/proc/$app_pid/status")" >> "$samples"
done
stop_program
python3 - "$samples" <<'PY'
import sys
points = [tuple(map(float, line.split())) for line in open(sys.argv[1]) if line.strip()]
points = [p for p in points if p[0] >= 10] or points
n = len(points)
mx = sum(p[0] for p in points) / n
my = sum(p[1] for p in points) / n
sxx = sum((p[0] - mx) ** 2 for p in points)
slope = sum((p[0] - mx) * (p[1] - my) for p in points) / sxx if sxx else 0.0
print('BENCH soak-rss-growth-kb-per-job %.1f KB/job' % slope)
PY
rm -rf "$work/soakrun"
fi
