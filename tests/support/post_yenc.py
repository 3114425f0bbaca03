#!/usr/bin/env python3
"""Posts files as multi-part yEnc articles to a news server and writes the NZB.

usage: post_yenc.py --port P --nzb OUT.nzb [--host 127.0.0.1] [--group G]
                    [--conns N] [--article-size BYTES] [--line 128]
                    [--user U --password P] FILE...

Each file becomes articles of --article-size bytes (the last one shorter),
each with =ybegin part= total=, =ypart begin= end= and =yend size= part=
pcrc32= (plus crc32= of the whole file on the last part). The articles are
posted with POST over N connections, one worker process each, so a large
payload is encoded on several cores. Lines never start with a dot (it is
escaped), so the bodies need no dot-stuffing. Prints one summary line; exits
non-zero when any article was refused.
"""
import argparse
import html
import multiprocessing
import os
import socket
import sys
import time
import uuid
import zlib

SHIFT = bytes((i + 42) % 256 for i in range(256))
DOMAIN = 'gravelwick.test'


def yenc_encode(data, line):
    """yEnc body lines joined with CR LF (no trailing line end)."""
    enc = data.translate(SHIFT)
    # '=' first, so the escapes added afterwards are not escaped again.
    enc = enc.replace(b'=', b'=}').replace(b'\0', b'=@').replace(b'\n', b'=J').replace(b'\r', b'=M')
    out = []
    i = 0
    n = len(enc)
    while i < n:
        j = i + line
        # every '=' starts an escape: never cut a line between the two bytes
        if j < n and enc[j - 1] == 0x3D:
            j += 1
        out.append(enc[i:j])
        i = j
    body = b'\r\n'.join(out)
    # A leading dot would need dot-stuffing; escape it instead.
    body = body.replace(b'\r\n.', b'\r\n=n')
    if body.startswith(b'.'):
        body = b'=n' + body[1:]
    return body


class Poster:
    def __init__(self, host, port, user, password, timeout=60):
        self.sock = socket.create_connection((host, port), timeout)
        self.reader = self.sock.makefile('rb')
        greeting = self.reader.readline()
        if not greeting.startswith((b'200', b'201')):
            raise RuntimeError('greeting: %r' % greeting)
        if user is not None:
            self.command(b'AUTHINFO USER ' + user.encode(), (b'281', b'381'))
            if self.last.startswith(b'381'):
                self.command(b'AUTHINFO PASS ' + (password or '').encode(), (b'281',))

    def command(self, line, ok):
        self.sock.sendall(line + b'\r\n')
        self.last = self.reader.readline()
        if not self.last.startswith(ok):
            raise RuntimeError('%s: %r' % (line.split(b' ')[0].decode(), self.last))
        return self.last

    def post(self, article):
        self.command(b'POST', (b'340',))
        self.sock.sendall(article + b'\r\n.\r\n')
        self.last = self.reader.readline()
        if not self.last.startswith(b'240'):
            raise RuntimeError('POST refused: %r' % self.last)

    def close(self):
        try:
            self.sock.sendall(b'QUIT\r\n')
            self.reader.readline()
        except OSError:
            pass
        self.sock.close()


_worker = {}


def worker_init(opts):
    _worker['opts'] = opts
    _worker['poster'] = None


def post_part(job):
    """Encodes and posts one part; returns (file index, part, bytes, message id)."""
    opts = _worker['opts']
    if _worker['poster'] is None:
        _worker['poster'] = Poster(opts['host'], opts['port'], opts['user'], opts['password'])
    fi, path, name, size, part, parts, offset, length, filecrc, total_files = job
    with open(path, 'rb') as f:
        f.seek(offset)
        data = f.read(length)
    if len(data) != length:
        raise RuntimeError('%s: short read at %d' % (path, offset))
    mid = '%s@%s' % (uuid.uuid4().hex, DOMAIN)
    subject = '[%d/%d] - "%s" yEnc (%d/%d)' % (fi + 1, total_files, name, part, parts)
    head = ('From: Gravelwick Tests <tests@%s>\r\nNewsgroups: %s\r\nSubject: %s\r\nMessage-ID: <%s>\r\n\r\n'
            % (DOMAIN, opts['group'], subject, mid)).encode()
    trailer = b'=yend size=%d part=%d pcrc32=%08x' % (length, part, zlib.crc32(data))
    if part == parts:
        trailer += b' crc32=%08x' % filecrc
    body = (b'=ybegin part=%d total=%d line=%d size=%d name=%s\r\n=ypart begin=%d end=%d\r\n'
            % (part, parts, opts['line'], size, name.encode(), offset + 1, offset + length))
    body += yenc_encode(data, opts['line']) + b'\r\n' + trailer
    last = None
    for attempt in range(3):
        try:
            _worker['poster'].post(head + body)
            break
        except (OSError, RuntimeError) as e:
            last = e
            try:
                _worker['poster'].close()
            except OSError:
                pass
            _worker['poster'] = Poster(opts['host'], opts['port'], opts['user'], opts['password'])
    else:
        raise RuntimeError('%s part %d: %s' % (name, part, last))
    return fi, part, len(body) + 2, mid


