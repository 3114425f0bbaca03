#!/usr/bin/env bash
# start-inn.sh WORKDIR PORT [--tls-port N] [--auth-port N] [--reader-port N]
#
# Runs a private INN news server for the end-to-end tests. Everything it
# needs (configuration, history, spool, logs, sockets) lives in WORKDIR/inn,
# it listens on 127.0.0.1 only and leaves any system-wide INN alone.
# Readers from 127.0.0.1 may read and post without a login; the group
# alt.binaries.test exists and takes articles up to 16 MB.
#   --tls-port N   a reader daemon speaking TLS from the first byte, with a
#                  certificate for localhost/127.0.0.1 signed by a test CA
#                  (WORKDIR/inn/etc/tls/ca.pem; trust it in the client)
#   --auth-port N  a reader daemon that wants AUTHINFO USER testuser,
#                  PASS testpass (481 for anything else)
#   --reader-port N  a plain reader daemon: its connections are greeted by
#                  a fork of a running reader, not by one innd starts anew
#                  for each (as on PORT), as dedicated reader servers run
# Needs root (the daemons run as the news user) and Debian's inn2.
# Stop it with stop-inn.sh WORKDIR.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/inn-common.sh"

[ $# -ge 2 ] || inn_die "usage: $0 WORKDIR PORT [--tls-port N] [--auth-port N] [--reader-port N]"
mkdir -p "$1"
work=$(cd "$1" && pwd -P)
port=$2
shift 2
tls_port=""
auth_port=""
reader_port=""
while [ $# -gt 0 ]; do
    case "$1" in
        --tls-port) tls_port=$2; shift 2 ;;
        --auth-port) auth_port=$2; shift 2 ;;
        --reader-port) reader_port=$2; shift 2 ;;
        *) inn_die "unknown option $1" ;;
    esac
done

[ "$(id -u)" = 0 ] || inn_die "must run as root: the INN daemons run as the news user"
[ -x "$INN_BIN/innd" ] || inn_die "innd not found in $INN_BIN (install the inn2 package: scripts/install-deps.sh)"
id news >/dev/null 2>&1 || inn_die "there is no news user (is inn2 installed?)"
runuser -u news -- test -x "$work" || inn_die "the news user cannot reach $work; use a folder under /tmp"

d=$work/inn
conf=$d/etc/inn.conf
[ -z "$(inn_pids "$conf")" ] || inn_die "an instance is already running in $work"
for p in "$port" $tls_port $auth_port $reader_port; do
    inn_port_open "$p" && inn_die "127.0.0.1:$p is already taken"
done

