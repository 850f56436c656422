"""The frame in the real app against a loopback back end: a client older than
the back end's minimum is blocked by the forced-update overlay; a signed-out
user who opens the signed-in area lands on the sign-in page; an unknown path
shows the error page."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from hostkit import BackendAppCase  # noqa: E402
from test_smoke import OUT  # noqa: E402
from webdriver import wait_until  # noqa: E402

COVERING = """
const el = document.elementFromPoint(window.innerWidth / 2, window.innerHeight - 5);
const overlay = document.querySelector('[data-slot="force-update"]');
return !!overlay && overlay.contains(el);
"""


class FrameGuard(BackendAppCase):
    HOME_PREFIX = "velmora-e2e-guard-"

    def test_a_minimum_above_this_version_blocks_every_screen_with_the_update_overlay(self):
        self.backend.script("/api/health", (200, json.dumps({"status": "ok", "minClientVersion": "9.0.0"})))
        driver = self.start()
        wait_until(lambda: driver.execute("return !!document.querySelector('[data-slot=\"force-update\"]')"),
                   timeout=15)
        text = driver.execute("return document.querySelector('[data-slot=\"force-update\"]').innerText")
        self.assertIn("Update Required", text)
        self.assertIn("Current version: 1.4.2", text)
        self.assertIn("Required version: 9.0.0", text)
        # The overlay lies over the screen and the banners; nothing behind it takes a click.
        self.assertTrue(wait_until(lambda: driver.execute(COVERING), timeout=5))
        driver.screenshot(os.path.join(OUT, "force-update.png"))
        health = self.backend.taken("/api/health")
        self.assertGreaterEqual(len(health), 1)
        self.assertNotIn("authorization", health[0]["headers"])

    def test_a_back_end_that_stops_answering_shows_the_offline_banner_with_its_cause(self):
        self.backend.script("/api/health", (503, json.dumps({"error": "maintenance"})))
        driver = self.start()
        banner = wait_until(lambda: driver.execute(
            "return document.querySelector('[data-slot=\"status-banners\"]').innerText"), timeout=30)
        # A machine without a network (a namespace with loopback only) reports itself offline.
        if driver.execute("return navigator.onLine"):
            self.assertIn("Velmora can't be reached right now", banner)
        else:
            self.assertIn("You're offline.", banner)
        self.assertIn("Retry", banner)
        height = driver.execute(
            "return getComputedStyle(document.documentElement).getPropertyValue('--bottom-banners-height')")
        self.assertNotEqual(height.strip(), "0px")
        driver.screenshot(os.path.join(OUT, "offline-banner.png"))

    def test_signed_out_the_app_area_leads_to_sign_in_and_an_unknown_path_to_the_error_page(self):
        driver = self.start()
        driver.navigate("app://localhost/app/horses")
        wait_until(lambda: driver.url() == "app://localhost/", timeout=15)
        self.assertFalse(driver.execute("return !!document.querySelector('[data-slot=\"force-update\"]')"))

        driver.navigate("app://localhost/no-such-screen")
        wait_until(lambda: driver.execute("return !!document.querySelector('[data-slot=\"error-page\"]')"),
                   timeout=15)
        text = wait_until(lambda: driver.execute("return document.body.innerText"))
        self.assertIn("Error", text)
        self.assertIn("Not Found", text)
        wait_until(lambda: not driver.execute("return !!document.getElementById('app-splash')"), timeout=15)
        driver.screenshot(os.path.join(OUT, "error-page.png"))
        # Its button leads home, which the guard turns into the sign-in page for a signed-out user.
        driver.execute("document.querySelector('[data-slot=\"error-page\"] button').click()")
        wait_until(lambda: driver.url() == "app://localhost/", timeout=15)


if __name__ == "__main__":
    unittest.main(verbosity=2)
