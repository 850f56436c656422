"""The new-analysis wizard in the real app against the fake back end, on
generated two-pass clips with the colour-tracking test model: a horse chosen,
the recording guide and its quiz the first time, a clip imported through the
native dialog, prepared by the editor and sent, the analysis created and
followed to its page; a start refused while another analysis runs, whose clip
goes once the user removes it; a second clip kept for later, opened on its own
page and analysed from there; and no processed clip left in temp_videos."""
import json
import os
import shutil
import sqlite3
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from checkkit import TwoPassClipCase  # noqa: E402
from hostkit import app_data_dir, invoke  # noqa: E402
from webdriver import wait_until  # noqa: E402


ANNA = {"userId": "u-anna", "email": "anna@example.com", "username": "anna", "password": "Secret1!",
        "firstName": "Anna"}
CLICK = "document.querySelector(arguments[0]).click(); return true"
# A namespace with loopback only reports the device offline; this run plays a
# device on a working network.
ONLINE = "Object.defineProperty(Navigator.prototype, 'onLine', {configurable: true, get: () => true}); return true"


class NewAnalysis(TwoPassClipCase):
    HOME_PREFIX = "velmora-e2e-wizard-"

    def setUp(self):
        super().setUp()
        self.backend.add_account(**ANNA)
        self.backend.script("/api/health", (200, json.dumps({"status": "ok"})))
        self.backend.script("/api/analyses/active/check", (200, json.dumps({"hasActive": False})))
        # The fake's analysing service: one poll still processing, then done, so the
        # progress step stays long enough to be seen; its records carry the horse.
        self.backend._call("analysis-runs", {"plan": [{"status": "processing", "progress": 40},
                                                      {"status": "completed", "progress": 100}]})

    # ---- helpers ------------------------------------------------------------

    def click(self, selector):
        self.driver.execute(CLICK, selector)

    def go(self, path, ready):
        """In-app navigation: the page (and its online state) stays."""
        self.driver.execute("window.__velmoraNavigate(arguments[0]); return true", path)
        wait_until(lambda: self.shown(ready), timeout=30)

    def add_horse(self, name):
        """Anna's horse, made at the back end before the app starts."""
        token = self.backend.sign_in(ANNA)
        return self.backend.api("POST", "/horses", {"name": name, "breed": "arabian"}, token)["horseId"]

    def open_online(self, path, ready):
        """Loads the app, brings it online, then opens `path` inside it."""
        self.open("/app", "[data-slot=sidebar-wrapper]")
        self.driver.execute(ONLINE)
        wait_until(lambda: self.hook("data", "checkConnection")["value"]["isOnline"], timeout=20)
        self.go(path, ready)

    def location(self):
        return self.driver.execute("return location.pathname + location.search")

    def data(self):
        return app_data_dir(self.home)

    def folder(self, name):
        path = os.path.join(self.data(), name)
        return sorted(os.listdir(path)) if os.path.isdir(path) else []

    def kept_rows(self):
        db = os.path.join(self.home, "config", "com.ostrand.velmora", "offline.db")
        with sqlite3.connect(db) as conn:
            return [json.loads(r[0]) for r in
                    conn.execute("SELECT data FROM offline_items WHERE collection = 'kept_videos'")]

    def place_clip(self, name):
        """A copy of the clip in a folder of the user's, as the open dialog will pick it."""
        folder = os.path.join(self.home, "Videos")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name)
        shutil.copy(self.clip, path)
        return path

    def import_clip(self, name):
        path = self.place_clip(name)
        self.assertEqual(invoke(self.driver, "e2e_seed_dialog", {"path": path}), {"ok": True, "value": None})
        self.click("[data-testid=upload-button]")
        wait_until(lambda: self.shown("[data-testid=video-editor]"), timeout=30)
        self.assertEqual(self.driver.execute("return document.querySelector('[data-testid=new-analysis-wizard]').dataset.step"), "2")
        wait_until(lambda: self.shown("[data-testid=result-panel]"), timeout=300)
        self.assertEqual(self.driver.execute("return document.querySelector('[data-testid=result-panel]').dataset.result"),
                         "passed")
        return path

    def wait_for_result_page(self, analysis_id):
        wait_until(lambda: self.location() == f"/app/analyses/{analysis_id}", timeout=90)

    def sessions(self):
        return self.backend._call("uploads?session=")

    # ---- the user's path ----------------------------------------------------

    def test_choose_import_send_then_keep_open_and_analyse_a_second_clip(self):
        horse_id = self.add_horse("Bella")
        self.start_signed_in(ANNA["email"], ANNA["password"])
        self.open_online("/app/analyses/new", f"[data-horse-row='{horse_id}']")
        self.assertIn("Choose Horse", self.text("[data-testid=wizard-steps]"))
        self.shot("wizard-step-horse.png")

        # First visit of the add-video step: the guide opens forced, the quiz follows the tour.
        self.click(f"[data-horse-row='{horse_id}'] [data-action=select-horse]")
        wait_until(lambda: self.shown("[data-testid=recording-guide][data-phase=tour]"), timeout=20)
        self.assertEqual(self.driver.execute("return document.querySelector('[data-testid=recording-guide]').dataset.forced"),
                         "true")
        wait_until(lambda: self.driver.execute(
            "const v = document.querySelector('[data-testid=guide-demo-clip]'); return !!v && v.readyState >= 2"), timeout=20)
        self.shot("wizard-guide.png")
        for _ in range(9):
            self.click("[data-testid=guide-next]")
        self.assertIn("Continue to the quiz", self.text("[data-testid=guide-finish]"))
        self.click("[data-testid=guide-finish]")
        wait_until(lambda: self.shown("[data-testid=quiz-start]"))
        self.click("[data-testid=quiz-start]")
        for i in range(7):
            wait_until(lambda: self.shown("[data-testid=quiz-option-0]:not([disabled])"))
            self.click("[data-testid=quiz-option-1]")
            wait_until(lambda: self.shown("[role=status]"))
            if i == 0:
                self.assertIn("Correct!", self.text("[data-testid=recording-guide] [role=status]"))
                self.shot("wizard-quiz.png")
            self.click("[data-testid=quiz-next]")
        wait_until(lambda: not self.shown("[data-testid=recording-guide]"))
        self.assertEqual(self.driver.execute(
            "return localStorage.getItem('velmora_analysis_quiz_completed:u-anna')"), "true")
        self.assertIn("Add a video of Bella", self.text("[data-testid=step-video]"))
        self.shot("wizard-step-video.png")

        # Import, preparation, hand-off and the analysis.
        source = self.import_clip("first.mp4")
        self.shot("wizard-step-editor.png")
        self.click("[data-testid=analyze]")
        wait_until(lambda: self.shown("[data-testid=progress-view]"), timeout=30)
        wait_until(lambda: self.sessions()["sessions"] and self.sessions()["sessions"][0]["completed"], timeout=60)
        # While it runs, the user may tell how the video was recorded.
        wait_until(lambda: self.shown("[data-testid=conditions-card]"), timeout=20)
        self.shot("wizard-step-analysis.png")
        self.wait_for_result_page("analysis-1")
        [session] = self.sessions()["sessions"]
        self.assertEqual(self.sessions()["analyses"], [{"analysisId": "analysis-1", "horseId": horse_id, "status": "in_queue"}])
        # The imported file is the user's and stays; no processed copy is left.
        self.assertTrue(os.path.exists(source))
        wait_until(lambda: self.folder("temp_videos") == [], timeout=20)
        self.assertEqual(self.folder(os.path.join("offline-data", "videos")), [])

        # The next start is refused while the back end runs another analysis: the
        # clip stays for a later start until the user removes it, and then it goes.
        # The guide does not open again.
        self.open_online(f"/app/analyses/new?horse={horse_id}", "[data-testid=upload-button]")
        self.assertFalse(self.shown("[data-testid=recording-guide]"))
        self.import_clip("refused.mp4")
        self.backend.script("/api/analyses/active/check", (200, json.dumps({"hasActive": True})))
        self.click("[data-testid=analyze]")
        wait_until(lambda: self.shown("[data-testid=analysis-busy-dialog]"), timeout=30)
        wait_until(lambda: self.shown("[data-testid=clip-preview]") and self.shown("[data-testid=quality-box][data-passed=true]"))
        self.assertEqual(len(self.folder("temp_videos")), 1)
        self.assertEqual(len(self.sessions()["sessions"]), 1)
        self.driver.execute("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); return true")
        wait_until(lambda: not self.shown("[data-testid=analysis-busy-dialog]"))
        self.click("[data-testid=clip-preview] button")
        wait_until(lambda: self.folder("temp_videos") == [], timeout=20)
        self.backend.script("/api/analyses/active/check", (200, json.dumps({"hasActive": False})))

        # A second clip kept for later.
        wait_until(lambda: self.shown("[data-testid=upload-button]"))
        self.import_clip("second.mp4")
        self.click("[data-testid=keep-for-later]")
        wait_until(lambda: self.location() == "/app/analyses", timeout=30)
        [kept] = self.kept_rows()
        self.assertEqual((kept["ownerUserId"], kept["horseId"], kept["horseName"]), ("u-anna", horse_id, "Bella"))
        self.assertEqual(self.folder("kept-videos"), [os.path.basename(kept["localVideoPath"])])
        self.assertEqual(self.folder("temp_videos"), [])

        # Found under Analyses; its page: the clip, its check result, and the analysis from there.
        wait_until(lambda: self.shown(f"[data-testid=kept-videos-panel] [data-kept-video='{kept['id']}']"), timeout=20)
        self.assertIn("Bella", self.text("[data-testid=kept-videos-panel]"))
        self.shot("analyses-kept-panel.png")
        self.click(f"[data-kept-video='{kept['id']}']")
        wait_until(lambda: self.shown("[data-testid=kept-result]"), timeout=20)
        wait_until(lambda: self.driver.execute(
            "const v = document.querySelector('[data-testid=kept-player]'); return !!v && v.readyState >= 2"), timeout=30)
        self.assertIn("Bella · checked on", self.text("[data-testid=kept-description]"))
        self.assertEqual(self.driver.execute("return document.querySelector('[data-testid=kept-result]').dataset.result"),
                         "passed")
        self.shot("kept-video-page.png")
        self.click("[data-testid=kept-analyze]")
        wait_until(lambda: "kept=" in self.location() or self.location().startswith("/app/analyses/analysis-2"),
                   timeout=20)
        self.wait_for_result_page("analysis-2")
        self.assertEqual([a["analysisId"] for a in self.sessions()["analyses"]], ["analysis-1", "analysis-2"])
        # Sent: the kept row and its copy are gone, and nothing waits in temp_videos.
        wait_until(lambda: self.kept_rows() == [] and self.folder("kept-videos") == [], timeout=20)
        self.assertEqual(self.folder("temp_videos"), [])


if __name__ == "__main__":
    unittest.main()
