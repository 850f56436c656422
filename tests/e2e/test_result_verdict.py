"""What the analyses list and the result page say about an analysis whose result
is not known, in the real app against the fake back end: a result that could
not be downloaded (with Retry), an analysis still running (with its progress),
"–" in the list where no level is known, and one verdict for one analysis."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from hostkit import BackendAppCase  # noqa: E402
from webdriver import wait_until  # noqa: E402

ANNA = {"userId": "u-anna", "email": "anna@example.com", "username": "anna", "password": "Secret1!",
        "firstName": "Anna", "lastName": "Berg"}
SHOWN = "const e = document.querySelector(arguments[0]); return !!e && e.getClientRects().length > 0;"
TEXT = "const el = document.querySelector(arguments[0]); return el ? el.innerText : ''"
LEVEL = "const el = document.querySelector(arguments[0]); return el ? el.dataset.level : null"


class ResultVerdict(BackendAppCase):
    HOME_PREFIX = "velmora-e2e-verdict-"

    def setUp(self):
        super().setUp()
        self.backend.add_account(**ANNA)
        token = self.backend.sign_in(ANNA)
        self.horse = self.backend.api("POST", "/horses", {"name": "Nova", "gender": "mare"}, token)["horseId"]

    def record(self, analysis_id, **fields):
        return {"analysisId": analysis_id, "horseId": self.horse, "horseName": "Nova", "userId": ANNA["userId"],
                "gait": "walk", "direction": "left_to_right", "createdAt": "2026-03-04T10:00:00Z", **fields}

    def settings(self, language, mode):
        self.js("localStorage.setItem('velmora-language', arguments[0]); localStorage.setItem('mode-watcher-mode', arguments[1])",
                language, mode)

    def open_result(self, analysis_id):
        self.open(f"/app/analyses/{analysis_id}", "[data-slot=analysis-result-page]")
        wait_until(lambda: not self.js("return !!document.querySelector('[data-testid=result-placeholder]')"), timeout=30)

    def test_a_result_that_could_not_be_downloaded_says_so_and_retries(self):
        self.backend._call("analyses", {"analyses": [self.record("a-1", status="completed")]})
        self.backend.script("/api/analyses/a-1/download/result", (500, json.dumps({"error": "Blob store down"})))
        self.start_signed_in(ANNA["email"], ANNA["password"])
        for language, mode in (("en", "light"), ("de", "dark")):
            self.settings(language, mode)
            self.open_result("a-1")
            wait_until(lambda: self.js(SHOWN, "[data-testid=result-load-failed]"), timeout=30)
            self.assertEqual(self.js(LEVEL, "[data-row=anomalies] [data-level]"), "unknown")
            self.assertFalse(self.js(SHOWN, "[data-testid=result-tabs]"))
            self.js("document.querySelector('[data-testid=result-load-failed]').scrollIntoView({block: 'center'})")
            self.shot(f"result-load-failed-{language}-{mode}.png")
        self.assertIn("Das Ergebnis dieser Analyse konnte nicht geladen werden.", self.js(TEXT, "[data-testid=result-load-failed]"))

        # The blob store is back: Retry reads the document and the verdict appears.
        self.backend.script("/api/analyses/a-1/download/result",
                            (200, json.dumps({"downloadUrl": f"http://127.0.0.1:{self.backend.blob_port}/results/a-1.json"})))
        before = len(self.backend.taken("/api/analyses/a-1/download/result"))
        self.driver.click(self.driver.find("[data-action=retry-result]"))
        wait_until(lambda: self.js(SHOWN, "[data-testid=result-tabs]"), timeout=30)
        self.assertGreater(len(self.backend.taken("/api/analyses/a-1/download/result")), before)
        self.assertIn(self.js(LEVEL, "[data-row=anomalies] [data-level]"), ("none", "watch", "detected"))

    def test_an_analysis_still_running_shows_its_progress_not_a_verdict(self):
        self.backend._call("analyses", {"analyses": [self.record("a-2", status="processing")]})
        self.backend.script("/api/analyses/a-2/progress",
                            (200, json.dumps({"status": "processing", "progress": 40, "progressMessage": "Tracking the legs"})))
        self.start_signed_in(ANNA["email"], ANNA["password"])
        for language, mode in (("en", "light"), ("de", "dark")):
            self.settings(language, mode)
            self.open_result("a-2")
            wait_until(lambda: self.js(SHOWN, "[data-testid=result-running-percent]"), timeout=30)
            self.assertEqual(self.js(LEVEL, "[data-row=anomalies] [data-level]"), "unknown")
            self.assertFalse(self.js(SHOWN, "[data-testid=result-tabs]"))
            self.assertFalse(self.js(SHOWN, "[data-testid=result-load-failed]"))
            self.js("document.querySelector('[data-testid=result-running]').scrollIntoView({block: 'center'})")
            self.shot(f"result-running-{language}-{mode}.png")
        self.assertIn("40", self.js(TEXT, "[data-testid=result-running-percent]"))
        self.assertGreaterEqual(len(self.backend.taken("/api/analyses/a-2/progress")), 1)
        self.assertEqual(self.backend.taken("/api/analyses/a-2/download/result"), [])

    def test_the_list_shows_a_dash_where_no_level_is_known_and_the_same_verdict_as_the_result_page(self):
        self.backend._call("analyses", {"analyses": [
            self.record("a-1", status="completed", findingLevel="watch", anomaliesDetected=0,
                        createdAt="2026-03-05T10:00:00Z"),
            self.record("a-2", status="completed"),
            self.record("a-3", status="completed", anomaliesDetected=0, createdAt="2026-03-03T10:00:00Z")]})
        self.start_signed_in(ANNA["email"], ANNA["password"])
        self.settings("en", "light")
        self.open("/app/analyses", '[data-slot="analyses-table"]')
        cell = '[data-analysis-row="{}"] [data-level]'
        wait_until(lambda: self.js(LEVEL, cell.format("a-3")) is not None, timeout=30)
        self.assertEqual(self.js(LEVEL, cell.format("a-1")), "watch")
        self.assertEqual(self.js(LEVEL, cell.format("a-2")), "unknown")
        self.assertEqual(self.js(TEXT, cell.format("a-2")).strip(), "–")
        self.assertEqual(self.js(LEVEL, cell.format("a-3")), "none")
        self.shot("analyses-list-unknown-level.png")
        self.open_result("a-1")
        wait_until(lambda: self.js(SHOWN, "[data-testid=result-tabs]"), timeout=30)
        self.assertEqual(self.js(LEVEL, "[data-row=anomalies] [data-level]"), "watch")


if __name__ == "__main__":
    unittest.main(verbosity=2)
