#!/usr/bin/env python3
"""The crash sweep: every change of a scenario cut at every step.

For a scenario (a module of this folder) it builds a board, runs the
scenario's change once uncut with the fake kernel counting its change
requests (the reference end state and the number of cut points), then for
each cut point K: a fresh copy of the board, the change cut at its K-th
change request (a kill of its process group, and with --power also a power
cut whose directory changes are kept or undone), `boardsim reboot`, the
recovery the system offers, and the scenario's invariants checked against
the state before and the reference after. See doc/crash-sweep.md.
"""
import argparse
import importlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

# Each scenario: its name, its module, the arguments of its Scenario.
SCENARIOS = {
    "accounts": ("accounts", ()),
    "groups": ("groups", ()),
    "eventsetting": ("eventsetting", ()),
    "update-229": ("updates", (229,)),
    "update-420": ("updates", (420,)),
    "update-771": ("updates", (771,)),
    "alternate": ("alternate", ()),
}


class Board:
    """One board root and the commands that run in it."""

    def __init__(self, sweep, root):
        self.sweep = sweep
        self.root = root

    def path(self, board_path):
        return self.root + board_path

    def run(self, *command, binds=(), check=False, stdin=None):
        """Runs COMMAND inside the board; (status, stdout, stderr)."""
        args = [self.sweep.boardsim, "run", self.root, "--bind", self.sweep.build]
        for b in binds:
            args += ["--bind", b]
        args += ["--"] + list(command)
        p = subprocess.run(args, input=stdin, capture_output=True, text=True)
        if check and p.returncode != 0:
            raise RuntimeError("in the board: %s: %d\n%s%s" % (" ".join(command), p.returncode, p.stdout, p.stderr))
        return p.returncode, p.stdout, p.stderr

    def boardsim(self, *args, check=True):
        p = subprocess.run([self.sweep.boardsim] + list(args), capture_output=True, text=True)
        if check and p.returncode != 0:
            raise RuntimeError("boardsim %s: %d\n%s%s" % (" ".join(args), p.returncode, p.stdout, p.stderr))
        return p.returncode, p.stdout, p.stderr

    def state(self, key):
        try:
            with open(self.path("/.boardsim/state")) as f:
                for line in f:
                    if line.startswith(key + "="):
                        return line[len(key) + 1:].rstrip("\n")
        except OSError:
            pass
        return None

    def set_state(self, key, value):
        """Sets a key of the fake kernel's state (no process of the board runs)."""
        path = self.path("/.boardsim/state")
        with open(path) as f:
            lines = [l for l in f.read().splitlines() if not l.startswith(key + "=")]
        lines.append("%s=%s" % (key, value))
        with open(path + ".sweep", "w") as f:
            f.write("\n".join(lines) + "\n")
        os.replace(path + ".sweep", path)

    def read(self, board_path, default=None):
        try:
            with open(self.path(board_path), "rb") as f:
                return f.read().decode("utf-8", "surrogateescape")
        except OSError:
            return default

    def write(self, board_path, text, mode=0o644, owner=(0, 0)):
        path = self.path(board_path)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)
        os.chown(path, *owner)

    def copy(self, root):
        subprocess.run(["cp", "-a", self.root, root], check=True)
        return Board(self.sweep, root)

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Sweep:
    def __init__(self, build, work, keep):
        self.build = os.path.abspath(build)
        self.boardsim = os.path.join(self.build, "sim", "boardsim")
        self.accountset = os.path.join(self.build, "sim", "programs", "accountset")
        self.top = os.path.dirname(os.path.dirname(HERE))
        self.work = work
        self.keep = keep
        self.serial = 0

    def new_root(self, name):
        self.serial += 1
        return os.path.join(self.work, "%s.%d" % (name, self.serial))


def cut_run(sweep, scenario, template, k, mode):
    """One cut state: (failures, the request cut, the board)."""
    board = template.copy(sweep.new_root(scenario.NAME + ".cut"))
    if mode != "kill":
        board.set_state("power.track", "yes")
        board.run("/bin/sync", check=True)
    board.set_state("fault.kill", "change %d" % k)
    scenario.change(board)
    cut = board.state("cut.change")
    if board.state("fault.kill") is not None:
        board.set_state("fault.kill", "")
        return ["the change made fewer than %d change requests" % k], None, board
    args = ["reboot", board.root] + ([] if mode == "kill" else ["--power-cut", mode])
    board.boardsim(*args)
    failures = []

    def stage(label, found):
        for f in found:
            if not any(f == seen.split(": ", 1)[1] for seen in failures):
                failures.append(label + ": " + f)

    stage("at the cut", scenario.check_cut(sweep.before, sweep.after, board))
    stage("recovery", scenario.settle(board))
    stage("once recovery ran", scenario.check_settled(sweep.before, sweep.after, scenario.snapshot(board)))
    stage("later call", scenario.later(board))
    stage("after a later call", scenario.check_later(sweep.before, sweep.after, board))
    return failures, cut, board


def distinct_points(calls):
    """The cut points that begin or end a run of the same request on the
    same file (consecutive writes of one file, mostly): a cut inside such a
    run leaves a state between those at its ends."""
    keys = [c.split(" ", 1)[1] if " " in c else c for c in calls]
    points = []
    for i, key in enumerate(keys):
        if i == 0 or i == len(keys) - 1 or keys[i - 1] != key or keys[i + 1] != key:
            points.append(i + 1)
    return points


