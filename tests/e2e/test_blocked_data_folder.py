"""A file where the app's data folder belongs does not keep the app from working."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from hostkit import (APP, app_data_dir, app_local_data_dir, deep_links_seen, invoke, launch_again,  # noqa: E402
                     listen_for_deep_links, make_jwt, start_app, titled_app_windows)
from test_smoke import user_env  # noqa: E402
from webdriver import wait_until  # noqa: E402


class BlockedDataFolder(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="velmora-e2e-blocked-")
        self.env = user_env(self.home)
        os.makedirs(os.path.dirname(app_data_dir(self.home)))
        with open(app_data_dir(self.home), "w") as f:
            f.write("in the way")

    def tearDown(self):
        shutil.rmtree(self.home, ignore_errors=True)

    def test_start_up_says_why_and_goes_on(self):
        # Started as a user would, to read what it prints.
        with tempfile.TemporaryFile() as err:
            app = subprocess.Popen([APP], env=self.env, stdout=subprocess.DEVNULL, stderr=err)
            try:
                wait_until(lambda: titled_app_windows() == 1, timeout=15)
                self.assertTrue(os.path.isfile(os.path.join(app_local_data_dir(self.home), "vaultkeep-salt.txt")))
            finally:
                app.terminate()
                try:
                    app.wait(10)
                except subprocess.TimeoutExpired:
                    app.kill()
                    app.wait()
            err.seek(0)
            printed = err.read().decode(errors="replace")
        self.assertIn("Failed to configure auth token persistence: Failed to create auth data dir: ", printed)

        driver = start_app(self.env, "velmora://first")
        try:
            listen_for_deep_links(driver)
            self.assertEqual(invoke(driver, "plugin:deep-link|get_current"), {"ok": True, "value": ["velmora://first"]})
            rc, _, _, err = launch_again(self.env, "velmora://second")
            self.assertEqual(rc, 0, err)
            wait_until(lambda: deep_links_seen(driver) == ["velmora://second"], timeout=10)

            # Signing in still works for this session, in memory only.
            token = make_jwt({"sub": "u-1", "exp": int(time.time()) + 3600})
            stored = invoke(driver, "store_auth_tokens", {"request": {"token": token, "refreshToken": "R-1"}})
            self.assertTrue(stored["ok"], stored)
            self.assertEqual(invoke(driver, "get_stored_auth_tokens"), stored)
            self.assertEqual(invoke(driver, "clear_auth_tokens"), {"ok": True, "value": None})
            self.assertEqual(invoke(driver, "take_pending_native_crash"), {"ok": True, "value": None})
        finally:
            driver.quit()
        with open(app_data_dir(self.home)) as f:
            self.assertEqual(f.read(), "in the way")


if __name__ == "__main__":
    unittest.main(verbosity=2)
