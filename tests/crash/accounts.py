"""(a) One VEXAUserSetList call: the user "rsync" renamed to "alicia", who
is in the deny, read-write and read-only lists of the share "data", in the
user group "staff" and the system group "wheel", has a home folder, is an
rsync account and in the FTP chroot list; in the same call "guest" gets an
empty password (the AFP server's guest module follows it) and "newbie" is
created. Recovery: a lookup through the library as root. Later call: an
unrelated account creation, which completes a rename the cut left."""
import accounts_model as model
from scenario import Scenario as Base

CRYPT = "$1$salt$abcdefghijklmnopqrstuv"
LM, NT = "0123456789ABCDEF0123456789ABCDEF", "FEDCBA9876543210FEDCBA9876543210"

USERS = [("root", 0, "root:/root"), ("admin", 1024, "System default user:/var/services/homes/admin"),
         ("guest", 1025, "Guest:/nonexist"), ("rsync", 1030, "Rsync:/var/services/homes/rsync"),
         ("bob", 1031, "Bob:/var/services/homes/bob"), ("carol", 1032, "Carol:/var/services/homes/carol")]


def write_accounts(board, users, groups, shares, marker):
    """The four user files, the group files and smb.conf of a start state."""
    board.write(model.PASSWD, "".join("%s:x:%d:100:%s:/bin/sh\n" % (n, u, rest) for n, u, rest in users))
    board.write(model.SHADOW, "".join("%s:%s:19000:0:99999:7:::\n" % (n, CRYPT if u else "*") for n, u, _ in users),
                mode=0o600)
    board.write(model.MISC, marker + "# record user misc, format \"user_name:user_privilege:user_mail\"\n" +
                "".join("%s:0:%s@example.com\n" % (n, n) for n, u, _ in users if u))
    board.write(model.SMBPASSWD, "".join("%s:%d:%s:%s:[U          ]:LCT-5F000000:\n" % (n, u, LM, NT)
                                         for n, u, _ in users if u), mode=0o600)
    board.write(model.GROUP, groups)
    board.write(model.GROUP_DESC, "")
    board.write(model.SMB_CONF, "[global]\n\tworkgroup = HOME\n\tsecurity = user\n"
                "[homes]\n\tpath=/volume1/homes\n" + shares)


class Scenario(Base):
    NAME = "accounts"
    CHANGE = ["-l", "rsync=alicia", "=newbie:Newbie-pw1", "guest:"]
    # What the recovery looks up (accountset -q: @group, /share).
    LOOKUPS = ["root"]

    def make(self, board):
        board.boardsim("create", board.root, "--network", "no", "--stand-in", "/usr/vexa/etc/rc.d/S84rsyncd.sh")
        write_accounts(board, USERS,
                       "root:x:0:\nwheel:x:10:admin,rsync\nsmmsp:x:25:admin\nusers:x:100:\n"
                       "staff:x:65540:rsync,bob\ncrew:x:65541:carol\n",
                       "[data]\n\tpath=/volume1/data\n\tinvalid users=nobody,rsync,carol,nobody\n"
                       "\twrite list=nobody,@staff,rsync,bob,nobody\n\tread list=nobody,RSYNC,nobody\n",
                       "#$_@UID__INDEX@_$1032$\n")
        for name in ("rsync", "bob"):
            board.write(model.HOMES + "/%s/notes" % name, "%s's notes\n" % name)
        board.write(model.AFPD, "- -tcp -noddp -uamlist uams_dhx.so,uams_noguest.so -nosavepassword\n")
        board.write(model.CHROOT, "# chrooted users\nrsync\ncarol\n")
        board.write(model.RSYNCD_CONF, "[NetBackup]\npath = /var/services/NetBackup\nauth users = root,rsync\n"
                    "secrets file = /etc/rsyncd.secrets\n")
        board.write(model.RSYNCD_SECRETS, "root:Cred-Root|cm9vdA==\nrsync:Cred-Rsync|cnN5bmM=\n", mode=0o640,
                    owner=(0, 25))

    def change(self, board):
        board.run(self.sweep.accountset, *self.CHANGE)

    def settle(self, board):
        status, out, err = board.run(self.sweep.accountset, "-q", *self.LOOKUPS)
        return [] if status == 0 else ["the lookup after the cut failed: " + (out + err).strip()]

    def snapshot(self, board):
        return model.view(board)

    # After a lookup, every file is whole. A rename's propagation (share
    # lists, groups, chroot list, home folder, rsync accounts) is completed
    # by the next account call, not by a lookup, so the accounts and their
    # access are compared after that call (check_later): until it, a cut
    # rename may leave the lists under the old name.
    def check_settled(self, before, after, now):
        return model.files_old_or_new(before, after, now)

    def later(self, board):
        status, out, err = board.run(self.sweep.accountset, "later", "Later-pw1")
        return [] if status == 0 else ["the later account creation failed: " + (out + err).strip()]

    def check_later(self, before, after, board):
        return model.compare(before, after, without(model.view(board), "later")) + \
            model.lookups(board, before, after)


def without(facts, name):
    """FACTS without those of the account NAME that a later call made."""
    uid = next((k[1] for k, v in facts.items() if k[0] == "user" and v == name), None)
    if uid is None:
        return facts
    ident = ("u", uid)
    out = {}
    for key, value in facts.items():
        if (len(key) == 2 and key[1] in (uid, ident)) and key[0] != "group" and key[0] != "members":
            continue
        out[key] = frozenset(i for i in value if i != ident) if isinstance(value, frozenset) else value
    return out
