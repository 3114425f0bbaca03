#!/usr/bin/env bash
# fixture.sh start|stop ENVFILE
# CTest fixture around start-inn.sh/stop-inn.sh: "start" picks free loopback
# ports, runs INN in a fresh folder under /tmp (the news user must reach it)
# with a plain, a TLS and a login port, and writes what the end-to-end tests
# need into ENVFILE as KEY=value lines. "stop" stops that instance and
# removes its folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 2 ] || { echo "usage: $0 start|stop ENVFILE" >&2; exit 2; }
action=$1
envfile=$2

stop_instance() {
    [ -f "$envfile" ] || return 0
    local work
    work=$(sed -n 's/^INN_WORKDIR=//p' "$envfile")
    if [ -n "$work" ] && [ -d "$work" ]; then
        bash "$here/stop-inn.sh" "$work"
        case "$work" in /tmp/gw-inn.*) rm -rf "$work" ;; esac
    fi
    rm -f "$envfile"
}

free_ports() {   # three distinct free ports on 127.0.0.1
    python3 - <<'PY'
import socket
socks = []
for _ in range(3):
    s = socket.socket()
    s.bind(('127.0.0.1', 0))
    socks.append(s)
print(' '.join(str(s.getsockname()[1]) for s in socks))
for s in socks:
    s.close()
PY
}

case "$action" in
start)
    stop_instance   # a left-over instance of an interrupted run
    for attempt in 1 2 3; do
        work=$(mktemp -d /tmp/gw-inn.XXXXXX)
        chmod 755 "$work"
        read -r port tls auth < <(free_ports)
        if bash "$here/start-inn.sh" "$work" "$port" --tls-port "$tls" --auth-port "$auth"; then
            tmp=$envfile.part
            {
                echo "INN_WORKDIR=$work"
                echo "INN_PORT=$port"
                echo "INN_TLS_PORT=$tls"
                echo "INN_AUTH_PORT=$auth"
                echo "INN_CA=$work/inn/etc/tls/ca.pem"
                echo "INN_USER=testuser"
                echo "INN_PASSWORD=testpass"
                echo "INN_GROUP=alt.binaries.test"
            } > "$tmp"
            mv "$tmp" "$envfile"
            exit 0
        fi
        bash "$here/stop-inn.sh" "$work" || true
        rm -rf "$work"
        echo "attempt $attempt failed, trying other ports" >&2
    done
    exit 1
    ;;
stop)
    stop_instance
    ;;
*)
    echo "unknown action $action" >&2
    exit 2
    ;;
esac