def file_crc(path):
    crc = 0
    with open(path, 'rb') as f:
        for block in iter(lambda: f.read(1 << 22), b''):
            crc = zlib.crc32(block, crc)
    return crc


def write_nzb(path, group, files, segments, date):
    tmp = path + '.part'
    with open(tmp, 'w', encoding='utf-8') as out:
        out.write('<?xml version="1.0" encoding="utf-8"?>\n'
                  '<!DOCTYPE nzb PUBLIC "-//newzBin//DTD NZB 1.1//EN" "http://www.newzbin.com/DTD/nzb/nzb-1.1.dtd">\n'
                  '<nzb xmlns="http://www.newzbin.com/DTD/2003/nzb">\n')
        for fi, (name, parts) in enumerate(files):
            subject = '[%d/%d] - "%s" yEnc (1/%d)' % (fi + 1, len(files), name, parts)
            out.write('<file poster="Gravelwick Tests &lt;tests@%s&gt;" date="%d" subject="%s">\n'
                      '<groups><group>%s</group></groups>\n<segments>\n'
                      % (DOMAIN, date, html.escape(subject), html.escape(group)))
            for part in range(1, parts + 1):
                size, mid = segments[(fi, part)]
                out.write('<segment bytes="%d" number="%d">%s</segment>\n' % (size, part, html.escape(mid)))
            out.write('</segments>\n</file>\n')
        out.write('</nzb>\n')
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser(description='yEnc poster for the tests and benchmarks')
    ap.add_argument('--host', default='127.0.0.1')
    ap.add_argument('--port', type=int, required=True)
    ap.add_argument('--group', default='alt.binaries.test')
    ap.add_argument('--nzb', required=True)
    ap.add_argument('--conns', type=int, default=8)
    ap.add_argument('--article-size', type=int, default=716800)
    ap.add_argument('--line', type=int, default=128)
    ap.add_argument('--user')
    ap.add_argument('--password')
    ap.add_argument('files', nargs='+')
    a = ap.parse_args()
    if a.article_size < 1 or a.line < 2 or a.conns < 1:
        ap.error('sizes and counts must be positive')

    jobs = []
    files = []
    total = 0
    for fi, path in enumerate(a.files):
        size = os.path.getsize(path)
        name = os.path.basename(path)
        parts = max(1, -(-size // a.article_size))
        files.append((name, parts))
        crc = file_crc(path)
        total += size
        for p in range(parts):
            off = p * a.article_size
            jobs.append((fi, path, name, size, p + 1, parts, off, min(a.article_size, size - off), crc, len(a.files)))

    opts = {'host': a.host, 'port': a.port, 'user': a.user, 'password': a.password, 'group': a.group,
            'line': a.line}
    start = time.time()
    segments = {}
    ctx = multiprocessing.get_context('fork')
    with ctx.Pool(min(a.conns, len(jobs)), initializer=worker_init, initargs=(opts,)) as pool:
        try:
            for fi, part, size, mid in pool.imap_unordered(post_part, jobs, chunksize=4):
                segments[(fi, part)] = (size, mid)
        except Exception as e:  # the worker's error, re-raised here
            sys.exit('post_yenc: %s' % e)
    write_nzb(a.nzb, a.group, files, segments, int(time.time()))
    took = max(time.time() - start, 1e-6)
    print('posted %d articles, %d bytes in %.2f s (%.1f MB/s)' % (len(jobs), total, took, total / 1e6 / took))


if __name__ == '__main__':
    main()
