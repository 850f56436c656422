"""What a new user meets in the real app: the first run as scripts/run starts it
(the stand-in back end with its demo account, from a clean clone) up to the
signed-in home; the sign-in page with no back end at all; a Google attempt the
user gives up on; a forced update that cannot install; an empty sign-up form.
Each keeps a screenshot under tests/e2e/out/."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from hostkit import BackendAppCase, loopback_port_is_free, start_app  # noqa: E402
from test_sign_in_pages import BOX, TYPE  # noqa: E402
from test_smoke import OUT, user_env  # noqa: E402
from kit import shot, wait_until  # noqa: E402
from kit import SHOWN  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
NETWORK = "Network error. Please check your connection."


def sign_in(driver, identifier, password):
    driver.execute(TYPE, "#identifier", identifier)
    driver.execute(TYPE, "#password", password)
    driver.execute("document.querySelector('button[type=\"submit\"]').click()")


class FirstRun(unittest.TestCase):
    """scripts/run's pieces, started the way it starts them: the stand-in back
    end of a clean clone with --seed (its standard input a pipe that the runner
    holds), then the app, here under the end-to-end driver."""

    def setUp(self):
        for port in (7071, 10000, 7080):
            if not loopback_port_is_free(port):
                raise AssertionError(f"port {port} on loopback is in use; run inside a network namespace of your own")
        self.tmp = tempfile.mkdtemp(prefix="velmora-e2e-first-run-")
        self.clone = os.path.join(self.tmp, "clone")
        subprocess.run(["git", "clone", "--quiet", "--no-hardlinks", ROOT, self.clone], check=True)
        self.fake = None
        self.driver = None

    def tearDown(self):
        if self.driver:
            self.driver.quit()
        if self.fake and self.fake.poll() is None:
            self.fake.terminate()
            self.fake.wait(10)
        for stream in (self.fake.stdin, self.fake.stdout, self.fake.stderr) if self.fake else ():
            stream.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_the_demo_account_reaches_the_signed_in_home(self):
        run = os.path.join(self.clone, "scripts", "run")
        self.assertTrue(os.access(run, os.X_OK), "scripts/run must be executable in a clone")
        self.fake = subprocess.Popen(["node", os.path.join(self.clone, "tests", "fakes", "backend", "main.mjs"), "--seed"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        ready = json.loads(self.fake.stdout.readline())
        self.assertTrue(ready["ready"], ready)
        demo = ready["demo"]
        banner = [self.fake.stderr.readline() for _ in range(2)]
        self.assertIn("http://localhost:7071/api", banner[0])
        for value in (demo["email"], demo["username"], demo["password"]):
            self.assertIn(value, banner[1])

        self.driver = start_app(user_env(os.path.join(self.tmp, "home")))
        wait_until(lambda: self.driver.execute(SHOWN, "#identifier"), timeout=20)
        self.driver.execute(TYPE, "#identifier", demo["email"])
        self.driver.execute(TYPE, "#password", demo["password"])
        shot(self.driver, "first-run-sign-in.png")
        self.driver.execute("document.querySelector('button[type=\"submit\"]').click()")
        wait_until(lambda: self.driver.execute(SHOWN, '[data-slot="home-page"]'), timeout=30)
        self.assertEqual(self.driver.execute("return location.pathname"), "/app")
        self.assertTrue(self.driver.execute(SHOWN, '[data-slot="home-page"]'))
        shot(self.driver, "first-run-home.png")
        # Loaded afresh, the home shows the demo account's seeded horses.
        self.driver.navigate("app://localhost/app")
        wait_until(lambda: "Stella" in (self.driver.execute("return document.body.innerText") or ""), timeout=20)
        wait_until(lambda: not self.driver.execute("return !!document.getElementById('app-splash')"), timeout=15)
        shot(self.driver, "first-run-home-seeded.png")
        # The fake ends with the runner's pipe, as it does when scripts/run ends.
        self.fake.stdin.close()
        self.fake.wait(10)
        self.assertEqual(self.fake.returncode, 0)


class NoBackEnd(unittest.TestCase):
    """Nothing listens on the back end's address (no stand-in started)."""

    def setUp(self):
        if not loopback_port_is_free(7071):
            raise AssertionError("port 7071 on loopback is in use; run inside a network namespace of your own")
        self.home = tempfile.mkdtemp(prefix="velmora-e2e-nobackend-")
        os.makedirs(OUT, exist_ok=True)
        self.driver = start_app(user_env(self.home))

    def tearDown(self):
        self.driver.quit()
        shutil.rmtree(self.home, ignore_errors=True)

    def test_sign_in_says_the_network_failed_in_plain_words(self):
        wait_until(lambda: self.driver.execute(SHOWN, "#identifier"), timeout=20)
        sign_in(self.driver, "anna@example.com", "Secret1!")
        self.assertEqual(wait_until(lambda: self.driver.execute(BOX), timeout=20), NETWORK)
        page = self.driver.execute("return document.body.innerText")
        for raw in ("error sending request", "Failed to connect", "invalid args", "localhost:7071"):
            self.assertNotIn(raw, page)
        self.assertEqual(self.driver.execute("return location.pathname"), "/")
        shot(self.driver, "sign-in-no-backend.png")


