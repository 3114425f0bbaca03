#!/usr/bin/env python3
"""Loopback HTTP(S) server of RSS fixtures for the feed polling tests.

  rss_feed_server.py [CERT KEY [UNTRUSTED_CERT UNTRUSTED_KEY]]

Prints "PORTS <http> <https> <untrusted-https>" (0 for a port not started)
once every server listens, then serves until stdin closes. Every request is
logged to stderr as "GET <path>".
"""
import http.server
import os
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse
import zlib

RSS_HEAD = b'<?xml version="1.0" encoding="UTF-8"?>\n<rss version="2.0"><channel><title>Loopback Feed</title>\n'


def item(n, prefix="Item"):
    return ('<item><title>%s %d</title><link>http://127.0.0.1/%d</link>'
            '<description>Description of %s %d</description><guid>guid-%s-%d</guid>'
            '<pubDate>Sun, 13 Dec 2026 10:%02d:00 GMT</pubDate></item>\n'
            % (prefix, n, n, prefix, n, prefix, n, n % 60)).encode()


def feed(count, prefix="Item"):
    return RSS_HEAD + b"".join(item(i, prefix) for i in range(count)) + b"</channel></rss>\n"


FIXTURES = {
    "/feed.xml": ("application/rss+xml", feed(3)),
    "/noguid.xml": ("application/rss+xml", RSS_HEAD +
                    b"<item><title>Bare item</title><link>http://127.0.0.1/bare</link></item>\n"
                    b"<item><link>http://127.0.0.1/untitled</link></item>\n</channel></rss>\n"),
    "/latin1.xml": ("application/rss+xml",
                    b'<?xml version="1.0" encoding="ISO-8859-1"?>\n<rss version="2.0"><channel>'
                    b"<title>Caf\xe9 feed</title><item><title>Caf\xe9 cr\xe8me</title>"
                    b"<guid>l1</guid></item></channel></rss>\n"),
    # Documents that name no encoding of their own, served with a charset.
    "/latin1-header.xml": ("application/rss+xml; charset=ISO-8859-1",
                           b'<?xml version="1.0"?>\n<rss version="2.0"><channel><title>Caf\xe9 header</title>'
                           b"<item><title>Cr\xe8me br\xfbl\xe9e</title><guid>h1</guid></item></channel></rss>\n"),
    "/cp1252-header.xml": ('text/xml; charset="windows-1252"',
                           b'<rss version="2.0"><channel><title>Prices</title>'
                           b"<item><title>\x80 5</title><guid>w1</guid></item></channel></rss>\n"),
    "/utf8-named-latin1.xml": ("application/rss+xml; charset=ISO-8859-1",
                               b'<?xml version="1.0"?>\n<rss version="2.0"><channel><title>Caf\xc3\xa9 utf</title>'
                               b"<item><title>Cr\xc3\xa8me</title><guid>u1</guid></item></channel></rss>\n"),
    "/page.html": ("text/html", b"<!DOCTYPE html>\n<html><head><title>Not a feed</title></head>"
                                b"<body><p>Hello<br></p></body></html>\n"),
    "/malformed.xml": ("application/rss+xml", RSS_HEAD +
                       b"<item><title>Good</title><guid>m1</guid></item>\n<item><title>Bad</tittle></item>\n"
                       b"</channel></rss>\n"),
    "/truncated.xml": ("application/rss+xml", RSS_HEAD +
                       b"<item><title>Whole one</title><guid>t1</guid></item>\n"
                       b"<item><title>Whole two</title><guid>t2</guid></item>\n<item><title>Cut"),
    "/atom.xml": ("application/atom+xml",
                  b'<?xml version="1.0" encoding="utf-8"?>\n<feed xmlns="http://www.w3.org/2005/Atom">'
                  b"<title>Atom <b>feed</b></title><entry><title>Entry</title></entry></feed>\n"),
    "/empty": ("application/rss+xml", b""),
    "/longtitle.xml": ("application/rss+xml",
                       b'<?xml version="1.0" encoding="UTF-8"?>\n<rss version="2.0"><channel><title>' +
                       b"Long " * 60000 + b"</title><item><title>Only</title><guid>o1</guid></item>"
                       b"</channel></rss>\n"),
    # Nested far deeper than any feed: the document reader that takes the
    # channel's title recursed until the stack ran out.
    "/deep.xml": ("application/rss+xml", RSS_HEAD.replace(b"Loopback Feed", b"Deep Feed") +
                  b"<item><title>Kept</title><guid>d1</guid></item>" + b"<x>" * 100000 +
                  b"</x>" * 100000 + b"</channel></rss>\n"),
}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def send(self, code, body=b"", ctype="text/plain", headers=()):
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def redirect(self, location):
        self.send(302, b"moved", headers=[("Location", location)])

    def do_GET(self):
        sys.stderr.write("GET %s\n" % self.path)
        sys.stderr.flush()
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        path = url.path
        base = "%s://%s" % ("https" if isinstance(self.connection, ssl.SSLSocket) else "http",
                            self.headers.get("Host"))
        if path in FIXTURES:
            ctype, body = FIXTURES[path]
            self.send(200, body, ctype)
        elif path.startswith("/redir/"):
            left = int(path.split("/")[2])
            if left == 0:
                self.send(200, feed(3, "Redirected"), "application/rss+xml")
            else:
                self.redirect("%s/redir/%d" % (base, left - 1))
        elif path == "/self":
            self.redirect(base + self.path)
        elif path == "/relative":
            # A bare path: the client keeps the feed's own query.
            self.redirect("/echo")
        elif path == "/relativequery":
            # A path with a query of its own: the client asks for that query.
            self.redirect("/echo?key=2")
        elif path == "/echo":
            self.send(200, RSS_HEAD + item(0, "Query " + url.query) + b"</channel></rss>\n",
                      "application/rss+xml")
        elif path == "/tofile":
            self.redirect("file:///etc/passwd")
        elif path == "/items":
            # hold=FILE: answered once FILE exists (at most 20 s), so a test
            # can act while the request is out.
            hold = query.get("hold", [None])[0]
            until = time.monotonic() + 20
            while hold and not os.path.exists(hold) and time.monotonic() < until:
                time.sleep(0.02)
            count = int(query.get("n", ["10"])[0])
            prefix = query.get("prefix", ["Item"])[0]
            self.send(200, feed(count, prefix), "application/rss+xml")
        elif path == "/big":
            size = int(query.get("bytes", ["1000"])[0])
            self.send(200, RSS_HEAD + b"<!--" + b"x" * size + b"-->" + item(1) + b"</channel></rss>\n",
                      "application/rss+xml")
        elif path == "/gzipbomb":
            # mb megabytes of feed in a gzip body of about a thousandth of
            # that, sent whatever the client accepts.
            mb = int(query.get("mb", ["100"])[0])
            packer = zlib.compressobj(9, zlib.DEFLATED, 31)
            chunk = b"x" * (1024 * 1024)
            body = packer.compress(RSS_HEAD + item(0) + b"<!--")
            for _ in range(mb):
                body += packer.compress(chunk)
            body += packer.compress(b"-->" + item(1) + b"</channel></rss>\n") + packer.flush()
            self.send(200, body, "application/rss+xml", headers=[("Content-Encoding", "gzip")])
        elif path == "/trickle":
            # A byte now and then: never silent long enough for a transfer
            # time-out, never done; the client must end it.
            every = int(query.get("every", ["200"])[0]) / 1000.0
            until = time.monotonic() + int(query.get("seconds", ["30"])[0])
            self.send_response(200)
            self.send_header("Content-Type", "application/rss+xml")
            self.send_header("Content-Length", "1000000")
            self.end_headers()
            try:
                self.wfile.write(RSS_HEAD + item(0) + b"<!--")
                self.wfile.flush()
                while time.monotonic() < until:
                    time.sleep(every)
                    self.wfile.write(b"x")
                    self.wfile.flush()
            except OSError:
                pass
            self.close_connection = True
        elif path == "/stall":
            # Half a feed, then silence.
            self.send_response(200)
            self.send_header("Content-Type", "application/rss+xml")
            self.send_header("Content-Length", "100000")
            self.end_headers()
            try:
                self.wfile.write(RSS_HEAD + item(0))
                self.wfile.flush()
                time.sleep(int(query.get("seconds", ["30"])[0]))
            except OSError:
                pass
            self.close_connection = True
        elif path == "/404":
            self.send(404, b"not here")
        elif path == "/500":
            self.send(500, b"broken")
        else:
            self.send(404, b"unknown")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def serve(cert=None, key=None):
    server = Server(("127.0.0.1", 0), Handler)
    if cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def main():
    args = sys.argv[1:]
    ports = [serve(), 0, 0]
    if len(args) >= 2:
        ports[1] = serve(args[0], args[1])
    if len(args) >= 4:
        ports[2] = serve(args[2], args[3])
    print("PORTS %d %d %d" % tuple(ports), flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
