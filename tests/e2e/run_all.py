"""Runs every tests/e2e/test_*.py and prints one summary line at the end:
"e2e: N passed, M failed, K skipped". Exits non-zero on any failure.

The suites (test modules) run side by side, each in a network namespace of its
own (so each starts its own fake back end on the test build's fixed loopback
ports) and on an X display of its own. Where a namespace cannot be made (not
root), the suites run one at a time on the machine's own loopback. The output
of each suite is kept in tests/e2e/out/logs/<suite>.log (the app's, per
driver, in out/logs/<suite>/) and printed when the suite fails. A suite that
cannot start (a port it needs is busy, the app does not come up) fails the run.

With `CI` set (.ci/run sets it), a skipped test fails the run.

  run_all.py [-j N] [suite ...]    N from VELMORA_E2E_JOBS, else from the CPUs
"""
import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from kit import within  # noqa: E402
ISOLATED = os.path.join(os.path.dirname(os.path.dirname(HERE)), "scripts", "isolated")
OUT = os.path.join(HERE, "out")
LOGS = os.path.join(OUT, "logs")
# How long each suite took last time: the longest start first, so that no long
# suite is left to run alone at the end.
TIMINGS = os.path.join(OUT, "suite-seconds.json")
# A suite that hangs (a driver that never answers) fails rather than holding the run.
SUITE_TIMEOUT = int(os.environ.get("VELMORA_E2E_SUITE_TIMEOUT", "1200"))
SCREEN = "1280x1024x24"
# `CI` is set by .ci/run: there every skip is a failure.
CI = bool(os.environ.get("CI"))
# How long each suite took on a full run, for a clone that has no timings of its
# own yet (tests/e2e/out/ is not kept): the slowest still start first.
DEFAULT_TIMINGS = os.path.join(HERE, "suite-seconds.json")


def suite_names():
    return sorted(f[:-3] for f in os.listdir(HERE) if f.startswith("test_") and f.endswith(".py"))


# ---- one suite, in the process that runs it ----------------------------------------

# Displays are numbered from here up, clear of the numbers xvfb-run -a starts at.
FIRST_DISPLAY = 150


def display_answers(number):
    """The server of this display number accepts connections (in this namespace)."""
    for address in (f"\0/tmp/.X11-unix/X{number}", f"/tmp/.X11-unix/X{number}"):
        with socket.socket(socket.AF_UNIX) as s:
            try:
                s.connect(address)
                return True
            except OSError:
                continue
    return False


def lock_holder(number):
    try:
        with open(f"/tmp/.X{number}-lock") as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return None


def start_display():
    """An Xvfb of this suite's own, on a display number nobody else holds.

    The number is given, not left to -displayfd: that search tries the abstract
    socket, which is per network namespace, so every suite would get the same
    number, and servers that share one unlink each other's socket and leave
    their clients hanging. Given a number, Xvfb takes its lock file in /tmp
    (shared by all namespaces) or exits when another server holds it."""
    for number in range(FIRST_DISPLAY, FIRST_DISPLAY + 500):
        if os.path.exists(f"/tmp/.X{number}-lock"):
            continue
        xvfb = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", SCREEN, "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Ours only once its lock names it: a server that lost the race for
        # the number would otherwise see the winner's socket answer.
        within(lambda: xvfb.poll() is not None or (lock_holder(number) == xvfb.pid and display_answers(number)), 30)
        if xvfb.poll() is None and lock_holder(number) == xvfb.pid and display_answers(number):
            return xvfb, f":{number}"
        if xvfb.poll() is None:
            xvfb.kill()
        xvfb.wait()
    raise RuntimeError("Xvfb did not start on any free display")


def run_one(name, result_path):
    xvfb, display = start_display()
    os.environ["DISPLAY"] = display
    print(f"e2e: {name} on display {display}", flush=True)
    try:
        sys.path.insert(0, HERE)
        suite = unittest.defaultTestLoader.loadTestsFromName(name)
        result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    finally:
        xvfb.terminate()
        try:
            xvfb.wait(10)
        except subprocess.TimeoutExpired:
            xvfb.kill()
            xvfb.wait()
    # Errors of a class or module set-up belong to no single test but fail the run all the same.
    test_errors = sum(1 for t, _ in result.errors if isinstance(t, unittest.TestCase))
    failed = len(result.failures) + len(result.errors) + len(result.unexpectedSuccesses)
    skipped = len(result.skipped)
    if CI and skipped:
        # In CI a skipped test is one that did not run: it fails the run.
        for test, reason in result.skipped:
            print(f"e2e: {test} was skipped ({reason}); under CI a skip is a failure", flush=True)
        failed += skipped
    passed = max(0, result.testsRun - len(result.failures) - test_errors - skipped - len(result.unexpectedSuccesses))
    with open(result_path, "w") as f:
        json.dump({"passed": passed, "failed": failed, "skipped": skipped, "run": result.testsRun}, f)
    # A suite skipped whole (its set-up found no use for it) ran no test but is no
    # failure, except under CI (counted as failed above).
    return 0 if failed == 0 and (result.testsRun > 0 or skipped > 0) else 1


# ---- the whole run -----------------------------------------------------------------

def namespaces_work():
    """Whether this process may give a child a network namespace of its own."""
    try:
        return subprocess.run([ISOLATED, "--check"], capture_output=True, timeout=20).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


