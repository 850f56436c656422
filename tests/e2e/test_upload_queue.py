"""The upload queue in the real app against the fake back end and its blob store:
a video queued while the back end is down survives a restart and is sent once;
an app killed in the middle of the block upload resumes after its restart, and
blob storage gets every block once and the session one commit."""
import json
import os
import sys
import time
import unittest
from urllib.parse import parse_qs

sys.path.insert(0, os.path.dirname(__file__))
from kit import edited_clip  # noqa: E402
from hostkit import BackendAppCase, app_data_dir, make_jwt, start_app  # noqa: E402
from webdriver import wait_until  # noqa: E402

BASE = "http://localhost:7071/api"
USER = "u-1"
CHUNK = 65536
BLOCKS = 10


class UploadQueue(BackendAppCase):
    HOME_PREFIX = "velmora-e2e-uploads-"

    def setUp(self):
        super().setUp()
        self.token = make_jwt({"sub": USER, "exp": int(time.time()) + 3600})
        # An edited clip in the app's cache folder, as the editor leaves it.
        self.source = edited_clip(self.home, "clip.mp4", CHUNK * (BLOCKS - 1) + 1234, lambda i: i * 7 + i // 1000)

    # ---- steering ---------------------------------------------------------

    def uploads(self):
        return self.backend._call("uploads?session=")

    def configure_uploads(self, **config):
        self.backend._call("uploads", config)

    def back_end_down(self):
        for path, server in (("/api/health", "api"), ("/", "api"), ("/", "blob"),
                             ("/api/analyses/upload-sessions", "api")):
            self.backend.script(path, {"drop": True}, server=server)

    def back_end_up(self):
        self.backend.reset()
        self.backend.answer_signed_in_page(USER)

    def start_signed_in_app(self):
        """Starts the app on this home; the stored session is restored, which activates the queue."""
        self.start(wait_for_test_surface=True)
        if not os.path.exists(os.path.join(app_data_dir(self.home), "auth-tokens.json")):
            self.store_session(self.token, USER, BASE)
        wait_until(lambda: self.hook("uploads", "activeUser").get("value") == USER, timeout=20)
        # These runs play a device with a network whose back end is up or down.
        self.report_online()

    def queue(self):
        answer = self.hook("uploads", "queue")
        self.assertTrue(answer["ok"], answer)
        return answer["value"]

    def enqueue(self):
        answer = self.hook("uploads", "enqueuePath", self.source,
                           {"horseId": "h1", "direction": "unknown", "gait": "walk", "fps": 30})
        self.assertTrue(answer["ok"], answer)
        return answer["value"]

    def assert_sent_once(self, item):
        [upload] = self.uploads()["sessions"]
        self.assertEqual(upload["clientUploadId"], item["id"])
        self.assertTrue(upload["completed"])
        self.assertEqual(upload["commits"], 1)
        self.assertEqual(len(upload["blocks"]), BLOCKS)
        puts = [r for r in self.backend.taken(server="blob") if r["method"] == "PUT"]
        ids = sorted(parse_qs(r["query"])["blockid"][0] for r in puts)
        self.assertEqual(ids, sorted(b["blockId"] for b in upload["blocks"]))
        self.assertEqual([b["puts"] for b in upload["blocks"]], [1] * BLOCKS)
        self.assertEqual(self.uploads()["analyses"], [{"analysisId": upload["analysisId"], "horseId": "h1",
                                                       "status": "in_queue"}])
        self.assertEqual(len(self.backend.taken("/api/analyses/upload-sessions/us-1/complete")), 1)

    def wait_until_sent(self):
        wait_until(lambda: self.uploads()["sessions"] and self.uploads()["sessions"][0]["completed"], timeout=60)
        wait_until(lambda: self.queue() == [], timeout=20)
        videos = os.path.join(app_data_dir(self.home), "offline-data", "videos")
        wait_until(lambda: os.listdir(videos) == [], timeout=10)

    # ---- paths ------------------------------------------------------------

    def test_a_video_queued_while_the_back_end_is_down_is_sent_once_after_a_restart(self):
        self.backend.answer_signed_in_page(USER)
        self.back_end_down()
        self.start_signed_in_app()
        # Two failed checks in a row make the page offline, but not within the grace
        # the window's first showing gives, which can come after the page's start.
        wait_until(lambda: self.hook("data", "checkConnection")["value"]["isOnline"] is False, timeout=40)
        item = self.enqueue()
        self.assertEqual(item["status"], "queued")
        self.assertTrue(os.path.exists(item["localVideoPath"]))
        self.quit_app()
        self.assertEqual(self.uploads()["sessions"], [])

        # Started again while the back end is still down: the video waits.
        self.start_signed_in_app()
        self.assertEqual([(i["id"], i["status"]) for i in self.queue()], [(item["id"], "queued")])
        self.back_end_up()
        # The connection comes back: the page's reconnect starts the sync.
        self.wait_until_online()
        self.wait_until_sent()
        self.assert_sent_once(item)

    def start_sending(self, **config):
        """Starts the app online, queues the video and lets a sync run send it, without waiting for it."""
        self.backend.answer_signed_in_page(USER)
        self.configure_uploads(chunkSizeBytes=CHUNK, **config)
        self.start_signed_in_app()
        self.wait_until_online()
        item = self.enqueue()
        self.driver.execute("window.__velmoraTest.data.sync(); return true;")
        return item

    def wait_until_online(self):
        wait_until(lambda: self.hook("data", "checkConnection")["value"]["isOnline"], timeout=20)

    def test_a_kill_during_the_block_upload_resumes_after_the_restart(self):
        # The app is killed with blocks still to go: the fake holds the answers past the third.
        item = self.start_sending(holdBlocksAfter=3)
        wait_until(lambda: self.uploads()["sessions"] and
                   sum(b["stored"] for b in self.uploads()["sessions"][0]["blocks"]) >= 3, timeout=30)
        self.kill_app()
        stored = sum(b["stored"] for b in self.uploads()["sessions"][0]["blocks"])
        self.assertLess(stored, BLOCKS)
        with open(os.path.join(app_data_dir(self.home), "offline-data", "videos", item["fileName"]), "rb") as f:
            self.assertEqual(len(f.read()), item["fileSize"])

        self.backend.release("blocks")
        self.start_signed_in_app()
        self.wait_until_online()
        self.wait_until_sent()
        self.assert_sent_once(item)
        sessions = self.backend.taken("/api/analyses/upload-sessions")
        self.assertEqual({json.loads(r["body"])["clientUploadId"] for r in sessions}, {item["id"]})

    def test_a_kill_after_the_back_end_completed_the_upload_sends_nothing_again(self):
        # The back end commits and creates the analysis, but its answer (held) never reaches the app.
        item = self.start_sending(holdCompletion=True)
        wait_until(lambda: self.uploads()["sessions"] and self.uploads()["sessions"][0]["commits"] == 1, timeout=30)
        self.kill_app()
        self.assertEqual(len(self.uploads()["analyses"]), 1)

        # The video survives the kill; once restarted the page may send it at
        # once, so its queue entry can be gone before anyone reads it.
        self.assertTrue(os.path.exists(item["localVideoPath"]))
        self.backend.release("completion")
        self.start_signed_in_app()
        self.wait_until_online()
        self.wait_until_sent()
        self.assert_sent_once(item)
        # The second attempt only asked for the session, which the back end reported complete.
        self.assertEqual(len(self.backend.taken("/api/analyses/upload-sessions")), 2)


    def test_deleting_a_video_while_it_is_sent_stops_the_upload_and_deletes_it(self):
        # Held blocks: the user deletes the stuck upload from the busy dialog while it goes out.
        item = self.start_sending(holdBlocksAfter=2)
        wait_until(lambda: self.uploads()["sessions"] and
                   sum(b["stored"] for b in self.uploads()["sessions"][0]["blocks"]) >= 2, timeout=30)
        d = self.driver
        click_text = ("const [selector, text] = arguments;"
                      "const b = [...document.querySelectorAll(selector)].find(e => e.innerText.trim() === text);"
                      "if (b) b.click(); return !!b")
        d.execute("document.querySelector('[data-testid=new-analysis]').click()")
        wait_until(lambda: d.execute("return !!document.querySelector('[data-testid=analysis-busy-dialog]')"), timeout=20)
        wait_until(lambda: d.execute(click_text, "[data-testid=analysis-busy-dialog] button", "Delete the video"), timeout=20)
        wait_until(lambda: d.execute(click_text, "[data-testid=analysis-busy-dialog] button", "Delete"), timeout=20)
        wait_until(lambda: "Video deleted" in d.execute("return document.body.innerText"), timeout=30)
        self.assertNotIn("Failed to delete", d.execute("return document.body.innerText"))
        self.shot("upload-queue-deleted-while-sending.png")
        # Gone from the queue and the disk; the upload stopped short and was never completed.
        wait_until(lambda: self.queue() == [], timeout=20)
        self.assertFalse(os.path.exists(item["localVideoPath"]))
        [session] = self.uploads()["sessions"]
        self.assertFalse(session["completed"])
        self.assertEqual(session["commits"], 0)
        self.assertLess(sum(b["stored"] for b in session["blocks"]), BLOCKS)
        self.assertEqual(self.backend.taken("/api/analyses/upload-sessions/us-1/complete"), [])


if __name__ == "__main__":
    unittest.main()
