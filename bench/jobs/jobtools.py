#!/usr/bin/env python3
"""Helpers of the whole-job benchmark (bench/run-jobs.sh).

  jobtools.py split SOURCE OUTDIR PREFIX COUNT BYTES
      cuts COUNT files of BYTES bytes (PREFIX0001.bin, ...) out of SOURCE.
  jobtools.py segments NZB
      prints each segment's message id, one a line, in the NZB's order.
  jobtools.py drop NZB OUT FRACTION...
      writes NZB to OUT with the segments at the given fractions of the
      segment list pointing at message ids the server never had, so both
      downloaders meet missing articles while the posted ones stay whole.
  jobtools.py verify ROOT SUMS
      every file named in SUMS (sha256sum's format) is found once below ROOT,
      byte for byte; exits non-zero and says why otherwise.
  jobtools.py ours PROGRAM PROGDIR RUNTIME NZBS TIMEOUT IDLE [NZB...]
      starts the program offscreen with the NZBs on its command line and
      times it until its log shows NZBS NZBs successfully downloaded.
      Prints: wall_s cpu_s (children included) peak_rss_kb write_bytes
      (what the process sent to storage, from /proc/<pid>/io: written less
      what was deleted before write-back) and, with
      IDLE=1, idle_pct: its share of one core over 5 s, from 5 s after the
      job on. The environment is passed on (SSL_CERT_FILE for the test CA).
      With GW_BENCH_IDLE_THREADS set, each thread that ran in that window is
      listed on standard error with its time and its wake-ups.
  jobtools.py idle PROGRAM PROGDIR RUNTIME
      the program started with nothing to do: its peak resident memory 5 s
      after its single-instance socket is there (idle_rss_kb).
"""
import glob
import hashlib
import os
import re
import signal
import subprocess
import sys
import time

TICKS = os.sysconf('SC_CLK_TCK')
SUCCESS = re.compile(rb'NZB .* has been successfully downloaded in ')
FAILURE = re.compile(rb'NZB .* has been downloaded with error\(s\) in ')


def split(source, outdir, prefix, count, size):
    os.makedirs(outdir, exist_ok=True)
    with open(source, 'rb') as src:
        for i in range(1, int(count) + 1):
            data = src.read(int(size))
            if len(data) != int(size):
                sys.exit('%s is too short' % source)
            with open(os.path.join(outdir, '%s%04d.bin' % (prefix, i)), 'wb') as out:
                out.write(data)


def segments(nzb):
    text = open(nzb, 'rb').read().decode('latin-1')
    for m in re.finditer(r'<segment[^>]*>([^<]+)</segment>', text):
        print(m.group(1).strip())


def drop(nzb, out, *fractions):
    text = open(nzb, 'rb').read().decode('latin-1')
    spans = [m.span(1) for m in re.finditer(r'<segment[^>]*>([^<]+)</segment>', text)]
    if not spans:
        sys.exit('%s has no segments' % nzb)
    picked = sorted({min(len(spans) - 1, int(len(spans) * float(f))) for f in fractions}, reverse=True)
    for k in picked:
        a, b = spans[k]
        text = text[:a] + 'gone.' + text[a:b].strip() + text[b:]
    os.makedirs(os.path.dirname(out) or '.', exist_ok=True)
    with open(out, 'wb') as f:
        f.write(text.encode('latin-1'))


def verify(root, sums):
    found = {}
    for folder, _, files in os.walk(root):
        for f in files:
            found.setdefault(f, []).append(os.path.join(folder, f))
    bad = []
    for line in open(sums):
        digest, name = line.rstrip('\n').split(None, 1)
        name = name.lstrip('*')
        paths = found.get(name, [])
        if len(paths) != 1:
            bad.append('%s: %d copies below %s' % (name, len(paths), root))
            continue
        h = hashlib.sha256()
        with open(paths[0], 'rb') as f:
            for block in iter(lambda: f.read(1 << 20), b''):
                h.update(block)
        if h.hexdigest() != digest:
            bad.append('%s: different bytes' % paths[0])
    if bad:
        sys.exit('verify: ' + '; '.join(bad[:5]) + (' (%d in all)' % len(bad) if len(bad) > 5 else ''))


def proc_stat(pid):
    fields = open('/proc/%d/stat' % pid).read().rsplit(')', 1)[1].split()
    return sum(int(fields[i]) for i in (11, 12, 13, 14)) / TICKS


def proc_field(pid, name, key):
    for line in open('/proc/%d/%s' % (pid, name)):
        if line.startswith(key):
            return int(line.split()[1])
    return -1


def threads_on_cpu(pid):
    """Each thread's time on a CPU (ns) and its voluntary switches, by tid."""
    seen = {}
    for task in glob.glob('/proc/%d/task/*' % pid):
        try:
            ns = int(open(task + '/schedstat').read().split()[0])
            name = open(task + '/comm').read().strip()
            switches = proc_field(pid, 'task/%s/status' % os.path.basename(task), 'voluntary_ctxt_switches:')
        except (OSError, ValueError, IndexError):
            continue
        seen[os.path.basename(task)] = (name, ns, switches)
    return seen


