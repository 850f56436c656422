"""Page storage survives a restart of the app, in the app's own data folder."""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_smoke import APP, user_env  # noqa: E402
from webdriver import Driver, wait_until  # noqa: E402


class Restart(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="velmora-e2e-restart-")
        self.env = user_env(self.home)

    def tearDown(self):
        shutil.rmtree(self.home, ignore_errors=True)

    def start(self):
        d = Driver(APP, ["--automation"], env=self.env)
        wait_until(lambda: d.execute("return document.readyState === 'complete' && !!window.__VELMORA_IPC__"))
        return d

    # WebKit keeps document.cookie to http(s) pages; the page's cookies live in the
    # HTTP plugin's cookie file instead, so only storage is checked here.
    def test_local_storage_persists(self):
        d = self.start()
        try:
            d.execute("localStorage.setItem('velmora-language', 'de');")
        finally:
            d.quit()
        d = self.start()
        try:
            got = d.execute("return {ls: localStorage.getItem('velmora-language')}")
        finally:
            d.quit()
        self.assertEqual(got["ls"], "de")
        self.assertTrue(os.path.isdir(os.path.join(self.home, "data", "com.ostrand.velmora", "webview")))
