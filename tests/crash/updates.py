"""(c) Whole updates of the standard (FIS) board from old installations at
builds 229, 420 and 771: the configuration migrations before flashing,
the flash itself (backup, erase, write, verify) and the migrations after
it. Recovery: the update run again, as many times as it takes to end.
Invariants: at the cut, every partition holds its package image or its old
content, or the backup is there; once the update ended, every partition
holds its image, no backup is left, and every file the migrations concern
is as after one uncut update (each migration's effect there exactly once)."""
import os

import flash_model
from scenario import Scenario as Base, diff

RUNS = 4  # runs of the update after a cut before it counts as never ending


def run_update(board, *args):
    status, _, _ = board.run("/bin/sh", "-c", 'exec /volume1/upd@te/updater "$@" 2>/dev/null', "updater", *args)
    return status


def settle_update(board, first_args=()):
    statuses = []
    args = list(first_args)
    for _ in range(RUNS):
        statuses.append(run_update(board, *args))
        args = []
        if statuses[-1] == 0:
            return [], statuses
    return ["the update never ended: results %s" % statuses], statuses


class Scenario(Base):
    def __init__(self, sweep, build):
        super().__init__(sweep)
        self.build = build
        self.NAME = "update-%d" % build

    def flash_file(self, board):
        return board.root + ".flash"

    def make(self, board):
        board.boardsim("create", board.root, "--network", "no", "--old-install", str(self.build))
        board.boardsim("package", board.root, "--build", "901")
        self.saved = os.path.join(self.sweep.work, self.NAME + ".flash")
        flash_model.save(board, self.saved)

    def change(self, board):
        run_update(board)

    def check_cut(self, before, after, board):
        return flash_model.check_held(board, self.saved, "after the cut")

    def settle(self, board):
        failures, _ = settle_update(board)
        return failures + flash_model.check_written(board, self.saved, "after the update ended")

    def snapshot(self, board):
        path = board.root + ".migrations"
        board.boardsim("migrations", board.root, "--save", path)
        with open(path) as f:
            text = f.read()
        os.unlink(path)
        return {"migrations": text, "backup": flash_model.has_backup(board)}

    def check_settled(self, before, after, now):
        failures = []
        if now["migrations"] != after["migrations"]:
            failures.append("the files the migrations concern differ from one uncut update:\n" +
                            diff("migrated files", before["migrations"], after["migrations"], now["migrations"]))
        if now["backup"]:
            failures.append("the backup of the old partitions is still there after the update ended")
        return failures
