#!/usr/bin/python3
"""A real SMTP server (aiosmtpd) on loopback for the mail tests.

  smtp_server.py MODE LOGFILE [CERT KEY] [USER PASSWORD]

MODE: plain, starttls (offers STARTTLS and requires it) or tls (TLS from
the first byte). Prints "READY <port>" once it accepts connections and runs
until its standard input closes. LOGFILE gets one JSON object a line: the
command lines the client sent, the credentials of AUTH, and each message
(envelope, raw content in base64, and the decoded body text).
"""
import base64
import email
import email.policy
import json
import logging
import socket
import ssl
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

mode, log_path = sys.argv[1], sys.argv[2]
rest = sys.argv[3:]
cert = key = None
if mode in ("starttls", "tls"):
    cert, key, rest = rest[0], rest[1], rest[2:]
user = rest[0] if len(rest) > 0 else None
password = rest[1] if len(rest) > 1 else None

out = open(log_path, "a", encoding="utf-8")


def record(obj):
    out.write(json.dumps(obj) + "\n")
    out.flush()


class CommandLog(logging.Handler):
    def emit(self, rec):
        # aiosmtpd logs every command line it reads as "%r >> %r".
        if rec.msg == "%r >> %r" and len(rec.args) == 2:
            line = rec.args[1]
            record({"cmd": line.decode("utf-8", "replace") if isinstance(line, bytes) else str(line)})


mail_log = logging.getLogger("mail.log")
mail_log.setLevel(logging.INFO)
mail_log.addHandler(CommandLog())
mail_log.propagate = False


class Handler:
    async def handle_DATA(self, server, session, envelope):
        # "text" is the body as a mail reader shows it, transfer encoding
        # and charset undone by Python's own mail parser.
        parsed = email.message_from_bytes(envelope.original_content, policy=email.policy.default)
        record({"from": envelope.mail_from, "to": envelope.rcpt_tos,
                "data": base64.b64encode(envelope.original_content).decode("ascii"),
                "subject": str(parsed["subject"]),
                "toHeader": [a.addr_spec for a in parsed["to"].addresses] if parsed["to"] else [],
                "text": parsed.get_content()})
        return "250 Message accepted for delivery"


def authenticator(server, session, envelope, mechanism, auth_data):
    if isinstance(auth_data, LoginPassword):
        got_user = auth_data.login.decode("utf-8")
        got_password = auth_data.password.decode("utf-8")
        record({"auth": mechanism, "user": got_user, "password": got_password})
        return AuthResult(success=(got_user == user and got_password == password))
    return AuthResult(success=False)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


kwargs = {}
if user is not None:
    # TLS from the first byte is not STARTTLS to aiosmtpd: it counts as plain.
    kwargs.update(authenticator=authenticator, auth_require_tls=(mode == "starttls"))
if mode == "starttls":
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(cert, key)
    kwargs.update(tls_context=ctx, require_starttls=True)
elif mode == "tls":
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(cert, key)
    kwargs.update(ssl_context=ctx)

port = free_port()
controller = Controller(Handler(), hostname="127.0.0.1", port=port, **kwargs)
controller.start()
print("READY %d" % port, flush=True)
try:
    sys.stdin.read()
finally:
    controller.stop()