def start(program, progdir, runtime, nzbs):
    env = dict(os.environ)
    env.update(GRAVELWICK_PROGRAM_DIR=progdir, XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM='offscreen')
    out = open(os.path.join(os.path.dirname(progdir), 'out.log'), 'ab')
    return subprocess.Popen([program] + nzbs, env=env, stdout=out, stderr=subprocess.STDOUT)


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(60)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(10)


class LogWatch:
    """Counts the end lines of the program's logs, reading only what was added."""

    def __init__(self, progdir):
        self.pattern = os.path.join(progdir, 'Gravelwick_Plus', 'Logs', '*.log')
        self.offsets = {}
        self.rest = {}
        self.ok = 0
        self.failed = []

    def poll(self):
        for path in glob.glob(self.pattern):
            try:
                with open(path, 'rb') as f:
                    f.seek(self.offsets.get(path, 0))
                    data = f.read()
            except OSError:
                continue
            self.offsets[path] = self.offsets.get(path, 0) + len(data)
            lines = (self.rest.get(path, b'') + data).split(b'\n')
            self.rest[path] = lines.pop()
            for line in lines:
                if SUCCESS.search(line):
                    self.ok += 1
                elif FAILURE.search(line):
                    self.failed.append(line.decode('utf-8', 'replace'))


def ours(program, progdir, runtime, count, timeout, idle, nzbs):
    count, timeout = int(count), float(timeout)
    t0 = time.monotonic()
    proc = start(program, progdir, runtime, nzbs)
    watch = LogWatch(progdir)
    try:
        while True:
            time.sleep(0.05)
            if proc.poll() is not None:
                sys.exit('the program ended early (%s)' % proc.returncode)
            # what the process has used so far, read before the last check
            cpu = proc_stat(proc.pid)
            rss = proc_field(proc.pid, 'status', 'VmHWM:')
            # what reached storage: files deleted before write-back (raw
            # articles) count as cancelled
            written = proc_field(proc.pid, 'io', 'write_bytes:') - proc_field(
                proc.pid, 'io', 'cancelled_write_bytes:')
            now = time.monotonic()
            watch.poll()
            if watch.failed:
                sys.exit('the program ended an NZB with errors: ' + watch.failed[0])
            if watch.ok >= count:
                break
            if now - t0 > timeout:
                sys.exit('the program did not finish within %.0f s (%d of %d NZBs)' % (timeout, watch.ok, count))
        idle_pct = -1.0
        if idle == '1':
            time.sleep(5)
            before, ta = threads_on_cpu(proc.pid), time.monotonic()
            time.sleep(5)
            after, tb = threads_on_cpu(proc.pid), time.monotonic()
            # Per thread: one that ends in the window must not take its
            # earlier time off the sum, and one born in it counts whole.
            used = 0
            for tid, (name, ns, sw) in sorted(after.items()):
                _, ns0, sw0 = before.get(tid, (name, 0, 0))
                used += ns - ns0
                if os.environ.get('GW_BENCH_IDLE_THREADS') and (ns != ns0 or sw != sw0):
                    # Which threads used the idle window, and how often they woke.
                    print('idle thread %s %-16s %8.3f ms %5d wake-ups'
                          % (tid, name, (ns - ns0) / 1e6, sw - sw0), file=sys.stderr)
            gone = len(set(before) - set(after))
            if gone and os.environ.get('GW_BENCH_IDLE_THREADS'):
                print('idle window: %d threads ended (their last moments not counted)' % gone,
                      file=sys.stderr)
            idle_pct = 100.0 * used / 1e9 / (tb - ta)
    finally:
        if proc.poll() is None:
            stop(proc)
    print('wall_s=%.3f cpu_s=%.3f peak_rss_kb=%d write_bytes=%d idle_pct=%.3f'
          % (now - t0, cpu, rss, written, idle_pct))


def idle(program, progdir, runtime):
    proc = start(program, progdir, runtime, [])
    try:
        deadline = time.monotonic() + 60
        while not glob.glob(os.path.join(runtime, '*')) or not os.path.exists(
                os.path.join(progdir, 'Gravelwick_Plus', 'Logs')):
            if proc.poll() is not None:
                sys.exit('the program ended early (%s)' % proc.returncode)
            if time.monotonic() > deadline:
                sys.exit('the program did not start')
            time.sleep(0.1)
        time.sleep(5)
        print('idle_rss_kb=%d' % proc_field(proc.pid, 'status', 'VmHWM:'))
    finally:
        stop(proc)


def main():
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == 'split':
        split(*args)
    elif cmd == 'segments':
        segments(*args)
    elif cmd == 'drop':
        drop(*args)
    elif cmd == 'verify':
        verify(*args)
    elif cmd == 'ours':
        ours(*args[:6], args[6:])
    elif cmd == 'idle':
        idle(*args)
    else:
        sys.exit('unknown command %s' % cmd)


if __name__ == '__main__':
    main()