def cut_points(count, every, samples, first, last, distinct=None):
    """The cut points to try, from FIRST to LAST (among DISTINCT only, when
    given): every EVERY-th, or SAMPLES of them spread evenly inside the
    range (the ends of a change, its first lock and its last clean-up, are
    rarely where it breaks)."""
    last = count if last == 0 else min(last, count)
    pool = [k for k in (distinct if distinct is not None else range(1, count + 1)) if first <= k <= last]
    if not samples:
        return pool[::every]
    if samples >= len(pool):
        return pool
    return sorted(set(pool[(i + 1) * len(pool) // (samples + 1)] for i in range(samples)))


def run_scenario(sweep, name, every, samples, distinct, power, first, last, verbose):
    module, arguments = SCENARIOS[name]
    scenario = importlib.import_module(module).Scenario(sweep, *arguments)
    start = time.time()
    template = Board(sweep, sweep.new_root(scenario.NAME))
    scenario.make(template)
    sweep.before = scenario.snapshot(template)

    # The uncut run: its end state is the reference, its count the cut points.
    reference = template.copy(sweep.new_root(scenario.NAME + ".reference"))
    reference.set_state("count.change", "0")
    scenario.change(reference)
    count = int(reference.state("count.change") or 0)
    calls = (reference.read("/.boardsim/change.log") or "").splitlines()
    reference.boardsim("reboot", reference.root)
    problems = scenario.settle(reference)
    sweep.after = scenario.snapshot(reference)
    problems += scenario.check_settled(sweep.before, sweep.after, sweep.after)
    problems += scenario.later(reference)
    problems += scenario.check_later(sweep.before, sweep.after, reference)
    if problems:
        print("%s: the uncut run itself breaks the invariants:" % scenario.NAME)
        for p in problems:
            print("  " + p)
        return False
    if not sweep.keep:
        reference.remove()

    modes = ["kill"] + (["kept", "undone"] if power else [])
    ok = {m: 0 for m in modes}
    tried = {m: 0 for m in modes}
    failed = []
    if len(calls) != count:
        print("%s: the change log has %d requests for %d counted" % (scenario.NAME, len(calls), count))
        return False
    ks = cut_points(count, every, samples, first, last, distinct_points(calls) if distinct else None)
    for k in ks:
        for mode in modes:
            tried[mode] += 1
            try:
                failures, cut, board = cut_run(sweep, scenario, template, k, mode)
            except RuntimeError as e:
                failures, cut, board = [str(e)], None, None
            if not failures:
                ok[mode] += 1
                if verbose:
                    print("  %s K=%d %s: ok (%s)" % (scenario.NAME, k, mode, cut))
            else:
                failed.append((k, mode, cut, failures))
                print("%s: K=%d %s, cut: %s" % (scenario.NAME, k, mode, cut or "-"))
                for f in failures:
                    print("  " + f.replace("\n", "\n  "))
            if board and not (sweep.keep and failures):
                board.remove()
    line = "%s: %d cut points (%d distinct), %d tried; kills ok %d/%d" % (
        scenario.NAME, count, len(distinct_points(calls)), len(ks), ok["kill"], tried["kill"])
    if power:
        line += "; power cuts ok %d/%d (kept %d/%d, undone %d/%d)" % (
            ok["kept"] + ok["undone"], tried["kept"] + tried["undone"], ok["kept"], tried["kept"], ok["undone"],
            tried["undone"])
    line += " (%.0f s)" % (time.time() - start)
    print(line, flush=True)
    if verbose:
        for c in calls:
            print("    " + c)
    if not sweep.keep:
        template.remove()
    return not failed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("scenario", nargs="+", help="all, or some of: " + ", ".join(SCENARIOS))
    parser.add_argument("--every", type=int, default=1, help="every N-th cut point only (1)")
    parser.add_argument("--samples", type=int, default=0, help="that many cut points, spread evenly, instead")
    parser.add_argument("--distinct", action="store_true",
                        help="only the cut points that begin or end a run of the same request on one file")
    parser.add_argument("--power", action="store_true", help="power cuts too (kept and undone)")
    parser.add_argument("--build", default="build", help="the build folder (./build)")
    parser.add_argument("--from", dest="first", type=int, default=1, help="first cut point (1)")
    parser.add_argument("--to", dest="last", type=int, default=0, help="last cut point (all)")
    parser.add_argument("--keep", action="store_true", help="keep the boards of failed states")
    parser.add_argument("--verbose", action="store_true", help="every state, and the change requests counted")
    args = parser.parse_args()
    names = list(SCENARIOS) if args.scenario == ["all"] else args.scenario
    for name in names:
        if name not in SCENARIOS:
            parser.error("no scenario " + name)
    if args.every < 1:
        parser.error("--every must be 1 or more")
    if not os.path.exists(os.path.join(args.build, "sim", "boardsim")):
        parser.error("no boardsim in %s (build first, or give --build)" % args.build)
    work = tempfile.mkdtemp(prefix="crash-sweep.")
    sweep = Sweep(args.build, work, args.keep)
    good = True
    try:
        for name in names:
            good = run_scenario(sweep, name, args.every, args.samples, args.distinct, args.power, args.first, args.last, args.verbose) and good
    finally:
        if args.keep:
            print("boards kept in " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
