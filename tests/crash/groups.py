"""(b) A group rename and a share change: the group "staff" (members, and
named in the lists of two shares) renamed to "team" through VEXAGroupSet,
then the read-only list of the share "data" set through the share
database; both rewrite smb.conf, the rename /etc/group too. Recovery: a
lookup of a user, a group and a share through the library as root. Later
call: an unrelated account creation."""
import accounts
import accounts_model as model
from scenario import Scenario as Base


class Scenario(Base):
    NAME = "groups"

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
        a = self.sweep.accountset
        board.run("/bin/sh", "-c", '"$0" -g staff team && "$0" -s data ro carol,@team', a)

    def settle(self, board):
        status, out, err = board.run(self.sweep.accountset, "-q", "root", "@crew", "/data")
        return [] if status == 0 else ["the lookups after the cut failed: " + (out + err).strip()]

    def snapshot(self, board):
        return model.view(board)

    def check_settled(self, before, after, now):
        return model.files_old_or_new(before, after, now) + model.compare(before, after, now)

    def later(self, board):
        status, out, err = board.run(self.sweep.accountset, "later", "Later-pw1")
        return [] if status == 0 else ["the later account creation failed: " + (out + err).strip()]

    def check_later(self, before, after, board):
        return model.compare(before, after, accounts.without(model.view(board), "later")) + \
            model.lookups(board, before, after)
