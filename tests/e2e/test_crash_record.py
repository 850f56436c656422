"""The record of a native crash reaches the page once, on the next start: the
page forwards it to the back end's error endpoint and says, once, in a quiet
toast, that the app closed unexpectedly."""
import json
import os
import resource
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from hostkit import BackendAppCase, app_data_dir, app_pid, invoke, wait_for_exit  # noqa: E402
from webdriver import wait_until  # noqa: E402

RECORD_FILE = "pending-native-crash.json"
NOTICE = "Velmora closed unexpectedly last time"
TOASTS = "return [...document.querySelectorAll('[data-sonner-toast]')].map(e => e.textContent)"


def crashing_on_purpose(pid):
    """Under scripts/sanitize-e2e, the sanitizer's report of this deliberate crash is expected."""
    folder = os.environ.get("VELMORA_SANITIZER_LOG_DIR")
    if folder:
        open(os.path.join(folder, f"expected.{pid}"), "w").close()


class CrashRecord(BackendAppCase):
    HOME_PREFIX = "velmora-e2e-crash-"

    def setUp(self):
        super().setUp()
        self.record = os.path.join(app_data_dir(self.home), RECORD_FILE)

    def take(self):
        return invoke(self.driver, "take_pending_native_crash")

    def forwarded(self):
        """The crash reports the page sent to the back end."""
        reports = [json.loads(r["body"]) for r in self.backend.taken("/api/errors")]
        return [r for r in reports if r.get("source") == "native-host"]

    def test_record_left_by_an_earlier_run_is_taken_once_and_damaged_ones_fail_plainly(self):
        os.makedirs(app_data_dir(self.home))
        placed = {"kind": "host_panic", "location": "src/lib/run.cpp:41", "timestampMs": 1766120000123}
        with open(self.record, "w") as f:
            json.dump(placed, f)
        self.start()
        # The page takes it as it starts and reports it once.
        report = wait_until(lambda: self.forwarded(), timeout=15)[0]
        self.assertEqual((report["message"], report["stack"], report["level"]),
                         ("Native Host panic recovered after restart", placed["location"], "error"))
        self.assertFalse(os.path.exists(self.record))
        self.assertEqual(self.take(), {"ok": True, "value": None})

        # Text that is no JSON fails once and is gone.
        with open(self.record, "w") as f:
            f.write("not json")
        r = self.take()
        self.assertFalse(r["ok"])
        self.assertTrue(r["error"].startswith("Invalid pending native crash record: "), r)
        self.assertFalse(os.path.exists(self.record))
        self.assertEqual(self.take(), {"ok": True, "value": None})

        # Something unreadable in its place is reported and left alone.
        os.mkdir(self.record)
        for _ in range(2):
            r = self.take()
            self.assertFalse(r["ok"])
            self.assertTrue(r["error"].startswith("Failed to read pending native crash: "), r)
        self.assertTrue(os.path.isdir(self.record))

    def test_a_fatal_signal_leaves_a_record_for_the_next_start(self):
        # No core file of the deliberate crash in whatever folder the app runs in.
        limits = resource.getrlimit(resource.RLIMIT_CORE)
        resource.setrlimit(resource.RLIMIT_CORE, (0, limits[1]))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_CORE, limits)
        self.start()
        self.assertEqual(self.take(), {"ok": True, "value": None})
        before_ms = int(time.time() * 1000)
        pid = app_pid(self.driver)
        crashing_on_purpose(pid)
        os.kill(pid, signal.SIGSEGV)
        wait_for_exit(pid)
        self.driver.quit()
        self.driver = None
        after_ms = int(time.time() * 1000)

        self.assertTrue(os.path.isfile(self.record), "the crash left no record")
        self.assertEqual(os.stat(self.record).st_mode & 0o077, 0, "the record is readable by others")
        with open(self.record) as f:
            record = json.load(f)
        self.assertEqual(set(record), {"kind", "location", "timestampMs"})
        self.assertEqual(record["kind"], "host_panic")
        # Where: the signal, the thread and the host's own frames.
        self.assertTrue(record["location"].startswith('signal SIGSEGV on thread "main" (tid '), record["location"])
        # The handler starts no process: the frames are offsets into this build,
        # symbolised by the next start.
        self.assertRegex(record["location"], r"\n#\d+ velmora_e2e_app\+0x[0-9a-f]+")
        self.assertRegex(record["location"], r"\nframes of build [0-9a-f]{16,}$")
        self.assertGreaterEqual(record["timestampMs"], before_ms)
        self.assertLessEqual(record["timestampMs"], after_ms)
        self.start()
        report = wait_until(lambda: self.forwarded(), timeout=15)[0]
        head = record["location"].split("\n")[0]
        self.assertTrue(report["stack"].startswith(head + "\n#"), report["stack"])
        self.assertRegex(report["stack"], r"\n#\d+ \S.* at (src|tests)/[^\n]+:\d+")
        self.assertNotIn("frames of build", report["stack"])
        self.assertFalse(os.path.exists(self.record))
        self.assertEqual(self.take(), {"ok": True, "value": None})

    def test_the_start_after_a_crash_says_so_once_and_reports_the_record(self):
        os.makedirs(app_data_dir(self.home))
        placed = {"kind": "host_panic", "location": 'signal SIGABRT on thread "velmora-task" (tid 7)\n#3 main at src/main.cpp:9',
                  "timestampMs": 1766120000123}
        with open(self.record, "w") as f:
            json.dump(placed, f)
        self.start()
        wait_until(lambda: any(NOTICE in text for text in self.driver.execute(TOASTS)), timeout=15)
        self.shot("crash-notice.png")
        self.assertEqual(sum(NOTICE in text for text in self.driver.execute(TOASTS)), 1)
        [report] = wait_until(lambda: self.forwarded(), timeout=15)
        self.assertEqual((report["source"], report["stack"]), ("native-host", placed["location"]))

        # Once: neither a full load nor the next start says it again.
        self.driver.execute("location.reload()")
        wait_until(lambda: self.driver.execute("return document.readyState === 'complete' && !document.getElementById('app-splash')"))
        self.start()
        # The page asks for the record as its frame starts, before this call of
        # ours through the same bridge: once ours is answered (nothing left), its
        # own answer has been too, and nothing was there to tell.
        self.assertEqual(self.take(), {"ok": True, "value": None})
        self.settled()
        self.assertFalse(any(NOTICE in text for text in self.driver.execute(TOASTS)))
        self.assertEqual(len(self.forwarded()), 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
