"""The account files of a board, read independently of the library.

view(board) turns the flat files into facts about identities: users by
uid, groups by gid, so that a rename changes a name but no fact. Names in
lists (share lists, group members, the FTP chroot list, the rsync users)
are resolved through the board's own passwd and group files of that
moment, case-insensitively: a list that still names a user's old name
after passwd took the new one no longer lists that user. Every fact of
the board after recovery must be the fact before the change or the fact
of the reference run after it (compare()).
"""
import re

from scenario import diff, file_is_old_or_new

PASSWD = "/etc/passwd"
SHADOW = "/etc/shadow"
MISC = "/etc/vexauser.conf"
SMBPASSWD = "/usr/vexa/etc/private/smbpasswd"
GROUP = "/etc/group"
GROUP_DESC = "/etc/group_desc"
SMB_CONF = "/usr/vexa/etc/smb.conf"
CHROOT = "/usr/vexa/etc/ftpchroot.conf"
AFPD = "/usr/vexa/etc/afpd.conf"
RSYNCD_CONF = "/etc/rsyncd.conf"
RSYNCD_SECRETS = "/etc/rsyncd.secrets"
HOMES = "/volume1/homes"

FLAT_FILES = [PASSWD, SHADOW, MISC, SMBPASSWD, GROUP, GROUP_DESC, SMB_CONF, CHROOT, AFPD, RSYNCD_CONF,
              RSYNCD_SECRETS]
# Fields of each line of the colon files (comment lines aside).
FIELDS = {PASSWD: 7, SHADOW: 9, MISC: 3, SMBPASSWD: 7, GROUP: 4}

# Parts of a line that differ from run to run: the Samba last-change time,
# shadow's day of the last change, and the random salt (so the whole hash)
# of a password that the library hashed during the run.
MASKS = {SMBPASSWD: (re.compile(r"LCT-[0-9A-Fa-f]+"), "LCT-*")}
MADE_HASH = re.compile(r"^\$1\$[^$]{2}\$[./0-9A-Za-z]{22}$")


def made(crypt):
    return "$1$(made in the run)" if MADE_HASH.match(crypt) else crypt


def masked(path, text):
    if text is None:
        return None
    if path in MASKS:
        pattern, by = MASKS[path]
        text = pattern.sub(by, text)
    if path == SHADOW:
        text = "\n".join(":".join([f[0], made(f[1]), "*"] + f[3:]) if len(f) == 9 else l
                         for l in text.split("\n") for f in [l.split(":")])
    return text


def records(text, fields):
    """The lines of a colon file split into fields; torn lines apart."""
    good, torn = [], []
    for line in (text or "").splitlines():
        if not line or line.startswith("#"):
            continue
        parts = line.split(":")
        (good if len(parts) == fields else torn).append(parts if len(parts) == fields else line)
    return good, torn


def smb_sections(text):
    sections, name = {}, None
    for line in (text or "").splitlines():
        s = line.strip()
        if s.startswith("[") and s.endswith("]"):
            name = s[1:-1]
            sections[name] = {}
        elif name is not None and "=" in s:
            key, value = s.split("=", 1)
            sections[name][key.strip().lower()] = value.strip()
    return sections


def view(board):
    """The facts of the board's account files, and its flat files (masked)."""
    facts, problems = {}, []
    texts = {p: board.read(p) for p in FLAT_FILES}
    for p in FLAT_FILES:
        facts[("file", p)] = masked(p, texts[p])
    users, torn = records(texts[PASSWD], 7)
    problems += ["%s: torn line %r" % (PASSWD, t) for t in torn]
    uid_of = {}
    for u in users:
        uid_of[u[0].lower()] = int(u[2])
        facts[("user", int(u[2]))] = u[0]
        facts[("passwd", int(u[2]))] = ":".join(u[1:2] + u[3:5] + u[6:])
    groups, torn = records(texts[GROUP], 4)
    problems += ["%s: torn line %r" % (GROUP, t) for t in torn]
    gid_of = {g[0].lower(): int(g[2]) for g in groups}

    def who(name):
        name = name.strip()
        if name.startswith("@"):
            gid = gid_of.get(name[1:].lower())
            return ("g", gid) if gid is not None else ("?", name.lower())
        uid = uid_of.get(name.lower())
        return ("u", uid) if uid is not None else ("?", name.lower())

    def ids(names):
        return frozenset(who(n) for n in names if n.strip() and n.strip().lower() != "nobody")

    for g in groups:
        facts[("group", int(g[2]))] = g[0]
        facts[("members", int(g[2]))] = ids(g[3].split(","))
    for path, fields, key, pick in ((SHADOW, 9, "shadow", lambda r: made(r[1])),
                                    (SMBPASSWD, 7, "smbpasswd", lambda r: (r[2], r[3])),
                                    (MISC, 3, "misc", lambda r: (r[1], r[2]))):
        rows, torn = records(texts[path], fields)
        problems += ["%s: torn line %r" % (path, t) for t in torn]
        for r in rows:
            facts[(key, who(r[0]))] = pick(r)
    for share, keys in smb_sections(texts[SMB_CONF]).items():
        if share.lower() in ("global",):
            continue
        for key in ("invalid users", "valid users", "write list", "read list"):
            if key in keys:
                facts[("share", share, key)] = ids(keys[key].split(","))
    if texts[CHROOT] is not None:
        facts[("chroot",)] = ids(l for l in texts[CHROOT].splitlines() if not l.startswith("#"))
    for line in (texts[RSYNCD_CONF] or "").splitlines():
        if line.strip().startswith("auth users"):
            facts[("rsync users",)] = ids(line.split("=", 1)[1].split(","))
    for line in (texts[RSYNCD_SECRETS] or "").splitlines():
        if ":" in line:
            facts[("rsync secret", who(line.split(":", 1)[0]))] = line.split(":", 1)[1]
    facts[("afpd",)] = texts[AFPD]
    import os
    homes = board.path(HOMES)
    if os.path.isdir(homes):
        for name in sorted(os.listdir(homes)):
            notes = board.read(HOMES + "/" + name + "/notes")
            facts[("home", who(name))] = notes
    facts[("problems",)] = tuple(problems)
    return facts