mkdir -p "$d"/{etc,db,run,log,tmp,filter,http,spool/{articles,overview,incoming/tmp,outgoing,archive}}
# The packaged auxiliary files (moderators, distributions, ...) are needed
# but not interesting; the ones that matter are written below.
if [ ! -e "$d/etc/.copied" ]; then
    for f in /etc/news/*; do [ -f "$f" ] && cp -p "$f" "$d/etc/"; done
    touch "$d/etc/.copied"
fi

# Articles are read, not mapped (articlemmap false): on the virtual machines
# we test and measure on, every page fault of a mapped article costs the
# server more than the copy a read makes, and the server shares the machine
# with the downloader it serves.
cat > "$conf" <<CONF
mta:                "/bin/true %s"
organization:       "Gravelwick test server"
ovmethod:           tradindexed
hismethod:          hisv6
pathhost:           gravelwick.test
domain:             gravelwick.test
fromhost:           gravelwick.test
server:             127.0.0.1
port:               $port
bindaddress:        127.0.0.1
runasuser:          news
runasgroup:         news
maxartsize:         16000000
localmaxartsize:    16000000
artcutoff:          0
maxconnections:     500
maxforks:           50
nnrpdloadlimit:     0
nnrpdflags:         "-n"
initialtimeout:     30
clienttimeout:      1800
readerswhenstopped: false
noreader:           false
pgpverify:          false
doinnwatch:         false
docancels:          "require-auth"
checkincludedtext:  false
linecountfuzz:      0
enableoverview:     true
wireformat:         true
articlemmap:        false
storeonxref:        true
nnrpdcheckart:      true
status:             0
timer:              0
pathnews:           /usr/lib/news
pathbin:            $INN_BIN
pathcontrol:        $INN_BIN/control
pathfilter:         $d/filter
pathetc:            $d/etc
pathdb:             $d/db
pathrun:            $d/run
pathlog:            $d/log
pathhttp:           $d/http
pathspool:          $d/spool
patharticles:       $d/spool/articles
pathoverview:       $d/spool/overview
pathincoming:       $d/spool/incoming
pathoutgoing:       $d/spool/outgoing
patharchive:        $d/spool/archive
pathtmp:            $d/tmp
CONF

if [ -n "$tls_port" ]; then
    tls=$d/etc/tls
    mkdir -p "$tls"
    if [ ! -s "$tls/cert.pem" ]; then
        ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1)
        openssl req -x509 -nodes -days 3650 -subj "/CN=Gravelwick INN test CA" "${ec[@]}" \
            -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
            -keyout "$tls/ca.key" -out "$tls/ca.pem" 2>/dev/null || inn_die "openssl: CA failed"
        openssl req -nodes -subj "/CN=localhost" "${ec[@]}" -keyout "$tls/key.pem" -out "$tls/cert.csr" 2>/dev/null \
            || inn_die "openssl: request failed"
        printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
            > "$tls/cert.ext"
        openssl x509 -req -in "$tls/cert.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial \
            -days 3650 -extfile "$tls/cert.ext" -out "$tls/cert.pem" 2>/dev/null || inn_die "openssl: signing failed"
    fi
    cat >> "$conf" <<CONF
tlscertfile:        $tls/cert.pem
tlskeyfile:         $tls/key.pem
tlscafile:          $tls/ca.pem
CONF
fi

# No feeds: every connection is a reader, handed to nnrpd, which passes
# posts to innd over the socket in pathrun.
printf 'streaming: true\nmax-connections: 8\n' > "$d/etc/incoming.conf"
printf 'ME:!*/!local::\n' > "$d/etc/newsfeeds"
printf 'method tradspool {\n    newsgroups: *\n    class: 0\n}\n' > "$d/etc/storage.conf"
printf '/remember/:11\n*:A:1:90:never\n' > "$d/etc/expire.ctl"
cat > "$d/etc/readers.conf" <<'X'
auth "local" {
    hosts: "127.0.0.1, localhost, stdin"
    default: "<local>"
}
access "local" {
    users: "<local>"
    newsgroups: "*"
    access: RPA
    perlfilter: false
    pythonfilter: false
    addcanlockuser: none
}
X
printf '%s:%s\n' testuser "$(openssl passwd -6 testpass)" > "$d/etc/test.passwd"
cat > "$d/etc/readers-auth.conf" <<X
auth "testuser" {
    hosts: "127.0.0.1, localhost, stdin"
    auth: "ckpasswd -f $d/etc/test.passwd"
}
access "testuser" {
    users: "testuser"
    newsgroups: "*"
    access: RPA
    perlfilter: false
    pythonfilter: false
    addcanlockuser: none
}
X

if [ ! -s "$d/db/active" ]; then
    printf '%s\n' "control 0000000000 0000000001 n" "control.cancel 0000000000 0000000001 n" \
        "junk 0000000000 0000000001 n" "alt.binaries.test 0000000000 0000000001 y" > "$d/db/active"
    printf 'alt.binaries.test\tBinary test posts.\n' > "$d/db/newsgroups"
    : > "$d/db/active.times"
fi
chown -R news:news "$d"
chmod 600 "$d/etc/test.passwd"
[ -f "$d/etc/tls/key.pem" ] && chmod 600 "$d/etc/tls/key.pem" "$d/etc/tls/ca.key"
if [ ! -f "$d/db/history.dir" ]; then
    runuser -u news -- env INNCONF="$conf" sh -c "cd '$d/db' && : > history && '$INN_BIN/makedbz' -i -o -s 100000" \
        || inn_die "makedbz failed"
fi

# innd: -N loads no filters, -c 0 takes articles of any age.
rm -f "$d/run/innd.pid"
runuser -u news -- env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin INNCONF="$conf" HOME="$d" \
    "$INN_BIN/innd" -N -c 0 -P "$port" > "$d/log/innd.start" 2>&1 \
    || { cat "$d/log/innd.start" >&2; inn_die "innd did not start (see $d/log)"; }
inn_wait_port "$port" || inn_die "innd does not listen on 127.0.0.1:$port (see $d/log/errlog)"
for _ in $(seq 1 50); do [ -s "$d/run/innd.pid" ] && break; sleep 0.1; done

reader_daemon() {   # port, then nnrpd arguments
    local p=$1
    shift
    runuser -u news -- env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin INNCONF="$conf" HOME="$d" \
        "$INN_BIN/nnrpd" -D -b 127.0.0.1 -p "$p" -n "$@" >> "$d/log/nnrpd.start" 2>&1 \
        || inn_die "nnrpd on port $p did not start"
    inn_wait_port "$p" || inn_die "nnrpd does not listen on 127.0.0.1:$p"
}
[ -n "$tls_port" ] && reader_daemon "$tls_port" -S -c "$d/etc/readers.conf"
[ -n "$auth_port" ] && reader_daemon "$auth_port" -c "$d/etc/readers-auth.conf"
[ -n "$reader_port" ] && reader_daemon "$reader_port" -c "$d/etc/readers.conf"

echo "INN on 127.0.0.1:$port${tls_port:+, TLS on $tls_port}${auth_port:+, login on $auth_port}${reader_port:+, reader on $reader_port} ($d)"
