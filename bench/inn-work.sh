# Sourced by the benchmark scripts that download from a private INN: the
# work folder, INN on loopback, reproducible payload bytes and the clean-up
# at exit. Needs $root (the source tree) and $work (the work folder).

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# A fresh work folder: an INN still running in an earlier one is stopped,
# since its articles would pile up.
fresh_work() {
    [ ! -d "$work" ] || "$root/tests/e2e/inn/stop-inn.sh" "$work" >/dev/null 2>&1 || true
    rm -rf "$work"
    mkdir -p "$work"; chmod 755 "$work"
}

# start_inn PORT [start-inn.sh options]
start_inn() {
    "$root/tests/e2e/inn/start-inn.sh" "$work" "$@" >"$work/inn-start.log" 2>&1 \
        || { cat "$work/inn-start.log" >&2; exit 1; }
}

# At exit: the program still running (app_pid, if set), our INN, and the work
# folder (the posted articles and downloads take gigabytes) unless
# GW_BENCH_KEEP is set.
app_pid=""
finish() {
    [ -z "$app_pid" ] || kill -KILL "$app_pid" 2>/dev/null || true
    "$root/tests/e2e/inn/stop-inn.sh" "$work" >/dev/null 2>&1 || true
    [ -n "${GW_BENCH_KEEP:-}" ] || rm -rf "$work"
}

# keystream NAME BYTES FILE: incompressible, reproducible bytes; the
# keystream stops when head has enough.
keystream() {
    { openssl enc -aes-128-ctr -nosalt -pass "pass:gravelwick-$1" -in /dev/zero 2>/dev/null || true; } \
        | head -c "$2" > "$3"
    [ "$(stat -c %s "$3")" = "$2" ] || { echo "could not make $3" >&2; exit 1; }
}
