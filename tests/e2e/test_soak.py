"""A long signed-in session in the real app: after a sign-in and a language
switch, 300 full page loads and reloads across the signed-in pages, with the
notification hub connected and the host's token refresh falling due part way.
The app must still answer at the end, and (run by scripts/sanitize-e2e) no
sanitizer may have reported anything about it."""
import glob
import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from hostkit import BackendAppCase, app_pid, invoke  # noqa: E402
from webdriver import wait_until  # noqa: E402


PAGES = ["/app", "/app/account", "/app/user", "/app/user/badges", "/app/settings", "/app/info", "/app/admin"]
# 300 under the sanitizers (scripts/sanitize-e2e); fewer in the everyday run.
LOADS = int(os.environ.get("VELMORA_SOAK_LOADS", "300" if os.environ.get("VELMORA_SANITIZER_LOG_DIR") else "100"))
# The host refreshes two minutes before expiry: a token of 135 s falls due 15 s
# after the sign-in, well inside the loads, and again every 15 s after that.
LIFETIME_S = 135
ANNA = {"userId": "u-anna", "email": "anna@example.com", "username": "anna", "password": "Secret1!",
        "firstName": "Anna", "lastName": "Berg", "userRoles": [{"roleName": "User"}, {"roleName": "Admin"}],
        "tokenLifetimeSeconds": LIFETIME_S}

# A load is done once the signed-in layout has mounted its screen; with
# `settled`, also once the boot splash is gone (it stays at least 1.6 s).
LOADED = """
const [path, settled] = arguments;
return location.pathname === path && document.readyState === 'complete'
  && !!document.querySelector('[data-slot=sidebar-wrapper] main')
  && (!settled || !document.getElementById('app-splash'));
"""


def sanitizer_reports(pid):
    """The sanitizer logs of the app's process that hold a report (none outside scripts/sanitize-e2e)."""
    folder = os.environ.get("VELMORA_SANITIZER_LOG_DIR")
    if not folder:
        return []
    found = []
    for log in glob.glob(os.path.join(folder, f"*.{pid}")):
        with open(log, errors="replace") as f:
            text = f.read()
        if "Sanitizer" in text or "runtime error:" in text:
            found.append(text[:4000])
    return found


class Soak(BackendAppCase):
    HOME_PREFIX = "velmora-e2e-soak-"

    def setUp(self):
        super().setUp()
        self.backend.add_account(**ANNA)

    def load(self, path, reload=False, settled=True):
        d = self.driver
        if reload:
            d.execute("location.reload()")
        else:
            d.navigate(f"app://localhost{path}")
        wait_until(lambda: d.execute(LOADED, path, settled), timeout=30)

    def open_hub_connections(self):
        return [c for c in self.backend.hub_connections() if c["open"] and c["handshaken"]]

    def switch_language(self, name):
        """Through the top bar's language menu, as a user does."""
        self.click('[aria-label="Select language"]')
        self.click(role="menuitem", name=name, exact=False)

    def test_hundreds_of_full_loads_leave_the_app_answering(self):
        d = self.start_signed_in(ANNA["email"], ANNA["password"])
        pid = app_pid(d)
        signed_in_at = time.time()
        first = invoke(d, "get_stored_auth_tokens")["value"]["token"]
        self.load("/app")
        self.switch_language("Deutsch")
        wait_until(lambda: d.execute("return localStorage.getItem('velmora-language')") == "de")
        wait_until(lambda: len(self.open_hub_connections()) >= 1, timeout=30)

        started = time.time()
        path = "/app"
        n = 0
        # A short run (VELMORA_SOAK_LOADS) goes on until the refresh has come too.
        while n < LOADS or (not self.backend.taken("/api/refresh-token") and time.time() - signed_in_at < 120):
            # Every third load reloads the page it is on; the others go to the next page.
            reload = n % 3 == 2
            if not reload:
                path = PAGES[(PAGES.index(path) + 1) % len(PAGES)]
            # Now and then the page settles, so the hub connects and the screen is used as it is.
            self.load(path, reload=reload, settled=n % 10 == 0)
            if n % 50 == 49:
                print(f"soak: {n + 1} loads in {time.time() - started:.0f} s", file=sys.stderr)
                # The hub comes back with its back-off after a burst of loads: slow
                # under the sanitizers with the other suites beside it.
                wait_until(lambda: len(self.open_hub_connections()) >= 1, timeout=90)
                self.assertEqual(sanitizer_reports(pid), [])
            n += 1

        # Still the one process, answering the page and the host's own commands.
        self.load("/app/user", settled=True)
        self.assertEqual(app_pid(d), pid)
        self.assertEqual(d.execute("return localStorage.getItem('velmora-language')"), "de")
        state = self.page("sessionState")
        self.assertEqual(state["status"], "authenticated", state)
        stored = invoke(d, "get_stored_auth_tokens")
        self.assertTrue(stored["ok"], stored)
        self.assertTrue(self.backend.taken("/api/refresh-token"), "no token refresh during the loads")
        self.assertNotEqual(stored["value"]["token"], first)
        wait_until(lambda: len(self.open_hub_connections()) >= 1, timeout=30)
        self.shot("soak-end.png")
        self.assertEqual(sanitizer_reports(pid), [])

    def test_a_hub_whose_first_connect_failed_connects_on_the_back_off_without_a_reload(self):
        self.start_signed_in(ANNA["email"], ANNA["password"])
        self.load("/app")
        # The hub address and a token as the back end hands them out, to answer after one failure.
        token = self.backend.sign_in(ANNA)
        hub = self.backend.api("POST", "/signalr/negotiate", {}, token)
        hub["url"] = hub["url"].replace("127.0.0.1", "localhost")
        self.backend.script("/api/signalr/negotiate", (503, '{"error": "busy"}'), (200, json.dumps(hub)))
        before = len(self.backend.taken("/api/signalr/negotiate"))
        self.load("/app/user")
        wait_until(lambda: any(c["token"] == hub["accessToken"] for c in self.open_hub_connections()))
        # One refused, then the one that connected: no full load or return to the window in between.
        self.assertEqual(len(self.backend.taken("/api/signalr/negotiate")) - before, 2)
        self.assertEqual(self.path(), "/app/user")


if __name__ == "__main__":
    unittest.main(verbosity=2)
