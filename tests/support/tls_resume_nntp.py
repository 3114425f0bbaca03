#!/usr/bin/env python3
"""A small NNTP server over TLS on loopback whose connections share one TLS
context, so a client may resume a session it was given by an earlier
connection (Qt's server sockets each make their own context and never do).

    tls_resume_nntp.py CERT KEY

Prints "PORT n" once listening, then for each finished handshake a line
"HANDSHAKE resumed=0|1 sni=NAME" on stdout. Answers HELP, BODY <id> (every
article has the body "body of <id>") and QUIT. Ends when stdin closes.
"""
import socket
import ssl
import sys
import threading

cert, key = sys.argv[1], sys.argv[2]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
names = {}


def note_name(sock, name, ctx):
    names[id(sock)] = name or "-"


context.sni_callback = note_name
out_lock = threading.Lock()


def say(line):
    with out_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def serve(raw):
    raw.settimeout(10)
    try:
        conn = context.wrap_socket(raw, server_side=True)
    except (ssl.SSLError, OSError):
        raw.close()
        return
    say("HANDSHAKE resumed=%d sni=%s" % (1 if conn.session_reused else 0, names.pop(id(conn), "-")))
    try:
        conn.sendall(b"200 test server ready\r\n")
        data = b""
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                break
            data += chunk
            while b"\r\n" in data:
                line, data = data.split(b"\r\n", 1)
                words = line.split(b" ")
                verb = words[0].upper()
                if verb == b"HELP":
                    conn.sendall(b"100 help follows\r\nBODY\r\n.\r\n")
                elif verb == b"BODY" and len(words) == 2:
                    conn.sendall(b"222 0 " + words[1] + b"\r\nbody of " + words[1] + b"\r\n.\r\n")
                elif verb == b"QUIT":
                    conn.sendall(b"205 bye\r\n")
                    return
                else:
                    conn.sendall(b"500 what?\r\n")
    except (ssl.SSLError, OSError):
        pass
    finally:
        conn.close()


def accept(listener):
    while True:
        try:
            raw, _ = listener.accept()
        except OSError:
            return
        threading.Thread(target=serve, args=(raw,), daemon=True).start()


listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.bind(("127.0.0.1", 0))
listener.listen(16)
say("PORT %d" % listener.getsockname()[1])
threading.Thread(target=accept, args=(listener,), daemon=True).start()
sys.stdin.read()
