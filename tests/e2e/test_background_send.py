"""A video the upload queue sends in the background, in the real app against the
fake back end: the wizard sent a clip while the device was offline, so it
waits as "not sent yet"; once the device is online again the queue sends it,
the wizard moves on to the analysis and follows its progress (one figure, no
"not online yet" banner), the analyses list shows it, and the next "New
analysis" follows the same run instead of a blank "Analysis in progress"."""
import json
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from checkkit import TwoPassClipCase  # noqa: E402
from hostkit import invoke  # noqa: E402
from webdriver import wait_until  # noqa: E402

ANNA = {"userId": "u-anna", "email": "anna@example.com", "username": "anna", "password": "Secret1!",
        "firstName": "Anna"}
CLICK = "document.querySelector(arguments[0]).click(); return true"
ONLINE = "Object.defineProperty(Navigator.prototype, 'onLine', {configurable: true, get: () => arguments[0]}); return true"


class BackgroundSend(TwoPassClipCase):
    HOME_PREFIX = "velmora-e2e-background-send-"

    def setUp(self):
        super().setUp()
        self.backend.add_account(**ANNA)
        self.backend.script("/api/health", (200, json.dumps({"status": "ok"})))
        self.backend._call("analysis-runs", {"plan": [{"status": "processing", "progress": 40, "progressMessage": "Tracking the legs"}]})

    def check_connection(self):
        return self.driver.execute_async("""
            const done = arguments[0];
            Promise.resolve(window.__velmoraTest.data.checkConnection()).then(done, e => done({error: String(e)}));
        """)

    def online(self, value):
        """The device's online flag set; checked until the page agrees (going offline takes more than one failed check)."""
        self.driver.execute(ONLINE, value)
        wait_until(lambda: (self.check_connection().get("value") or {}).get("isOnline") == value, timeout=60)

    def test_the_wizard_follows_a_video_the_queue_sent_after_the_connection_came_back(self):
        token = self.backend.sign_in(ANNA)
        horse = self.backend.api("POST", "/horses", {"name": "Bella", "breed": "arabian"}, token)["horseId"]
        self.start_signed_in(ANNA["email"], ANNA["password"])
        self.driver.execute("localStorage.setItem('velmora_video_guide_seen', 'true');"
                            "localStorage.setItem('velmora_analysis_quiz_completed:u-anna', 'true')")
        self.open("/app", "[data-slot=sidebar-wrapper]")
        self.online(True)
        self.driver.execute("window.__velmoraNavigate(arguments[0]); return true", f"/app/analyses/new?horse={horse}")
        wait_until(lambda: self.shown("[data-testid=upload-button]"), timeout=30)

        folder = os.path.join(self.home, "Videos")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "clip.mp4")
        shutil.copy(self.clip, path)
        self.assertEqual(invoke(self.driver, "e2e_seed_dialog", {"path": path}), {"ok": True, "value": None})
        self.driver.execute(CLICK, "[data-testid=upload-button]")
        wait_until(lambda: self.shown("[data-testid=result-panel]"), timeout=300)

        # Sent while offline: the queue keeps it.
        self.online(False)
        self.driver.execute(CLICK, "[data-testid=analyze]")
        try:
            wait_until(lambda: self.shown("[data-testid=queued-panel]"), timeout=60)
        except AssertionError:
            self.shot("background-send-not-queued.png")
            raise AssertionError(self.driver.execute("return document.body.innerText.slice(0, 1500)"))
        self.assertEqual(self.backend._call("uploads?session=")["sessions"], [])

        # Online again: the queue sends it and the wizard follows the analysis.
        self.online(True)
        wait_until(lambda: self.shown("[data-testid=progress-view]"), timeout=90)
        wait_until(lambda: "Tracking the legs" in (self.text("[data-testid=progress-message]") or ""), timeout=30)
        [session] = self.backend._call("uploads?session=")["sessions"]
        self.assertTrue(session["completed"])
        self.assertGreaterEqual(len(self.backend.taken(f"/api/analyses/{session['analysisId']}/progress")), 1)
        self.assertIn("40%", self.text("[data-testid=progress-view]"))
        self.assertNotIn("not online yet", self.driver.execute("return document.body.innerText"))
        self.shot("background-send-followed.png")

        # The list shows it without a reload, and "New analysis" follows the same run.
        self.driver.execute("window.__velmoraNavigate('/app/analyses'); return true")
        wait_until(lambda: self.shown(f"[data-analysis-row='{session['analysisId']}']"), timeout=30)
        self.driver.execute("window.__velmoraNavigate('/app/analyses/new'); return true")
        wait_until(lambda: self.shown("[data-testid=progress-view]"), timeout=30)
        wait_until(lambda: "Tracking the legs" in (self.text("[data-testid=progress-message]") or ""), timeout=30)
        self.shot("background-send-new-analysis.png")


if __name__ == "__main__":
    unittest.main(verbosity=2)
