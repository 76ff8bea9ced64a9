"""What every scenario of the crash sweep provides (sweep.py drives them).

A scenario builds its board (make), makes its change (change: the commands
that the sweep cuts), and says how the system recovers (settle: the next
call or the update run again, until it ends) and what must hold: at the
cut itself after the reboot (check_cut), once recovery ran (check_settled,
on snapshots), and after a later, unrelated call (later, check_later).
Each check returns a list of failures (texts; a diff where files differ).
"""
import difflib


class Scenario:
    NAME = "?"

    def __init__(self, sweep):
        self.sweep = sweep

    def make(self, board):
        raise NotImplementedError

    def change(self, board):
        raise NotImplementedError

    def settle(self, board):
        return []

    def snapshot(self, board):
        return {}

    def check_cut(self, before, after, board):
        return []

    def check_settled(self, before, after, now):
        return []

    def later(self, board):
        return []

    def check_later(self, before, after, board):
        return []


def diff(name, before, after, now):
    """The lines of NOW that differ from the nearer of BEFORE and AFTER."""
    def lines(text):
        return (text or "").splitlines(keepends=True)
    near_before = difflib.SequenceMatcher(None, before or "", now or "").ratio()
    near_after = difflib.SequenceMatcher(None, after or "", now or "").ratio()
    base, label = (before, "before") if near_before >= near_after else (after, "reference after")
    text = "".join(difflib.unified_diff(lines(base), lines(now), "%s (%s)" % (name, label), "%s (now)" % name, n=1))
    return text if text else "(no difference in lines)"


def file_is_old_or_new(name, before, after, now):
    """A failure when NOW is neither BEFORE nor AFTER (None: no file)."""
    if now == before or now == after:
        return []
    if now is None:
        return ["%s: missing (it is there before and after)" % name]
    return ["%s: neither the old nor the new file:\n%s" % (name, diff(name, before, after, now))]
