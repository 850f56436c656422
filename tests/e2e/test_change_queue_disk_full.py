"""The change queue on a full disk: the app's data folder sits on a small tmpfs
that a filler file fills. A change made offline then fails and is reported, a
replay stops at the first store of the queue file and the page says so, and the
file keeps its previous content. Once space is freed and the app restarted,
every queued change reaches the back end exactly once."""
import ctypes
import errno
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from hostkit import app_data_dir  # noqa: E402
from kit import shot  # noqa: E402
import test_change_queue_kill as kill  # noqa: E402
from webdriver import wait_until  # noqa: E402

CLONE_NEWNS = 0x00020000
MS_REC = 0x4000
MS_PRIVATE = 1 << 18
# Room for the session's own files (the offline database, preferences, the
# queue); the filler takes whatever is left.
TMPFS_SIZE = "16m"
ALPHA_TEMP = "temp_170000000001_abc1"


def private_mount_namespace():
    """Moves this suite (and everything it starts from now on) into a mount
    namespace of its own, so that its tmpfs is seen by nobody else. Answers
    why it cannot, or None."""
    if os.geteuid() != 0:
        return "a tmpfs for the data folder needs root (the e2e runs are root in their namespace)"
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNS) != 0:
        return f"unshare(CLONE_NEWNS) failed: {os.strerror(ctypes.get_errno())}"
    # Nothing mounted here may reach the machine's namespace.
    if libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None) != 0:
        return f"making the mounts private failed: {os.strerror(ctypes.get_errno())}"
    return None


class ChangeQueueDiskFull(kill.ChangeQueueKill):
    """The kill suite's helpers; its own paths are not run again here."""
    HOME_PREFIX = "velmora-e2e-queue-disk-full-"
    no_tmpfs = None
    test_a_kill_while_the_back_end_holds_a_create_s_answer_sends_every_horse_once = None
    test_a_kill_as_the_first_answer_comes_in_sends_every_horse_once = None

    @classmethod
    def setUpClass(cls):
        # Before the fake back end starts: the namespace is taken by the
        # calling thread and the processes it starts afterwards.
        cls.no_tmpfs = private_mount_namespace()
        super().setUpClass()

    def setUp(self):
        if self.no_tmpfs:
            if os.environ.get("CI"):
                self.fail(f"no tmpfs for the data folder: {self.no_tmpfs}")
            self.skipTest(self.no_tmpfs)
        self.mounted = None
        super().setUp()
        data = app_data_dir(self.home)
        # The preferences the base class wrote go onto the tmpfs, as the app would find them.
        with open(os.path.join(data, "app-preferences.json"), "rb") as f:
            preferences = f.read()
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={TMPFS_SIZE},mode=0700", "velmora-e2e-full", data],
                       check=True, capture_output=True, timeout=20)
        self.mounted = data
        with open(os.path.join(data, "app-preferences.json"), "wb") as f:
            f.write(preferences)
        self.filler = os.path.join(data, "filler.bin")

    def tearDown(self):
        if self.driver:
            self.driver.quit()
            self.driver = None
        if self.mounted:
            # The web engine's helper processes may still be closing their files
            # in the folder; once they are gone it unmounts. One that lingers only
            # delays the detach (the namespace is this suite's alone).
            def unmounted():
                return subprocess.run(["umount", self.mounted], capture_output=True, timeout=20).returncode == 0
            try:
                wait_until(unmounted, timeout=15)
            except AssertionError:
                subprocess.run(["umount", "--lazy", self.mounted], capture_output=True, timeout=20)
        super().tearDown()

    # ---- helpers ---------------------------------------------------------------

    def fill_disk(self):
        """Writes the filler until the tmpfs has not one byte left."""
        fd = os.open(self.filler, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
        try:
            chunk = 1 << 20
            while chunk:
                try:
                    os.write(fd, b"\0" * chunk)
                except OSError as e:
                    if e.errno != errno.ENOSPC:
                        raise
                    chunk //= 2
        finally:
            os.close(fd)
        st = os.statvfs(self.mounted)
        self.assertEqual(st.f_bavail, 0)

    def free_disk(self):
        os.remove(self.filler)

    def queue_bytes(self):
        with open(self.queue_file(), "rb") as f:
            return f.read()

    def stray_files(self):
        """Anything beside the queue file that a write left behind."""
        folder = os.path.dirname(self.queue_file())
        return sorted(n for n in os.listdir(folder) if n.startswith("sync-queue") and n != "sync-queue.json")

    def puts(self):
        return [r for r in self.backend.taken() if r["method"] == "PUT" and r["path"].startswith("/api/horses/")]

    # ---- path ------------------------------------------------------------------

    def test_a_full_disk_while_changing_offline_and_replaying_loses_nothing_and_sends_every_change_once(self):
        self.prepare()
        self.start_returning()
        # A change to a horse only this device knows goes to the queue, with room to spare.
        made = self.hook("data", "updateHorse", ALPHA_TEMP, {"color": "bay"})
        self.assertTrue(made["ok"], made)
        before = self.queue_bytes()
        self.assertEqual([i["operation"] for i in json.loads(before)], ["create"] * 3 + ["update"])

        # Disk full: the next change is refused and said so, and the file is as it was.
        self.fill_disk()
        refused = self.hook("data", "updateHorse", ALPHA_TEMP, {"color": "grey"})
        self.assertFalse(refused["ok"], refused)
        self.assertIn("No space left on device", json.dumps(refused))
        self.assertEqual(self.queue_bytes(), before)
        self.assertEqual(self.stray_files(), [])

        # Disk still full: the replay makes the first create, cannot store the
        # file after it and stops there; the page shows the failure.
        state = self.hook("data", "sync")
        self.assertTrue(state["ok"], state)
        errors = state["value"]["syncErrors"]
        self.assertEqual(len(errors), 1, errors)
        self.assertIn("The offline changes could not be saved on this device.", errors[0])
        self.assertIn("No space left on device", errors[0])
        self.assertEqual([json.loads(r["body"])["name"] for r in self.creates()], ["Alpha"])
        self.assertEqual(self.queue_bytes(), before)
        self.assertEqual(self.stray_files(), [])
        wait_until(lambda: "Not sent yet." in (self.text("[role=alert]") or ""))
        # The user is told the disk is full, not that it will simply be tried again.
        self.assertIn("not enough free space", self.text("[role=alert]"))
        shot(self.driver, "change-queue-disk-full.png")
        self.assertEqual(self.queue_bytes(), before)

        # Space freed, app restarted: Alpha's repeat is recognised, the rest are sent once.
        self.free_disk()
        self.replay_after_restart()
        self.assertEqual([json.loads(r["body"])["name"] for r in self.creates()], ["Alpha", "Alpha", "Bravo", "Charlie"])
        puts = self.puts()
        self.assertEqual(len(puts), 1, puts)
        self.assertEqual(json.loads(puts[0]["body"]).get("color"), "bay")
        self.assertNotIn(ALPHA_TEMP, puts[0]["path"])


if __name__ == "__main__":
    unittest.main()
