"""A completion reply that is not a completion document (an HTML page, an empty
body, cut or mistyped JSON) is no success: the queued video and its copy stay,
nothing says it was sent, and once the back end answers properly the video is
sent and completed exactly once."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from kit import edited_clip  # noqa: E402
from hostkit import BackendAppCase, app_data_dir, make_jwt  # noqa: E402
from webdriver import wait_until  # noqa: E402

BASE = "http://localhost:7071/api"
USER = "u-1"
CHUNK = 65536
COMPLETE = "/api/analyses/upload-sessions/us-1/complete"
HOSTILE = [
    ("an HTML page", (200, "<!DOCTYPE html><html><body>OK</body></html>", "text/html")),
    ("an empty body", (200, "")),
    ("cut JSON", (200, '{"analysisId": "an')),
    ("mistyped JSON", (200, '{"analysisId": 42, "status": "in_queue"}')),
]


class CompletionReplies(BackendAppCase):
    HOME_PREFIX = "velmora-e2e-completion-"

    def setUp(self):
        super().setUp()
        self.token = make_jwt({"sub": USER, "exp": int(time.time()) + 3600})
        self.source = edited_clip(self.home, "clip.mp4", CHUNK * 3 + 99, lambda i: i * 7)

    def uploads(self):
        return self.backend._call("uploads?session=")

    def queue(self):
        answer = self.hook("uploads", "queue")
        self.assertTrue(answer["ok"], answer)
        return answer["value"]

    def start_signed_in_app(self):
        self.start(wait_for_test_surface=True)
        self.store_session(self.token, USER, BASE)
        wait_until(lambda: self.hook("uploads", "activeUser").get("value") == USER, timeout=20)
        self.report_online()
        wait_until(lambda: self.hook("data", "checkConnection")["value"]["isOnline"], timeout=20)

    def test_a_video_whose_completion_reply_is_no_document_stays_queued_and_is_sent_once_when_the_back_end_heals(self):
        self.backend.answer_signed_in_page(USER)
        self.backend._call("uploads", {"chunkSizeBytes": CHUNK})
        self.start_signed_in_app()
        answer = self.hook("uploads", "enqueuePath", self.source,
                           {"horseId": "h1", "direction": "unknown", "gait": "walk", "fps": 30})
        self.assertTrue(answer["ok"], answer)
        item = answer["value"]

        for name, reply in HOSTILE:
            with self.subTest(reply=name):
                self.backend.script(COMPLETE, reply, method="POST")
                before = len(self.backend.taken(COMPLETE))
                state = self.hook("data", "sync", True)
                self.assertTrue(state["ok"], state)
                self.assertEqual(len(self.backend.taken(COMPLETE)), before + 1)
                [queued] = self.queue()
                self.assertEqual((queued["id"], queued["status"], queued["failureKind"]), (item["id"], "retry_wait", "transient"))
                self.assertTrue(os.path.exists(item["localVideoPath"]))
                self.assertTrue(any(e.startswith("VIDEO: ") for e in state["value"]["syncErrors"]), state)
                self.assertNotIn("Video sent", self.driver.execute("return document.body.innerText"))
                # Nothing the page took for an answer reached the back end's records.
                self.assertEqual(self.uploads()["analyses"], [])

        # The back end heals: the next run completes the same session once.
        self.backend.script(COMPLETE, {"passThrough": True}, method="POST")
        state = self.hook("data", "sync", True)
        self.assertTrue(state["ok"], state)
        self.assertEqual(state["value"]["syncErrors"], [])
        wait_until(lambda: self.queue() == [], timeout=20)
        videos = os.path.join(app_data_dir(self.home), "offline-data", "videos")
        wait_until(lambda: os.listdir(videos) == [], timeout=10)
        [upload] = self.uploads()["sessions"]
        self.assertEqual((upload["clientUploadId"], upload["completed"], upload["commits"]), (item["id"], True, 1))
        self.assertEqual(len(self.uploads()["analyses"]), 1)
        self.assertEqual({b["puts"] for b in upload["blocks"]}, {1})
        self.assertEqual(self.hook("data", "sync", True)["value"]["syncErrors"], [])
        self.assertEqual(len(self.uploads()["analyses"]), 1)


if __name__ == "__main__":
    unittest.main()
