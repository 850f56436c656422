"""The boot splash of a first start (no session ever saved) in the real app
against the fake back end: with the service answering, the sign-in page comes
at the splash's minimum time; with the health check answering 503 the splash
stays, names the problem and offers Retry."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from hostkit import BackendAppCase  # noqa: E402
from test_frame_start import WATCH_SPLASH  # noqa: E402
from webdriver import wait_until  # noqa: E402

PROBLEM = "const s = document.getElementById('app-splash'); return s ? s.getAttribute('data-problem') : 'gone'"
TEXT = "const e = document.getElementById(arguments[0]); return e ? e.textContent : null"
ENGLISH = {
    "offline": "You're offline. Connect to the internet and try again.",
    "no-internet": "Your connection isn't reaching the internet. Check your Wi-Fi or mobile data and try again.",
    "api-down": "Velmora's server isn't answering. Your connection is fine: please try again in a few minutes.",
}


class FirstStartSplash(BackendAppCase):
    HOME_PREFIX = "velmora-e2e-first-splash-"

    def reload(self, language="en", mode="light"):
        d = self.driver
        d.execute("localStorage.setItem('velmora-language', arguments[0]); localStorage.setItem('mode-watcher-mode', arguments[1])",
                  language, mode)
        d.navigate("app://localhost/")
        return d.execute(WATCH_SPLASH)

    def test_the_service_answering_keeps_the_fast_start(self):
        self.backend.script("/api/health", (200, json.dumps({"status": "ok"})))
        self.start()
        seen = self.reload()
        self.assertIsNotNone(seen, "the splash was already gone when the page had loaded")
        seen = wait_until(lambda: (s := self.driver.execute("return window.__splashSeen")) and s["goneAt"] and s, timeout=10)
        self.assertLess(seen["hideAt"], 2500)
        self.assertIsNone(self.driver.execute("return document.querySelector('#app-splash[data-problem]')"))
        wait_until(lambda: self.driver.execute("return !!document.querySelector('input[type=password]')"), timeout=10)

    def test_the_health_check_answering_503_shows_the_problem_and_retry(self):
        self.backend.script("/api/health", (200, json.dumps({"status": "ok"})))
        self.start()
        self.backend.script("/api/health", (503, json.dumps({"status": "unhealthy", "blobStorage": "down"})))
        # The namespace of the test has no way out: beside the failed health check the
        # diagnosis finds the device offline or without internet; each names its problem.
        for language, mode in (("en", "light"), ("de", "dark")):
            self.assertIsNotNone(self.reload(language, mode))
            wait_until(lambda: self.driver.execute(PROBLEM) not in (None, "gone"), timeout=15)
            problem = self.driver.execute(PROBLEM)
            self.assertIn(problem, ENGLISH)
            self.assertTrue(self.driver.execute(
                "return getComputedStyle(document.getElementById('app-splash-retry')).display !== 'none'"))
            if language == "en":
                self.assertEqual(self.driver.execute(TEXT, "app-splash-message"), ENGLISH[problem])
                self.assertEqual(self.driver.execute(TEXT, "app-splash-retry"), "Retry")
            else:
                self.assertEqual(self.driver.execute(TEXT, "app-splash-retry"), "Erneut versuchen")
            self.shot(f"first-start-splash-problem-{language}-{mode}.png")
        self.assertGreaterEqual(len(self.backend.taken("/api/health")), 2)


if __name__ == "__main__":
    unittest.main(verbosity=2)
