"""(e) An eventsetting POST: a stored custom SMTP account replaced by
another one with a new login and password, posted from the page's own
origin. Recovery: a GET of the settings page. Later call: another POST
(the system's mail settings), a save that must clear whatever an
interrupted save left."""
import json
import os

from scenario import Scenario as Base, diff

SETTINGS_DIR = "/usr/vexa/etc/surveillance"
SETTINGS = SETTINGS_DIR + "/notification.json"
LOG = "/var/log/surveillance/event.log"
HOST = "nas.example:5000"
START = {"method": 2, "smtp_server": "smtp.example.com", "smtp_port": 587, "ssl": True, "email": "ops@example.com",
         "email2": "night@example.com", "auth": True, "send_test_mail": False, "user": "camera-ops",
         "password": "stored-pw"}
NEW_PASSWORD = "New-Secret-1"
CHANGE = ("mail_opt=2&smtp=mail.example.net&port=2525&pri_email=alerts%40example.net&sec_email="
          "&auth=on&user=new-user&pswd=" + NEW_PASSWORD)
LATER = "mail_opt=1"


def parsed(text):
    if text is None:
        return None
    try:
        return json.loads(text)
    except ValueError:
        return "unparsable"


class Scenario(Base):
    NAME = "eventsetting"

    def make(self, board):
        board.boardsim("create", board.root, "--network", "no")
        board.write(SETTINGS, json.dumps(START, indent=2) + "\n", mode=0o600)
        os.makedirs(board.path("/var/log/surveillance"), exist_ok=True)

    def cgi(self, board, method, body=""):
        cgi = os.path.join(self.sweep.build, "eventsetting", "eventsetting")
        env = ["REQUEST_METHOD=" + method, "REMOTE_USER=admin", "AUTH_TYPE=Basic", "HTTP_HOST=" + HOST,
               "SCRIPT_NAME=/webapi/eventsetting.cgi"]
        if method == "POST":
            env += ["HTTP_ORIGIN=http://" + HOST, "CONTENT_TYPE=application/x-www-form-urlencoded",
                    "CONTENT_LENGTH=%d" % len(body)]
        return board.run("/usr/bin/env", "-i", *env, cgi, stdin=body)

    def change(self, board):
        self.cgi(board, "POST", CHANGE)

    def settle(self, board):
        status, out, err = self.cgi(board, "GET")
        return [] if status == 0 and "Status: 200" in out else ["the GET after the cut failed: %d %s%s" % (
            status, out, err)]

    def snapshot(self, board):
        return {"settings": board.read(SETTINGS), "log": board.read(LOG, ""),
                "dir": sorted(os.listdir(board.path(SETTINGS_DIR)))}

    def check_settled(self, before, after, now):
        failures = []
        b, a, n = (parsed(s["settings"]) for s in (before, after, now))
        if n != b and n != a:
            failures.append("%s: neither the old nor the new settings:\n%s" % (
                SETTINGS, diff(SETTINGS, before["settings"], after["settings"], now["settings"])))
        for line in now["log"].splitlines():
            if line.count("\t") < 1:
                failures.append("%s: torn line %r" % (LOG, line))
        return failures

    def later(self, board):
        status, out, err = self.cgi(board, "POST", LATER)
        return [] if status == 0 and "Status: 200" in out else ["the later POST failed: %d %s%s" % (
            status, out, err)]

    def check_later(self, before, after, board):
        failures = []
        left = [n for n in sorted(os.listdir(board.path(SETTINGS_DIR))) if n != "notification.json"]
        for name in left:
            text = board.read(SETTINGS_DIR + "/" + name, "")
            failures.append("%s/%s left behind after a later save%s" % (
                SETTINGS_DIR, name, ", holding the SMTP password" if NEW_PASSWORD in text or "stored-pw" in text
                else ""))
        stored = parsed(board.read(SETTINGS))
        if not isinstance(stored, dict) or stored.get("method") != 1:
            failures.append("the later save is not stored: %r" % (stored,))
        return failures
