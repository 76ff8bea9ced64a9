"""The flash of a board as `boardsim flash` shows it against the update
package: which partitions hold neither their old content nor the package's
image, which do not hold the package's image yet, and the updater's backup
of the old partitions."""
import os

PACKAGE = "/volume1/upd@te"
BACKUP = PACKAGE + "/b@ckup"


def save(board, path):
    board.boardsim("flash", board.root, "--save", path)


def neither_and_pending(board, saved):
    """(partitions holding neither the old nor the package's image,
    partitions whose package image is not written yet, the whole view)."""
    _, out, _ = board.boardsim("flash", board.root, "--package", PACKAGE, "--diff", saved)
    neither, pending = [], []
    for line in out.splitlines():
        s = line.strip()
        if s.startswith("neither the old nor the package's image:"):
            rest = s.split(":", 1)[1].strip()
            if rest != "none":
                neither = [w.strip() for w in rest.split(",") if w.strip()]
        elif s.startswith("/dev/mtd") and " differs from " in s:
            pending.append(s.split()[0])
    return neither, pending, out


def has_backup(board):
    path = board.path(BACKUP)
    return os.path.isdir(path) and bool(os.listdir(path))


def check_held(board, saved, when):
    """Every partition holds its package image or its old content, or the
    backup is there to restore it."""
    neither, _, out = neither_and_pending(board, saved)
    if neither and not has_backup(board):
        return ["%s: %s hold neither the old content nor the package's image, and no backup is left:\n%s" % (
            when, ", ".join(neither), out)]
    return []


def check_written(board, saved, when):
    """Every partition with an image in the package holds it."""
    neither, pending, out = neither_and_pending(board, saved)
    if neither or pending:
        return ["%s: not every partition holds its package image (%s):\n%s" % (
            when, ", ".join(neither + pending), out)]
    return []
