# A real SMTP server for the scenarios: Debian's aiosmtpd on the board's
# loopback, STARTTLS required before the login, one login accepted.
#   peer_smtp_server.py PORT USER PASSWORD CERT KEY RECORD
# Appends one JSON object a line to RECORD: each login tried ("kind":
# "auth", the login, whether it was accepted, whether TLS was on) and each
# mail received ("kind": "mail", sender, recipients, text).
import json
import signal
import ssl
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

port, user, password, cert, key, record = sys.argv[1:7]


def note(entry):
    with open(record, "a", encoding="utf-8") as out:
        out.write(json.dumps(entry) + "\n")


def authenticator(server, session, envelope, mechanism, auth_data):
    if not isinstance(auth_data, LoginPassword):
        return AuthResult(success=False, handled=False)
    login = auth_data.login.decode("utf-8", "replace")
    accepted = login == user and auth_data.password == password.encode("utf-8")
    note({"kind": "auth", "login": login, "accepted": accepted, "tls": session.ssl is not None})
    return AuthResult(success=accepted)


class Handler:
    async def handle_DATA(self, server, session, envelope):
        note({"kind": "mail", "from": envelope.mail_from, "rcpt": envelope.rcpt_tos,
              "data": envelope.content.decode("utf-8", "replace")})
        return "250 OK"


context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
context.load_cert_chain(cert, key)
controller = Controller(Handler(), hostname="127.0.0.1", port=int(port), tls_context=context,
                        require_starttls=True, authenticator=authenticator, auth_required=True,
                        auth_require_tls=True)
controller.start()
print("listening on 127.0.0.1:%s" % port, flush=True)
signal.sigwait({signal.SIGTERM, signal.SIGINT})
controller.stop()
