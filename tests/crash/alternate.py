"""(d) An update of a board with the alternate flash whose zImage needs a
larger partition: the updater formats the flash and makes its partitions
anew (a repartition), then writes the images. Recovery: first a group
update (-g) with the same package, as an administrator might start after
the cut, then the update run again as many times as it takes to end.
Invariants: after the cut and after the group update, every partition
holds its package image or its old content, or the backup is there; once
the update ended, every partition holds its image and no backup is left."""
import os

import flash_model
import updates
from scenario import Scenario as Base

BOARD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "updater_flash_alternate_resume_test.board")
KIB16 = 16 * 1024


class Scenario(Base):
    NAME = "alternate"

    def make(self, board):
        with open(BOARD) as f:
            options = [l for l in f.read().splitlines() if l]
        board.boardsim("create", board.root, "--network", "no", *options)
        board.boardsim("package", board.root, "--build", "901", "--no-images",
                       "--image", "zImage:%d" % (8 * KIB16 + 1), "--image", "rd.bin:%d" % (15 * KIB16),
                       "--image", "AllLib.tgz:%d" % (20 * KIB16), "--image", "vexacfg:0x5000")
        self.saved = os.path.join(self.sweep.work, self.NAME + ".flash")
        flash_model.save(board, self.saved)

    def change(self, board):
        updates.run_update(board)

    def check_cut(self, before, after, board):
        return flash_model.check_held(board, self.saved, "after the cut")

    def settle(self, board):
        status = updates.run_update(board, "-g")
        failures = flash_model.check_held(board, self.saved, "after a group update (result %d)" % status)
        more, _ = updates.settle_update(board)
        return failures + more + flash_model.check_written(board, self.saved, "after the update ended")

    def snapshot(self, board):
        return {"backup": flash_model.has_backup(board)}

    def check_settled(self, before, after, now):
        if now["backup"]:
            return ["the backup of the old partitions is still there after the update ended"]
        return []