def default_jobs():
    # A suite waits on the app and the driver most of the time, but each runs a
    # whole web engine (several processes, software rendering): one per CPU left
    # timed steps (menus sliding in, media errors) short of CPU and flaky, one
    # per two CPUs keeps them steady at little cost.
    return max(2, len(os.sched_getaffinity(0)) // 2)


class Running:
    def __init__(self, name, isolated, results):
        self.name = name
        self.started = time.time()
        self.log_path = os.path.join(LOGS, f"{name}.log")
        self.result_path = os.path.join(results, f"{name}.json")
        # The app's own output, per driver, beside the suite's (an earlier run's goes first).
        drivers = os.path.join(LOGS, name)
        shutil.rmtree(drivers, ignore_errors=True)
        os.makedirs(drivers)
        runner = [sys.executable, os.path.abspath(__file__), "--one", name, "--result", self.result_path]
        command = [ISOLATED, *runner] if isolated else runner
        self.log = open(self.log_path, "wb")
        # A session of its own, so that a suite that overruns is ended with everything it started.
        self.proc = subprocess.Popen(command, cwd=HERE, stdout=self.log, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, start_new_session=True,
                                     env={**os.environ, "VELMORA_E2E_DRIVER_LOGS": drivers})

    def overran(self):
        return time.time() - self.started > SUITE_TIMEOUT

    def stop(self):
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait()

    def finish(self):
        self.seconds = time.time() - self.started
        self.log.close()
        try:
            with open(self.result_path) as f:
                self.counts = json.load(f)
        except (OSError, ValueError):
            # Ended before it could report (a crash of the runner, a kill): one failure.
            self.counts = {"passed": 0, "failed": 1, "skipped": 0, "run": 0}
        c = self.counts
        self.ok = self.proc.returncode == 0 and c["failed"] == 0 and (c["run"] > 0 or c["skipped"] > 0)
        return self


def load_timings():
    """The committed timings, overlaid with this clone's own last ones."""
    timings = {}
    for path in (DEFAULT_TIMINGS, TIMINGS):
        try:
            with open(path) as f:
                timings.update(json.load(f))
        except (OSError, ValueError):
            pass
    return timings


def _own_timings():
    try:
        with open(TIMINGS) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def run_all(names, jobs):
    os.makedirs(LOGS, exist_ok=True)
    isolated = namespaces_work()
    if not isolated:
        jobs = 1
        print("e2e: no network namespace can be made here; the suites run one at a time", flush=True)
    timings = load_timings()
    # Unknown suites first (they may be long), then the longest.
    waiting = sorted(names, key=lambda n: -timings.get(n, 1e9))
    print(f"e2e: {len(names)} suites, {jobs} at a time", flush=True)
    started = time.time()
    running, done = [], []
    results = tempfile.mkdtemp(prefix="velmora-e2e-results-")
    try:
        while waiting or running:
            while waiting and len(running) < jobs:
                running.append(Running(waiting.pop(0), isolated, results))
            within(lambda: any(r.proc.poll() is not None or r.overran() for r in running), SUITE_TIMEOUT, interval=0.2)
            for r in list(running):
                if r.proc.poll() is None and not r.overran():
                    continue
                overran = r.proc.poll() is None
                if overran:
                    r.stop()
                running.remove(r)
                done.append(r.finish())
                c = r.counts
                state = "passed" if r.ok else ("TIMED OUT" if overran else "FAILED")
                print(f"e2e: [{len(done)}/{len(names)}] {r.name} {state}: {c['passed']} passed, {c['failed']} failed, "
                      f"{c['skipped']} skipped ({r.seconds:.0f} s)", flush=True)
                if not r.ok:
                    with open(r.log_path, errors="replace") as f:
                        sys.stdout.write(f"---- {r.name} output ----\n{f.read()}---- end of {r.name} ----\n")
                    sys.stdout.flush()
    except KeyboardInterrupt:
        for r in running:
            r.stop()
        raise
    finally:
        shutil.rmtree(results, ignore_errors=True)
    timings = {**_own_timings(), **{r.name: round(r.seconds, 1) for r in done}}
    with open(TIMINGS, "w") as f:
        json.dump(timings, f, indent=1, sort_keys=True)
    passed = sum(r.counts["passed"] for r in done)
    failed = sum(r.counts["failed"] for r in done)
    skipped = sum(r.counts["skipped"] for r in done)
    print(f"e2e: {len(done)} suites in {time.time() - started:.0f} s")
    print(f"e2e: {passed} passed, {failed} failed, {skipped} skipped")
    return 1 if failed or not done or not all(r.ok for r in done) else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-j", "--jobs", type=int, default=int(os.environ.get("VELMORA_E2E_JOBS", "0")) or None)
    parser.add_argument("--one", help=argparse.SUPPRESS)
    parser.add_argument("--result", help=argparse.SUPPRESS)
    parser.add_argument("suites", nargs="*")
    args = parser.parse_args()
    if args.one:
        return run_one(args.one, args.result)
    known = suite_names()
    names = args.suites or known
    unknown = [n for n in names if n not in known]
    if unknown:
        parser.error(f"no such suite: {', '.join(unknown)}")
    return run_all(names, max(1, args.jobs or default_jobs()))


if __name__ == "__main__":
    sys.exit(main())
