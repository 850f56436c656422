"""What the user is told when the back end fails, in the real app: the horses
list on a first start with the back end failing (500, a cut reply, an HTML
page, wrong types, a 30 MB error page) says the horses could not be loaded,
never "No results found", and loads on Retry once the back end is back; a list
reply without the list's shape keeps what the device shows and says the list
could not be refreshed; the diary on a 500 says it could not be loaded instead
of counting none."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from kit import SHOWN, TEXT, SignedInCase  # noqa: E402
from hostkit import app_data_dir  # noqa: E402
from webdriver import wait_until  # noqa: E402

ANNA = {"userId": "u-anna", "email": "anna@example.com", "username": "anna", "password": "Secret1!",
        "firstName": "Anna", "lastName": "Lind", "isActive": True, "createdAt": "2024-03-05T09:30:00Z"}
ROWS = "return [...document.querySelectorAll('[data-horse-row]')].map(r => r.innerText)"
LOAD_FAILED = "Your horses could not be loaded. Please try again."
REFRESH_FAILED = "Your horses could not be refreshed. You're seeing the copy saved on this device."

FAILING_LISTS = [
    ("a server error", (500, '{"message": "oops"}')),
    ("a cut reply", (200, '[{"horseId": "h1", "na')),
    ("an HTML page", (200, "<!DOCTYPE html><html><body>Service temporarily unavailable</body></html>", "text/html")),
    ("wrong types", (200, '[{"horseId": 5, "name": null}]')),
    ("a 30 MB error page", (500, "<!DOCTYPE html><html><body>" + "<p>Internal error, please come back later</p>\n" * 680000
                            + "</body></html>", "text/html")),
]


class FailureMessages(SignedInCase):
    HOME_PREFIX = "velmora-e2e-failures-"
    ACCOUNT = ANNA

    def click(self, css):
        wait_until(lambda: self.js(SHOWN, css), timeout=15)
        self.driver.click(self.driver.find(css))

    def seed_horse(self, name):
        token = self.backend.sign_in(ANNA)
        return self.backend.api("POST", "/horses", {"name": name, "gender": "mare"}, token)["horseId"]

    def alert_text(self, slot):
        wait_until(lambda: self.js(SHOWN, f'[data-slot="{slot}"]'), timeout=60)
        return self.js(TEXT, f'[data-slot="{slot}"]')

    def test_the_horses_list_says_it_could_not_be_loaded_or_refreshed(self):
        self.seed_horse("Orion")
        name, reply = FAILING_LISTS[0]
        self.backend.script("/api/horses", reply, method="GET")
        self.start_signed_in(ANNA["email"], ANNA["password"])
        self.open("/app/horses", '[data-slot="horses-page"]')
        for name, reply in FAILING_LISTS:
            with self.subTest(reply=name):
                self.backend.script("/api/horses", reply, method="GET")
                if self.js(SHOWN, '[data-slot="horses-load-failed"] button'):
                    before = len(self.backend.taken("/api/horses"))
                    self.click('[data-slot="horses-load-failed"] button')
                    wait_until(lambda: len(self.backend.taken("/api/horses")) > before, timeout=20)
                    wait_until(lambda: not self.js('return document.querySelector(\'[data-slot="horses-load-failed"] button\').disabled'),
                               timeout=60)
                self.assertIn(LOAD_FAILED, self.alert_text("horses-load-failed"))
                self.assertFalse(self.js(SHOWN, '[data-slot="no-results"]'))
                self.assertNotIn("No results found", self.js("return document.body.innerText"))
                # The page still paints and answers (a large error page does not freeze it).
                self.settled()
        self.shot("horses-load-failed.png")

        # The back end is back: Retry shows the list.
        self.backend.script("/api/horses", {"passThrough": True}, method="GET")
        self.click('[data-slot="horses-load-failed"] button')
        wait_until(lambda: any("Orion" in r for r in self.js(ROWS)), timeout=20)
        self.assertFalse(self.js(SHOWN, '[role="alert"][data-slot^="horses-"]'))

        # A list of nulls, met by the refresh a reconnection forces, leaves what the device shows, and says so.
        self.backend.script("/api/horses", (200, "[null, null, null]"), method="GET")
        self.reconnect()
        self.assertIn(REFRESH_FAILED, self.alert_text("horses-refresh-failed"))
        self.assertEqual(len(self.js(ROWS)), 1)
        self.assertIn("Orion", self.js(ROWS)[0])
        self.shot("horses-refresh-failed.png")

    def connection(self):
        return self.driver.execute_async("""
            const done = arguments[0];
            window.__velmoraTest.data.checkConnection().then(done, e => done({ok: false, error: String(e)}));
        """)["value"]["isOnline"]

    def reconnect(self):
        """The back end goes away and comes back: the page's reconnect refreshes its lists."""
        self.driver.execute("Object.defineProperty(Navigator.prototype, 'onLine', {configurable: true, get: () => true});")
        for path, server in (("/api/health", "api"), ("/", "api"), ("/", "blob")):
            self.backend.script(path, {"drop": True}, server=server)
        wait_until(lambda: self.connection() is False, timeout=40)
        self.backend.script("/api/health", (200, '{"status": "ok"}'))
        for server in ("api", "blob"):
            self.backend.script("/", (404, "{}"), server=server)
        wait_until(lambda: self.connection() is True, timeout=40)

    def test_the_diary_says_it_could_not_be_loaded_instead_of_counting_none(self):
        horse_id = self.seed_horse("Stella")
        self.backend.script(f"/api/horses/{horse_id}/diaries", (500, '{"message": "oops"}'), method="GET")
        self.start_signed_in(ANNA["email"], ANNA["password"])
        self.open(f"/app/horses/{horse_id}", '[data-tab="diary"]')
        self.click('[data-tab="diary"]')
        self.assertIn("The diary could not be loaded. Please try again.", self.alert_text("diary-load-failed"))
        self.assertFalse(self.js(SHOWN, '[data-tab="diary"] [data-slot="count"]'))
        # No count, and no placeholder that waits for one either.
        wait_until(lambda: not self.js(SHOWN, '[data-tab="diary"] [data-slot="count-placeholder"]'), timeout=20)
        self.shot("diary-load-failed.png")

        self.backend.script(f"/api/horses/{horse_id}/diaries", {"passThrough": True}, method="GET")
        self.click('[data-slot="diary-load-failed"] button')
        wait_until(lambda: not self.js(SHOWN, '[data-slot="diary-load-failed"]'), timeout=20)
        wait_until(lambda: self.js(TEXT, '[data-tab="diary"] [data-slot="count"]') in ("0", ""), timeout=20)

    def test_a_send_the_app_stopped_in_before_the_video_was_stored_is_told_at_the_next_start(self):
        # What a kill between the click on send and the stored queue item leaves behind.
        folder = os.path.join(app_data_dir(self.home), "offline-data")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "sending-video.json"), "w") as f:
            json.dump({"userId": ANNA["userId"], "horseId": "h1", "startedAt": 1700000000000}, f)
        self.start_signed_in(ANNA["email"], ANNA["password"])
        text = "The video you sent last time was not saved before the app closed. Please send it again."
        wait_until(lambda: text in self.js("return document.body.innerText"), timeout=30)
        self.shot("send-interrupted.png")
        self.assertFalse(os.path.exists(os.path.join(folder, "sending-video.json")))

    def test_a_result_page_whose_request_the_back_end_holds_says_so_after_the_page_limit(self):
        # Held until the test ends: only the page's own limit can end the wait.
        self.backend.script("/api/analyses/a-held", {"status": 200, "body": {"analysisId": "a-held"}, "hold": "never"},
                            method="GET")
        self.start_signed_in(ANNA["email"], ANNA["password"])
        self.driver.navigate("app://localhost/app/analyses/a-held")
        self.wait_request("/api/analyses/a-held")
        # Within the one deadline of every wait: the page's limit of tens of
        # seconds, not the host's five minutes.
        self.wait_text("The server took too long to answer. Please try again.")
        self.shot("request-timed-out.png")


if __name__ == "__main__":
    unittest.main()
