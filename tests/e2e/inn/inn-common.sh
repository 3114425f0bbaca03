# Shared by start-inn.sh and stop-inn.sh (sourced).
INN_BIN=/usr/lib/news/bin

inn_die() { echo "inn: $*" >&2; exit 1; }

inn_port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

inn_wait_port() {
    local _
    for _ in $(seq 1 100); do
        inn_port_open "$1" && return 0
        sleep 0.1
    done
    return 1
}

# The processes of one instance: those whose environment names its inn.conf
# (innd, the readers it forks, the reader daemons and their children).
inn_pids() {
    grep -lzxF "INNCONF=$1" /proc/[0-9]*/environ 2>/dev/null | sed -n 's|^/proc/\([0-9]*\)/environ$|\1|p' || true
}
