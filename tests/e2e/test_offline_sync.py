"""Offline edits in the real app: a change made while the back end cannot be
reached waits in the change queue, survives a restart of the app, and is sent
once the back end answers again."""
import json
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from hostkit import app_data_dir, app_pid, invoke, make_jwt, start_app, start_fake_backend, wait_for_exit  # noqa: E402
from test_smoke import user_env  # noqa: E402
from webdriver import wait_until  # noqa: E402

BASE = "http://localhost:7071/api"

DATA_CALL = """
const [name, a, b, done] = arguments;
window.__velmoraTest.data[name](a, b).then(done, e => done({ok: false, error: String(e)}));
"""


class OfflineSync(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.backend = start_fake_backend()
        cls.home = tempfile.mkdtemp(prefix="velmora-e2e-sync-")
        cls.token = make_jwt({"sub": "u-1", "exp": int(time.time()) + 3600})

    @classmethod
    def tearDownClass(cls):
        cls.backend.close()
        shutil.rmtree(cls.home, ignore_errors=True)

    def start(self):
        env = user_env(self.home)
        driver = start_app(env)
        wait_until(lambda: driver.execute("return !!(window.__velmoraTest && window.__velmoraTest.data)"))
        stored = invoke(driver, "store_auth_tokens",
                        {"request": {"token": self.token, "refreshToken": "R-1", "userId": "u-1", "apiBaseUrl": BASE}})
        self.assertTrue(stored["ok"], stored)
        self.assertTrue(self.data(driver, "signIn", "u-1", self.token)["ok"])
        return driver

    @staticmethod
    def data(driver, name, *args):
        padded = list(args) + [None] * (2 - len(args))
        return driver.execute_async(DATA_CALL, name, *padded)

    def test_a_change_made_while_the_back_end_is_down_is_sent_after_a_restart(self):
        # Down: the health request, both outside probes and the horse itself fail.
        for path, server in (("/api/health", "api"), ("/", "api"), ("/", "blob"), ("/api/horses/h1", "api")):
            self.backend.script(path, {"drop": True}, server=server)
        driver = self.start()
        try:
            for _ in range(2):
                state = self.data(driver, "checkConnection")
            self.assertEqual(state["value"], {"isOnline": False, "problem": "no-internet"})
            edited = self.data(driver, "updateHorse", "h1", {"name": "Written offline"})
            self.assertTrue(edited["ok"], edited)
            self.assertEqual(edited["value"]["name"], "Written offline")
            self.assertEqual(self.backend.taken("/api/horses/h1"), [])
        finally:
            pid = app_pid(driver)
            driver.quit()
            # The single-instance guard would hand a new launch to this copy.
            wait_for_exit(pid)
        with open(os.path.join(app_data_dir(self.home), "offline-data", "sync-queue.json")) as f:
            [queued] = json.load(f)
        self.assertEqual((queued["method"], queued["endpoint"], queued["userId"]), ("PUT", "/horses/h1", "u-1"))

        # Back: the app starts again and sends what waited. The page's own start-up
        # requests are answered for the test's token: unanswered, they end in a
        # 401, a failed refresh and a sign-out of the page's own, which then
        # races the replay (an account change while its request runs).
        self.backend.reset()
        self.backend.answer_signed_in_page()
        self.backend.script("/api/health", (200, "{}"))
        self.backend.script("/api/horses/h1", (200, '{"horseId": "h1", "name": "Written offline"}'), method="PUT")
        self.backend.script("/api/horses", (200, "[]"))
        driver = self.start()
        try:
            self.assertEqual(self.data(driver, "checkConnection")["value"], {"isOnline": True, "problem": None})
            state = self.data(driver, "sync")
            self.assertTrue(state["ok"], state)
            self.assertEqual(state["value"]["syncErrors"], [])
            self.assertEqual(state["value"]["pendingSyncCount"], 0)
            [sent] = self.backend.taken("/api/horses/h1")
            self.assertEqual(sent["method"], "PUT")
            self.assertEqual(json.loads(sent["body"]), {"name": "Written offline"})
            self.assertEqual(sent["headers"].get("authorization"), f"Bearer {self.token}")
            self.assertEqual(self.data(driver, "queue")["value"], [])
            self.assertEqual(self.backend.taken("/api/refresh-token"), [])
        finally:
            driver.quit()


if __name__ == "__main__":
    unittest.main()
