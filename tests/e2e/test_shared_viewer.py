"""The shared-analysis viewer opened by a signed-in user in the real app against
the fake back end: one request for the link, then the analysis or the
unavailable text, and no more requests while the page stands."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from hostkit import BackendAppCase  # noqa: E402
from test_analyses_list import ANNA, TOKEN, analyses  # noqa: E402
from webdriver import wait_until  # noqa: E402


SHOWN = "return !!document.querySelector(arguments[0])"
TEXT = "const el = document.querySelector(arguments[0]); return el ? el.innerText : ''"
# Resolves once the page has painted twice more and its pending work has settled.
SETTLE = """const done = arguments[0];
let frames = 0;
const step = () => (++frames < 30 ? requestAnimationFrame(step) : done(true));
requestAnimationFrame(step);"""


class SharedViewerSignedIn(BackendAppCase):
    HOME_PREFIX = "velmora-e2e-shared-"

    def seed(self):
        self.backend.add_account(**ANNA)
        token = self.backend.sign_in(ANNA)
        stella = self.backend.api("POST", "/horses", {"name": "Stella", "gender": "mare"}, token)["horseId"]
        self.backend._call("analyses", {"analyses": analyses(stella, stella), "shares": [{"token": TOKEN, "analysisId": "a01"}]})
        self.start_signed_in(ANNA["email"], ANNA["password"])

    def asked(self):
        return [r for r in self.backend.taken("/api/shared-analyses") if r["method"] == "GET"]

    def test_a_link_opened_signed_in_asks_once_and_shows_the_analysis_or_the_unavailable_text(self):
        self.seed()
        for language, mode in (("en", "light"), ("de", "dark")):
            self.driver.execute("localStorage.setItem('velmora-language', arguments[0]);"
                                "localStorage.setItem('mode-watcher-mode', arguments[1])", language, mode)
            before = len(self.asked())
            self.open(f"/shared-analysis#token={TOKEN}", '[data-slot="shared-analysis"]')
            wait_until(lambda: self.driver.execute(SHOWN, '[data-slot="shared-horse"]'), timeout=20)
            self.driver.execute_async(SETTLE)
            self.assertEqual(self.driver.execute(TEXT, '[data-slot="shared-horse"]'), "Stella")
            asked = self.asked()[before:]
            self.assertEqual(len(asked), 1, f"{len(asked)} requests for one link")
            self.assertTrue(asked[0]["headers"]["authorization"].startswith("Bearer "))
            self.shot(f"shared-signed-in-{language}-{mode}.png")

        # An unknown token: one request, then the unavailable text, and it stays at one.
        before = len(self.asked())
        self.open(f"/shared-analysis?token={'f' * 64}", '[data-slot="shared-unavailable"]')
        self.driver.execute_async(SETTLE)
        self.assertEqual(len(self.asked()) - before, 1)
        self.assertIn("Dieser Link ist", self.driver.execute(TEXT, '[data-slot="shared-unavailable"]'))
        self.shot("shared-signed-in-unavailable-de-dark.png")


if __name__ == "__main__":
    unittest.main(verbosity=2)
