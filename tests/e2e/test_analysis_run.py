"""An analysis run in the real app against the fake back end playing the
analysing service: a clip is uploaded block by block, the analysis is created,
its progress comes from the fake (0 -> 40 -> 100) and it completes, with the
progress bar and the time left on screen; a failure with a code shows its
text, a service failure is retried without a new upload; a second analysis
while one runs opens the busy dialog; an unsent video is listed, opens the
unsent dialog, and is sent from its panel."""
import json
import os
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(__file__))
from kit import edited_clip  # noqa: E402
from kit import SignedInCase  # noqa: E402
from hostkit import app_data_dir  # noqa: E402
from webdriver import wait_until  # noqa: E402
from kit import BODY, SHOWN, TEXT  # noqa: E402

ANNA = {"userId": "u-anna", "email": "anna@example.com", "username": "anna", "password": "Secret1!",
        "firstName": "Anna", "lastName": "Lind"}
CHUNK = 65536
BLOCKS = 12


class AnalysisRun(SignedInCase):
    HOME_PREFIX = "velmora-e2e-analysis-"
    ACCOUNT = ANNA

    def setUp(self):
        super().setUp()
        self.clip = edited_clip(self.home, "clip.webm", CHUNK * (BLOCKS - 1) + 777, lambda i: i * 13)

    # ---- helpers ---------------------------------------------------------------

    def click_text(self, text, scope="body"):
        wait_until(lambda: self.js("""
            const [scope, text] = arguments;
            const b = [...document.querySelectorAll(scope + ' button')].find(b => b.innerText.trim() === text && !b.disabled);
            if (b) b.click();
            return !!b;""", scope, text), timeout=15)

    def wait_text(self, text, timeout=20):
        wait_until(lambda: text in self.js(BODY), timeout=timeout)

    def control(self, what, body=None):
        return self.backend._call(what if body is not None else f"{what}?session=", body)

    def add_horse(self):
        """A horse of the signed-in account, added through the page's own API client."""
        answer = self.page("apiRequest", "/horses", {"method": "POST", "body": {"name": "Nova"}})
        self.assertTrue(answer["ok"], answer)
        return answer["value"]["data"]["horseId"]

    def start_preview(self, block_delay_ms=0):
        self.control("uploads", {"chunkSizeBytes": CHUNK, "blockDelayMs": block_delay_ms})
        self.start_signed_in(ANNA["email"], ANNA["password"])
        self.horse = self.add_horse()
        self.set_online(True)
        query = urllib.parse.urlencode({"video": self.clip, "horse": self.horse})
        self.open(f"/app/dev/analysis?{query}", '[data-testid="start-analysis"]')
        self.set_online(True)
        wait_until(lambda: self.hook("data", "checkConnection")["value"]["isOnline"], timeout=20)

    def set_online(self, online):
        # A namespace with loopback only reports the device offline; these runs play one with a network.
        self.js("const v = arguments[0]; Object.defineProperty(Navigator.prototype, 'onLine', {configurable: true, get: () => v});",
                online)

    def progress(self):
        return self.js(TEXT, '[data-testid="progress-value"]'), self.js(TEXT, '[data-testid="progress-message"]'), \
            self.js(TEXT, '[data-testid="time-left"]')

    def sessions(self):
        return self.control("uploads")["sessions"]

    # ---- paths -----------------------------------------------------------------

    def test_a_clip_is_uploaded_analysed_with_progress_and_completes(self):
        self.start_preview(block_delay_ms=700)
        self.click('[data-testid="start-analysis"]')

        # The upload fills 10 % to 20 % of the bar, with the time left from its speed.
        wait_until(lambda: "Sending the video" in self.progress()[1] and "left" in self.progress()[2], timeout=30)
        value, message, left = self.progress()
        self.assertTrue(10 <= int(value.rstrip("%")) <= 20, value)
        self.assertRegex(left, r"about \d+ (s|min) left")
        self.shot("analysis-run-upload.png")

        # The fake reports 0 (shown 9, as the bar is pulled below the next milestone), then 40.
        wait_until(lambda: self.progress()[0] == "40%", timeout=40)
        self.assertEqual(self.progress()[1:], ("Analyzing video...", "about 20 s left"))
        self.shot("analysis-run-processing.png")

        wait_until(lambda: self.js(TEXT, '[data-testid="run-result"]') == "analysis-1", timeout=40)
        self.wait_text("Analysis Completed!")
        self.wait_text("Your analysis has been completed successfully.")
        [upload] = self.sessions()
        self.assertTrue(upload["completed"])
        self.assertEqual([b["puts"] for b in upload["blocks"]], [1] * BLOCKS)
        # The ".webm" clip went as an ".mp4" copy, and the queue let go of it.
        self.assertEqual(self.hook("uploads", "queue")["value"], [])
        created = [json.loads(r["body"]) for r in self.backend.taken("/api/analyses/upload-sessions")]
        self.assertTrue(created[0]["fileName"].endswith(".mp4"), created[0])
        self.assertEqual([a["status"] for a in self.control("analysis-runs")["analyses"]], ["completed"])

    def test_a_failure_with_a_code_shows_its_text_and_a_service_failure_is_retried_without_a_new_upload(self):
        self.control("analysis-runs", {"plan": [
            {"status": "processing", "progress": 10},
            {"status": "failed", "errorMessage": "Pass check stopped: E_VIDEO_TOO_DARK"}]})
        self.start_preview()
        self.click('[data-testid="start-analysis"]')
        wait_until(lambda: self.js(SHOWN, '[data-testid="analysis-failure-panel"]'), timeout=40)
        panel = self.js(TEXT, '[data-testid="analysis-failure-panel"]')
        self.assertIn("This video could not be analyzed", panel)
        self.assertIn("The video is too dark to follow the horse's legs.", panel)
        self.assertIn("Tips for a successful analysis", panel)
        self.assertFalse(self.js(SHOWN, '[data-testid="retry-same-video"]'))
        self.shot("analysis-failure-video.png")

        # A second clip fails on the service's side: the same video is analysed again.
        self.control("analysis-runs", {
            "plan": [{"status": "processing", "progress": 10},
                     {"status": "failed", "errorMessage": "Worker lost: E_GPU_UNAVAILABLE"}],
            "retryPlan": [{"status": "processing", "progress": 60, "estimatedSecondsRemaining": 8},
                          {"status": "completed", "progress": 100}]})
        self.click('[data-testid="try-new-video"]')
        self.click('[data-testid="start-analysis"]')
        wait_until(lambda: self.js(SHOWN, '[data-testid="retry-same-video"]'), timeout=40)
        panel = self.js(TEXT, '[data-testid="analysis-failure-panel"]')
        self.assertIn("The analysis didn't finish because of a problem on our side", panel)
        self.assertIn("A temporary problem on our side.", panel)
        self.shot("analysis-failure-service.png")
        uploads_before = len(self.backend.taken("/api/analyses/upload-sessions"))
        self.click('[data-testid="retry-same-video"]')
        wait_until(lambda: self.js(TEXT, '[data-testid="run-result"]') == "analysis-2", timeout=40)
        self.assertFalse(self.js(SHOWN, '[data-testid="analysis-failure-panel"]'))
        self.assertEqual(self.control("analysis-runs")["analyses"][0]["status"], "completed")
        self.assertEqual(len(self.backend.taken("/api/analyses/analysis-2/retry")), 1)
        self.assertEqual(len(self.backend.taken("/api/analyses/upload-sessions")), uploads_before)
        self.assertEqual(len(self.sessions()), 2)

    def test_a_second_analysis_while_one_runs_opens_the_busy_dialog(self):
        self.start_preview()
        self.control("analysis-runs", {"analyses": [{"analysisId": "running-1", "horseId": self.horse,
                                                     "status": "processing", "createdAt": "2026-06-01T12:00:00Z"}]})
        self.click('[data-testid="start-analysis"]')
        wait_until(lambda: self.js(SHOWN, '[data-testid="analysis-busy-dialog"]'), timeout=20)
        dialog = self.js(TEXT, '[data-testid="analysis-busy-dialog"]')
        self.assertIn("An analysis is already in progress", dialog)
        self.assertIn("You'll get a notification when it's ready.", dialog)
        self.shot("analysis-busy-running.png")
        self.assertEqual(self.sessions(), [])
        self.click_text("Open the analysis", '[data-testid="analysis-busy-dialog"]')
        wait_until(lambda: self.js("return location.pathname") == "/app/analyses/running-1", timeout=15)

    def test_an_unsent_video_is_listed_blocks_a_new_analysis_and_is_sent_from_its_panel(self):
        self.start_preview()
        wait_until(lambda: self.hook("uploads", "activeUser").get("value") == ANNA["userId"], timeout=20)
        # The device goes offline, so nothing sends the video before the user asks.
        self.set_online(False)
        for _ in range(2):
            state = self.hook("data", "checkConnection")
        self.assertFalse(state["value"]["isOnline"], state)
        answer = self.hook("uploads", "enqueuePath", self.clip,
                           {"horseId": self.horse, "horseName": "Nova", "direction": "unknown", "gait": "walk", "fps": 30})
        self.assertTrue(answer["ok"], answer)
        item = answer["value"]
        wait_until(lambda: self.js(SHOWN, f'[data-queued-upload="{item["id"]}"]'), timeout=15)
        row = self.js(TEXT, f'[data-queued-upload="{item["id"]}"]')
        self.assertIn("Nova", row)
        self.assertIn("Not sent yet", row)
        self.shot("analysis-queued-panel.png")

        # The bin asks first; cancelling keeps the video.
        self.click(f'[data-queued-upload="{item["id"]}"] button')
        wait_until(lambda: self.js(SHOWN, '[data-testid="queued-delete-dialog"]'), timeout=10)
        self.assertIn("Delete the unsent video?", self.js(TEXT, '[data-testid="queued-delete-dialog"]'))
        self.shot("analysis-queued-delete.png")
        self.click_text("Cancel", '[data-testid="queued-delete-dialog"]')
        wait_until(lambda: not self.js(SHOWN, '[data-testid="queued-delete-dialog"]'), timeout=10)

        # "New analysis" is blocked by the waiting video: the unsent form of the dialog.
        self.click('[data-testid="new-analysis"]')
        wait_until(lambda: self.js(SHOWN, '[data-testid="analysis-busy-dialog"]'), timeout=15)
        dialog = self.js(TEXT, '[data-testid="analysis-busy-dialog"]')
        self.assertIn("A video is waiting to be sent", dialog)
        self.assertIn("It's saved on this device", dialog)
        self.shot("analysis-busy-unsent.png")
        self.assertEqual(self.js("return location.pathname"), "/app/dev/analysis")
        self.click_text("Cancel", '[data-testid="analysis-busy-dialog"]')
        wait_until(lambda: not self.js(SHOWN, '[data-testid="analysis-busy-dialog"]'), timeout=10)

        # Back online, the user sends it from the panel.
        self.set_online(True)
        self.click('[data-testid="queued-send-now"]')
        wait_until(lambda: self.sessions() and self.sessions()[0]["completed"], timeout=40)
        wait_until(lambda: not self.js(SHOWN, '[data-testid="queued-uploads-panel"]'), timeout=20)
        self.assertEqual(self.hook("uploads", "queue")["value"], [])
        self.assertEqual(self.sessions()[0]["clientUploadId"], item["id"])
        videos = os.path.join(app_data_dir(self.home), "offline-data", "videos")
        wait_until(lambda: os.listdir(videos) == [], timeout=10)
        self.shot("analysis-queued-sent.png")


if __name__ == "__main__":
    unittest.main()