def known(before, after):
    """The identities that the before and after states know."""
    ids = set()
    for facts in (before, after):
        for key in facts:
            if key[0] in ("user", "passwd"):
                ids.add(("u", key[1]))
            elif key[0] in ("group", "members"):
                ids.add(("g", key[1]))
    return ids


def restrict(value, ids):
    if isinstance(value, frozenset):
        return frozenset(i for i in value if i in ids or i[0] == "?")
    return value


def compare(before, after, now, skip_files=True):
    """Every fact of NOW is the fact BEFORE or the fact AFTER."""
    failures = list("torn: " + p for p in now.get(("problems",), ()))
    ids = known(before, after)
    for key in sorted(set(before) | set(after), key=repr):
        if key[0] == "problems" or (skip_files and key[0] == "file"):
            continue
        if len(key) > 1 and isinstance(key[1], tuple) and key[1][0] == "?":
            continue  # an unresolved name before or after: not an identity
        if len(key) == 2 and key[0] in ("shadow", "smbpasswd", "misc", "rsync secret", "home") and \
                key[1] not in ids:
            continue
        b, a, n = (restrict(f.get(key), ids) for f in (before, after, now))
        if n != b and n != a:
            failures.append("%s: now %s; before %s; after %s" % (describe(key, before, after), show(n, now),
                                                                   show(b, before), show(a, after)))
    return failures


def name_of(ident, facts):
    kind, number = ident
    if kind == "u":
        return facts.get(("user", number), "uid %s" % number)
    if kind == "g":
        return "@" + str(facts.get(("group", number), "gid %s" % number))
    return "%s (no such account)" % number


def show(value, facts):
    if value is None:
        return "none"
    if isinstance(value, frozenset):
        return "{" + ", ".join(sorted(name_of(i, facts) for i in value)) + "}"
    return repr(value)


def describe(key, before, after):
    kind = key[0]
    if kind in ("user", "passwd"):
        return "%s of uid %d (%s/%s)" % ("name" if kind == "user" else "passwd line", key[1],
                                         before.get(("user", key[1])), after.get(("user", key[1])))
    if kind in ("group", "members"):
        return "%s of gid %d (%s/%s)" % ("name" if kind == "group" else "members", key[1],
                                         before.get(("group", key[1])), after.get(("group", key[1])))
    if kind in ("shadow", "smbpasswd", "misc", "rsync secret", "home"):
        return "%s of %s" % (kind, name_of(key[1], after) if key[1][0] != "?" else key[1][1])
    if kind == "share":
        return "share [%s] %s" % (key[1], key[2])
    return " ".join(str(k) for k in key)


def files_old_or_new(before, after, now):
    """Each flat file whole: the old one or the new one."""
    failures = list("torn: " + p for p in now.get(("problems",), ()))
    for path in FLAT_FILES:
        failures += file_is_old_or_new(path, before.get(("file", path)), after.get(("file", path)),
                                       now.get(("file", path)))
    return failures


def lookups(board, before, after):
    """The library reads every account of before and after, under the name
    the board's passwd now gives it."""
    now = view(board)
    names = []
    for key in set(before) | set(after):
        if key[0] == "user" and now.get(key) is not None:
            names.append(now[key])
        elif key[0] == "user":
            pass  # missing from passwd: compare() says so
    status, out, err = board.run(board.sweep.accountset, "-q", *sorted(set(names)))
    if status == 0:
        return []
    return ["the library does not read: " + ", ".join(l.split()[0] for l in out.splitlines() if l.endswith(" missing"))
            + ("" if out else " (" + err.strip() + ")")]
