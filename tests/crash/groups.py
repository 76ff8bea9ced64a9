"""(b) A group rename and a share change: the group "staff" (members, and
named in the lists of two shares) renamed to "team" through VEXAGroupSet,
then the read-only list of the share "data" set through the share
database; both rewrite smb.conf, the rename /etc/group too. Recovery: a
lookup of a user, a group and a share through the library as root. Later
call: an unrelated account creation. The invariants are those of the
accounts scenario."""
import accounts


class Scenario(accounts.Scenario):
    NAME = "groups"
    LOOKUPS = ["root", "@crew", "/data"]

    def make(self, board):
        board.boardsim("create", board.root, "--network", "no")
        accounts.write_accounts(
            board, accounts.USERS,
            "root:x:0:\nwheel:x:10:admin\nsmmsp:x:25:admin\nusers:x:100:\n"
            "staff:x:65540:rsync,bob\ncrew:x:65541:carol\n",
            "[data]\n\tpath=/volume1/data\n\tinvalid users=nobody,carol,nobody\n"
            "\twrite list=nobody,@staff,bob,nobody\n\tread list=nobody,@crew,nobody\n"
            "[media]\n\tpath=/volume1/media\n\tinvalid users=nobody,@staff,nobody\n"
            "\twrite list=nobody,admin,nobody\n\tread list=nobody,nobody\n",
            "#$_@UID__INDEX@_$1032$\n")

    def change(self, board):
        board.run("/bin/sh", "-c", '"$0" -g staff team && "$0" -s data ro carol,@team', self.sweep.accountset)
