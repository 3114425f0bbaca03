#!/usr/bin/env bash
# peer-nzbget.sh RUNDIR PORT NZB CONNS [--ssl [--ca PEM]] [--user U --pass P] [--post]
#
# Downloads NZB with Debian's nzbget from 127.0.0.1:PORT, the comparison
# peer of the engine benchmark. nzbget runs as a server in the foreground
# with its own configuration under RUNDIR; the NZB is handed over through
# its JSON-RPC port and the run is timed until the item reaches the
# history, the way the engine program times itself. No par check, repair
# or unpacking, unless --post: then nzbget's own defaults for them (par
# check when needed, repair, unpack with unrar, archives deleted after).
# NZB may be a folder: every *.nzb in it is handed over at once and the run
# lasts until the last of them reaches the history. With --ca the server's
# certificate is checked against the CA certificates in PEM (host
# 'localhost'); without, nzbget's check is off.
# Prints one line (folder: the first NZB's; dest: the folder above them all):
#   nzbget conns=N wall_s=.. cpu_s=.. peak_rss_kb=.. bytes=.. status=.. folder=.. dest=..
set -euo pipefail
[ $# -ge 4 ] || { echo "usage: $0 RUNDIR PORT NZB CONNS [--ssl [--ca PEM]] [--user U --pass P] [--post]" >&2; exit 2; }
run=$1; port=$2; nzb=$(readlink -f "$3"); conns=$4; shift 4
ssl=no; user=""; pass=""; ca=""; post=no
while [ $# -gt 0 ]; do
    case "$1" in
        --ssl) ssl=yes; shift ;;
        --ca) ca=$(readlink -f "$2"); shift 2 ;;
        --user) user=$2; shift 2 ;;
        --pass) pass=$2; shift 2 ;;
        --post) post=yes; shift ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done
command -v nzbget >/dev/null || { echo "nzbget is not installed" >&2; exit 2; }
rm -rf "$run"; mkdir -p "$run"
run=$(cd "$run" && pwd -P)
control_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
control_pass=bench$$
host=127.0.0.1; cert_check=no
[ -z "$ca" ] || { host=localhost; cert_check=yes; }

cat > "$run/nzbget.conf" <<CONF
MainDir=$run
DestDir=$run/dst
InterDir=$run/inter
NzbDir=$run/nzb
QueueDir=$run/queue
TempDir=$run/tmp
ScriptDir=$run/scripts
LockFile=$run/nzbget.lock
LogFile=$run/nzbget.log
WebDir=
ConfigTemplate=
Server1.Active=yes
Server1.Name=bench
Server1.Level=0
Server1.Host=$host
Server1.Port=$port
Server1.Username=$user
Server1.Password=$pass
Server1.JoinGroup=no
Server1.Encryption=$ssl
Server1.Connections=$conns
Server1.Retention=0
CertCheck=$cert_check
CertStore=$ca
ControlIP=127.0.0.1
ControlPort=$control_port
ControlUsername=nzbget
ControlPassword=$control_pass
SecureControl=no
UpdateCheck=none
AppendCategoryDir=no
NzbDirInterval=0
DupeCheck=no
DiskSpace=0
KeepHistory=30
OutputMode=log
WriteLog=append
DetailTarget=log
CrcCheck=yes
HealthCheck=delete
CONF
if [ $post = yes ]; then
    printf '%s\n' ParCheck=auto ParRepair=yes Unpack=yes UnpackCleanupDisk=yes UnrarCmd=unrar >> "$run/nzbget.conf"
else
    printf '%s\n' ParCheck=manual ParRepair=no Unpack=no >> "$run/nzbget.conf"
fi
chmod 600 "$run/nzbget.conf"

nzbget -c "$run/nzbget.conf" -s >"$run/console.log" 2>&1 &
pid=$!
stop_peer() {
    kill "$pid" 2>/dev/null || return 0
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
}
trap stop_peer EXIT

python3 - "$pid" "$control_port" "$control_pass" "$nzb" "$conns" <<'PY'
import base64, json, os, sys, time, urllib.request
pid, port, password, nzb, conns = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
url = 'http://127.0.0.1:%s/jsonrpc' % port
auth = 'Basic ' + base64.b64encode(('nzbget:' + password).encode()).decode()

def call(method, *params):
    body = json.dumps({'method': method, 'params': list(params)}).encode()
    req = urllib.request.Request(url, body, {'Authorization': auth, 'Content-Type': 'application/json'})
    with urllib.request.urlopen(req, timeout=30) as answer:
        return json.load(answer)['result']

def cpu_seconds():
    fields = open('/proc/%d/stat' % pid).read().rsplit(')', 1)[1].split()
    ticks = sum(int(fields[i]) for i in (11, 12, 13, 14))   # utime stime cutime cstime
    return ticks / os.sysconf('SC_CLK_TCK')

def peak_rss_kb():
    for line in open('/proc/%d/status' % pid):
        if line.startswith('VmHWM:'):
            return int(line.split()[1])
    return -1

deadline = time.monotonic() + 10
while True:
    try:
        call('version')
        break
    except Exception:
        if time.monotonic() > deadline:
            sys.exit('nzbget did not open its control port')
        time.sleep(0.05)

paths = ([os.path.join(nzb, n) for n in sorted(os.listdir(nzb)) if n.endswith('.nzb')]
         if os.path.isdir(nzb) else [nzb])
if not paths:
    sys.exit('no NZB in %s' % nzb)
nzbs = [(os.path.basename(p), base64.b64encode(open(p, 'rb').read()).decode()) for p in paths]
cpu0 = cpu_seconds()
t0 = time.monotonic()
ids = []
for name, data in nzbs:
    nzb_id = call('append', name, data, '', 0, False, False, '', 0, 'SCORE', [])
    if nzb_id <= 0:
        sys.exit('nzbget refused the NZB %s' % name)
    ids.append(nzb_id)
last, last_change = None, time.monotonic()
while True:
    history = {h.get('NZBID'): h for h in call('history', False)}
    done = [history[i] for i in ids if i in history]
    if len(done) == len(ids) and not call('listgroups', 0):
        break
    state = call('status')
    progress = (state.get('DownloadedSizeLo'), state.get('RemainingSizeLo'))
    if progress != last:
        last, last_change = progress, time.monotonic()
    elif time.monotonic() - last_change > 60:
        sys.exit('nzbget made no progress for 60 s')
    time.sleep(0.05)
wall = time.monotonic() - t0
cpu = cpu_seconds() - cpu0
rss = peak_rss_kb()
item = done[0]
folder = item.get('DestDir') or item.get('FinalDir') or ''
total = 0
for h in done:
    for root, _, files in os.walk(h.get('DestDir') or h.get('FinalDir') or ''):
        total += sum(os.path.getsize(os.path.join(root, f)) for f in files)
statuses = sorted(set(h.get('Status') for h in done))
try:
    call('shutdown')
except Exception:
    pass
print('nzbget conns=%s wall_s=%.3f cpu_s=%.3f peak_rss_kb=%d bytes=%d status=%s folder=%s dest=%s'
      % (conns, wall, cpu, rss, total, ','.join(statuses), folder, os.path.dirname(folder)))
PY
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
