"""A second launch of the app hands its velmora:// links to the running copy."""
import os
import shutil
import signal
import stat
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from hostkit import (app_pid, deep_links_seen, invoke, launch_again, listen_for_deep_links,  # noqa: E402
                     start_app, titled_app_windows)
from test_smoke import user_env  # noqa: E402
from webdriver import wait_until  # noqa: E402

FIRST_LINK = "velmora://shared-analysis?token=first"


class SecondLaunch(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="velmora-e2e-links-")
        self.env = user_env(self.home)
        self.driver = start_app(self.env, FIRST_LINK)

    def tearDown(self):
        self.driver.quit()
        shutil.rmtree(self.home, ignore_errors=True)

    def test_links_of_later_launches_reach_the_page_in_order_and_nothing_else_does(self):
        listen_for_deep_links(self.driver)
        # The link the app was started with is kept for the page to ask for.
        self.assertEqual(invoke(self.driver, "plugin:deep-link|get_current"),
                         {"ok": True, "value": [FIRST_LINK]})
        self.assertEqual(titled_app_windows(), 1)
        # Only this user can reach the running copy: its socket sits in a private folder.
        sockets = [os.path.join(root, n) for root, dirs, files in os.walk(self.env["XDG_RUNTIME_DIR"])
                   for n in files if stat.S_ISSOCK(os.lstat(os.path.join(root, n)).st_mode)]
        self.assertEqual(len(sockets), 1, sockets)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(sockets[0])).st_mode), 0o700)

        rc, seconds, windows, err = launch_again(self.env, "velmora://shared-analysis?token=abc", "velmora://b",
                                                 "VELMORA://x")
        self.assertEqual(rc, 0, err)
        self.assertLess(seconds, 10)
        self.assertEqual(windows, 1, "the second launch opened a window of its own")
        wait_until(lambda: len(deep_links_seen(self.driver)) >= 2, timeout=10)

        # Neither a link missing its slashes nor another scheme is ours; the launch
        # after them is the marker that they have been handled.
        for args in (("velmora:/x", "https://www.velmora.app/x", "--flag"), ("velmora://c",)):
            rc, _, _, err = launch_again(self.env, *args)
            self.assertEqual(rc, 0, err)
        wait_until(lambda: "velmora://c" in deep_links_seen(self.driver), timeout=10)
        self.assertEqual(deep_links_seen(self.driver),
                         ["velmora://shared-analysis?token=abc", "velmora://b", "velmora://c"])

    def test_a_copy_that_does_not_answer_does_not_keep_the_app_from_starting(self):
        frozen = app_pid(self.driver)
        os.kill(frozen, signal.SIGSTOP)
        try:
            # A launch that waited on the frozen copy for ever would never come up:
            # the start itself is the proof, within the driver's own deadline.
            second = start_app(self.env, attempts=1)
            try:
                self.assertTrue(second.url().startswith("app://localhost/"))
                self.assertEqual(invoke(second, "plugin:deep-link|get_current"), {"ok": True, "value": None})
            finally:
                second.quit()
        finally:
            os.kill(frozen, signal.SIGCONT)
        # The first copy is still alive and usable once it runs again.
        self.assertEqual(invoke(self.driver, "plugin:deep-link|get_current"), {"ok": True, "value": [FIRST_LINK]})


if __name__ == "__main__":
    unittest.main(verbosity=2)
