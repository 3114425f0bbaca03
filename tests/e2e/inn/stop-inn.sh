#!/usr/bin/env bash
# stop-inn.sh WORKDIR
# Stops the INN instance that start-inn.sh runs in WORKDIR: innd first, by
# its own control channel, then the reader daemons and any readers still
# serving a client. Only processes started with this instance's
# configuration are signalled, each by its pid.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/inn-common.sh"
[ $# -ge 1 ] || inn_die "usage: $0 WORKDIR"
work=$(cd "$1" && pwd -P) || inn_die "no folder $1"
d=$work/inn
conf=$d/etc/inn.conf
[ -f "$conf" ] || { echo "no INN instance in $work"; exit 0; }

if [ -s "$d/run/innd.pid" ] && kill -0 "$(cat "$d/run/innd.pid")" 2>/dev/null; then
    runuser -u news -- env INNCONF="$conf" "$INN_BIN/ctlinnd" -t 20 shutdown "tests done" >/dev/null 2>&1 || true
fi
for i in $(seq 1 50); do
    pids=$(inn_pids "$conf")
    [ -z "$pids" ] && break
    [ "$i" -eq 10 ] && kill -TERM $pids 2>/dev/null || true
    [ "$i" -eq 40 ] && kill -KILL $pids 2>/dev/null || true
    sleep 0.2
done
pids=$(inn_pids "$conf")
[ -z "$pids" ] || inn_die "still running: $pids"
rm -f "$d/run/"*.pid
echo "INN in $work stopped"