class FrontDoor(BackendAppCase):
    HOME_PREFIX = "velmora-e2e-front-door-"

    def setUp(self):
        super().setUp()
        self.env["VELMORA_E2E_LAUNCH_LOG"] = os.path.join(self.home, "launches.txt")

    def pending(self):
        return self.driver.execute("return document.querySelector('[data-slot=\"google\"]').getAttribute('aria-busy')") == "true"

    def start_google(self):
        self.start()
        wait_until(lambda: self.driver.execute(SHOWN, "#identifier"), timeout=20)
        self.driver.execute("document.querySelector('[data-slot=\"google\"]').click()")
        wait_until(self.pending, timeout=10)
        wait_until(lambda: self.driver.execute(SHOWN, '[data-slot="provider-cancel"]'), timeout=5)
        self.assertTrue(self.driver.execute("return document.querySelector('#identifier').disabled"))

    def test_a_pending_google_attempt_can_be_cancelled(self):
        self.start_google()
        shot(self.driver, "sign-in-google-cancel-offered.png")
        self.driver.execute("document.querySelector('[data-slot=\"provider-cancel\"]').click()")
        wait_until(lambda: not self.pending(), timeout=5)
        self.assertFalse(self.driver.execute("return document.querySelector('#identifier').disabled"))
        self.assertFalse(self.driver.execute(SHOWN, '[data-slot="provider-cancel"]'))
        self.assertEqual(self.driver.execute(BOX), "")
        shot(self.driver, "sign-in-google-cancelled.png")

    def test_coming_back_to_the_window_without_a_result_ends_the_attempt(self):
        self.start_google()
        # The browser took the focus, then the user came back to the app's window.
        self.driver.execute("window.dispatchEvent(new Event('blur')); window.dispatchEvent(new Event('focus'));")
        self.assertEqual(wait_until(lambda: self.driver.execute(BOX), timeout=10),
                         "Login failed. Please check your credentials.")
        self.assertFalse(self.pending())

    def test_a_forced_update_that_cannot_install_says_so(self):
        self.backend.script("/api/health", (200, {"status": "ok", "minClientVersion": "99.0.0"}))
        self.start()
        wait_until(lambda: self.driver.execute(SHOWN, '[data-slot="force-update"] button'), timeout=20)
        self.driver.execute("document.querySelector('[data-slot=\"force-update\"] button').click()")
        # The update manifest's host cannot be reached from here: the install fails.
        text = wait_until(lambda: self.driver.execute(
            "return document.querySelector('[data-slot=\"force-update-failed\"]')?.textContent.trim()"), timeout=30)
        self.assertEqual(text, "Update Failed")
        self.assertFalse(self.driver.execute("return document.querySelector('[data-slot=\"force-update\"] button').disabled"))
        link = self.driver.execute("const a = document.querySelector('[data-slot=\"force-update-manual\"] a');"
                                   "return a && [a.textContent, a.getAttribute('href')]")
        # The test build's website address, shown by its host name.
        self.assertTrue(link[1].startswith("http"))
        self.assertEqual(link[0], link[1].split("//", 1)[1].split(":")[0].split("/")[0])
        reports = wait_until(lambda: [json.loads(r["body"]) for r in self.backend.taken("/api/errors")
                                      if json.loads(r["body"]).get("source") == "force-update"], timeout=10)
        self.assertTrue(reports[0]["message"].startswith("Force update: desktop install failed: "))
        shot(self.driver, "force-update-failed.png")

    def test_an_empty_sign_up_shows_what_each_field_needs(self):
        self.start()
        self.driver.navigate("app://localhost/signup")
        wait_until(lambda: self.driver.execute(SHOWN, "#first-name"), timeout=20)
        wait_until(lambda: not self.driver.execute("return !!document.getElementById('app-splash')"), timeout=15)
        self.driver.execute("document.querySelector('button[type=\"submit\"]').click()")
        error = "return document.querySelector('[data-slot=\"' + arguments[0] + '-error\"]')?.textContent ?? ''"
        wait_until(lambda: self.driver.execute(error, "first-name"), timeout=10)
        expected = {"first-name": "First name is required", "last-name": "Last name is required",
                    "username": "Username is required", "email": "Email is required",
                    "password": "Password is required",
                    "terms": "You must accept the Terms of Service and Privacy Policy to continue"}
        for field, text in expected.items():
            self.assertEqual(self.driver.execute(error, field), text, field)
        shot(self.driver, "sign-up-empty.png")
        self.driver.execute(TYPE, "#first-name", "Max")
        wait_until(lambda: self.driver.execute(error, "first-name") == "", timeout=5)
        self.assertEqual(self.driver.execute(error, "last-name"), "Last name is required")
        self.assertEqual(self.backend.taken("/api/register"), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
