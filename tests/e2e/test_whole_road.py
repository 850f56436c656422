"""The whole road of a new user in the real app against the fake back end, one
step after the other, each with its screenshot (road-NN-*.png), stopping at the
first that does not work: sign up and verify the address; a horse with a
photo; a diary entry with a cost; a generated two-pass clip imported in the
new-analysis wizard, prepared and checked, sent with its upload progress on
screen, analysed by the fake's analysing service into a generated result with
a pose overlay; the notification through the hub; the result page with its
charts and overlaid video; a share link; the comparison with an earlier
analysis; an administrator's correction in the points editor; sign-out."""
import json
import os
import shutil
import sys
import unittest
from datetime import datetime, timezone

sys.path.insert(0, os.path.dirname(__file__))
from checkkit import TwoPassClipCase  # noqa: E402
from hostkit import invoke  # noqa: E402
from test_smoke import OUT  # noqa: E402
from test_horses import bands  # noqa: E402
from test_points_editor import DRAG, KEY, make_clean_video, node_json  # noqa: E402
from webdriver import wait_until  # noqa: E402
from kit import BODY, TYPE  # noqa: E402


USER = {"firstName": "Max", "lastName": "Robinson", "username": "maxr", "email": "max@example.com",
        "password": "Secret1!"}
ADMIN = {"userId": "u-ada", "email": "ada@example.com", "username": "ada", "password": "Secret1!",
         "firstName": "Ada", "userRoles": [{"roleName": "Admin"}]}
SHOWN = "const e = document.querySelector(arguments[0]); return !!e && e.getClientRects().length > 0"
TEXT = "const e = document.querySelector(arguments[0]); return e ? e.innerText : ''"
# A namespace with loopback only reports the device offline; the road is walked on a working network.
ONLINE = "Object.defineProperty(Navigator.prototype, 'onLine', {configurable: true, get: () => true}); return true"
CANVAS = "canvas[data-points-canvas]"


class WholeRoad(TwoPassClipCase):
    HOME_PREFIX = "velmora-e2e-road-"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # What the analysing service makes of it: the walk's result document, its pose
        # overlay (one row per frame) and the clean video those rows follow.
        cls.made_result = node_json("import { makePoseOverlay } from './tools/gen_pose_overlay.mjs';"
                                    " process.stdout.write(JSON.stringify(makePoseOverlay()))")
        cls.video = os.path.join(cls.made, "analysed.mp4")
        make_clean_video(cls.video)

    # ---- helpers ------------------------------------------------------------

    def has(self, css):
        return self.js(SHOWN, css)

    def text(self, css):
        return self.js(TEXT, css)

    def click(self, css, timeout=20):
        wait_until(lambda: self.has(css), timeout=timeout)
        self.js("document.querySelector(arguments[0]).scrollIntoView({block: 'center'})", css)
        self.driver.click(self.driver.find(css))

    def press(self, css):
        """A click from script, for controls a docked panel may lie over."""
        wait_until(lambda: self.has(css), timeout=20)
        self.js("document.querySelector(arguments[0]).click()", css)

    def choose(self, field, value):
        """Opens a select of a form and picks one value, as a user would."""
        self.click(f'[data-field="{field}"]')
        self.click(f'[data-slot="select-item"][data-value="{value}"]')
        wait_until(lambda: not self.has('[data-slot="select-item"]'), timeout=5)

    def tearDown(self):
        # The screen the road stopped on, passed or not.
        if self.driver:
            self.driver.screenshot(os.path.join(OUT, "road-last.png"))
        super().tearDown()

    def wait_text(self, text, timeout=20):
        wait_until(lambda: text in self.js(BODY), timeout=timeout)

    def location(self):
        return self.js("return location.pathname")

    def go(self, path, ready, timeout=30):
        """In-app navigation, as a link would: the page and its online state stay."""
        self.js("window.__velmoraNavigate(arguments[0]); return true", path)
        wait_until(lambda: self.has(ready), timeout=timeout)

    def online(self):
        self.js(ONLINE)
        wait_until(lambda: self.driver.execute_async("""
            const done = arguments[0];
            window.__velmoraTest.data.checkConnection().then((r) => done(r.value.isOnline), () => done(false));"""),
            timeout=20)

    def sign_in(self, identifier, password):
        wait_until(lambda: self.has("#identifier"), timeout=30)
        wait_until(lambda: not self.js("return !!document.getElementById('app-splash')"), timeout=15)
        self.js(TYPE, "#identifier", identifier)
        self.js(TYPE, "#password", password)
        self.press('button[type="submit"]')
        wait_until(lambda: self.location().startswith("/app"), timeout=30)
        wait_until(lambda: self.has("[data-slot=sidebar-wrapper]"), timeout=30)

    # ---- the road -------------------------------------------------------------

    def test_a_new_user_walks_from_sign_up_to_the_points_editor(self):
        b = self.backend
        b.add_account(**ADMIN)
        b.script("/api/health", (200, json.dumps({"status": "ok"})))
        # The service takes its time over the upload and the analysis, so both are seen.
        b._call("uploads", {"chunkSizeBytes": 262144, "blockDelayMs": 150})
        b._call("analysis-runs", {
            "plan": [{"status": "in_queue", "progress": 0, "progressMessage": "Waiting for a worker"},
                     {"status": "processing", "progress": 40, "progressMessage": "Tracking the legs"},
                     {"status": "completed", "progress": 100}],
            "results": {"record": {"gait": "walk", "direction": "right_to_left", "fps": 30, "surface": "soft"},
                        "result": self.made_result["result"], "overlay": self.made_result["overlay"],
                        "videoPath": self.video, "cleanVideoPath": self.video}})
        d = self.start(wait_for_test_surface=True)

        # 1. Sign up, the mail's link verifies the address, and the new account signs in.
        wait_until(lambda: self.has('a[href="/signup"]'), timeout=30)
        self.press('a[href="/signup"]')
        wait_until(lambda: self.has("#first-name"), timeout=15)
        for field, key in (("#first-name", "firstName"), ("#last-name", "lastName"), ("#username", "username"),
                           ("#email", "email"), ("#password", "password"), ("#confirm-password", "password")):
            self.js(TYPE, field, USER[key])
        self.press("#terms")
        self.shot("road-01-sign-up.png")
        self.press('button[type="submit"]')
        wait_until(lambda: USER["email"] in self.text('[data-slot="sent-to"]'), timeout=15)
        [mail] = b._call("mailbox?session=")["verifications"]
        self.assertEqual(mail["email"], USER["email"])
        d.navigate(f"app://localhost/verify-email?token={mail['token']}")
        wait_until(lambda: self.js("return document.querySelector('[data-slot=\"verify-email\"]')?.dataset.status")
                   == "success", timeout=15)
        wait_until(lambda: self.js("return location.search") == "?email_verified=true", timeout=15)
        wait_until(lambda: self.has("#identifier") and not self.js("return !!document.getElementById('app-splash')"),
                   timeout=30)
        self.shot("road-02-verified.png")
        self.sign_in(USER["email"], USER["password"])
        # First time on this device: the guide tour, walked to its end.
        wait_until(lambda: self.has("[data-testid=guide-tour]"), timeout=30)
        wait_until(lambda: not self.js("return !!document.getElementById('app-splash')"), timeout=15)
        self.shot("road-03-guide-tour.png")
        for _ in range(11):
            if not self.has("[data-testid=guide-tour]"):
                break
            self.js("[...document.querySelectorAll('[data-testid=guide-tour] button')].at(-1).click()")
        wait_until(lambda: not self.has("[data-testid=guide-tour]"))
        self.online()
        profile = self.backend.api("POST", "/login-with-email", {"email": USER["email"], "password": USER["password"]})
        user_id = profile.get("userId") or profile.get("user", {}).get("userId")
        self.assertTrue(user_id, profile)

        # 2. A horse with a photo.
        self.press('nav a[href="/app/horses"]')
        wait_until(lambda: self.has('[data-slot="no-results"]'), timeout=20)
        self.click('[data-slot="horses-table"] [data-action="add-horse"]')
        picture = os.path.join(self.home, "bella.png")
        bands(picture)
        self.assertEqual(invoke(d, "e2e_seed_dialog", {"path": picture}), {"ok": True, "value": None})
        self.click('[data-action="choose-photo"]')
        wait_until(lambda: self.js("return document.querySelector('.cropper-frame')?.dataset.ready === 'true'"), timeout=15)
        self.click('[data-action="save-photo"]')
        wait_until(lambda: self.has('[data-slot="edit-horse-dialog"] img[data-horse-picture]')
                   and not self.has(".cropper-frame"), timeout=15)
        self.js(TYPE, "#horse-name", "Bella")
        self.choose("gender", "mare")
        self.shot("road-04-new-horse.png")
        # Pressed from script: a pointer left over the toasts would hold them on screen.
        self.press('[data-action="save-horse"]')
        self.wait_text("Horse created with image!", timeout=20)
        wait_until(lambda: len(self.js("return [...document.querySelectorAll('[data-horse-row]')]")) == 1, timeout=15)
        horse_id = self.js("return document.querySelector('[data-horse-row]').dataset.horseRow")
        wait_until(lambda: self.js("const i = document.querySelector(arguments[0] + ' img');"
                                   "return !!i && i.complete && i.naturalWidth > 0", f'[data-horse-row="{horse_id}"]'),
                   timeout=20)
        self.shot("road-05-horses.png")

        # 3. A diary entry with a cost, on the horse's page.
        self.click(f'[data-horse-row="{horse_id}"] [data-action="open-horse"]')
        wait_until(lambda: self.has('[data-slot="horse-page"][data-loaded="true"]'), timeout=20)
        self.click('[data-tab="diary"]')
        self.click('[data-slot="diary-add-menu"]')
        self.click('[data-slot="diary-add-menu-list"] [data-category="veterinary"]')
        editor = '[data-slot="diary-editor"][data-category="veterinary"]'
        wait_until(lambda: self.has(editor), timeout=10)
        self.js(TYPE, "#diary-veterinary-field2", "Dr. Hoof")
        self.js(TYPE, "#diary-veterinary-field3", "Lameness check")
        self.js(TYPE, "#diary-veterinary-field7", "120")
        self.press(f'{editor} [data-action="save"]')
        self.wait_text("Entry added successfully")
        wait_until(lambda: any(r["method"] == "POST" for r in b.taken(f"/api/horses/{horse_id}/diaries")), timeout=20)
        vet = '[data-slot="diary-section"][data-category="veterinary"]'
        wait_until(lambda: self.has(vet), timeout=15)
        if "Dr. Hoof" not in self.text(vet):
            self.click(f"{vet} button[data-state]")
        wait_until(lambda: "Dr. Hoof" in self.text(vet), timeout=10)
        self.assertIn("120", self.text(f'{vet} [data-field="field7"]'))
        self.shot("road-06-diary.png")

        # 4. The new-analysis wizard: the recording guide and its quiz the first time,
        # then a two-pass clip imported through the open dialog.
        self.go(f"/app/analyses/new?horse={horse_id}", "[data-testid=recording-guide]")
        for _ in range(9):
            self.press("[data-testid=guide-next]")
        self.press("[data-testid=guide-finish]")
        self.press("[data-testid=quiz-start]")
        for _ in range(7):
            wait_until(lambda: self.has("[data-testid=quiz-option-0]:not([disabled])"))
            self.press("[data-testid=quiz-option-1]")
            wait_until(lambda: self.has("[data-testid=recording-guide] [role=status]"))
            self.press("[data-testid=quiz-next]")
        wait_until(lambda: not self.has("[data-testid=recording-guide]"))
        self.assertIn("Add a video of Bella", self.text("[data-testid=step-video]"))
        folder = os.path.join(self.home, "Videos")
        os.makedirs(folder)
        source = shutil.copy(self.clip, os.path.join(folder, "bella-walk.mp4"))
        self.assertEqual(invoke(d, "e2e_seed_dialog", {"path": source}), {"ok": True, "value": None})
        self.press("[data-testid=upload-button]")
        wait_until(lambda: self.has("[data-testid=video-editor]"), timeout=30)
        self.shot("road-07-imported.png")

        # 5. The automatic preparation finds the two passes and the check passes the clip.
        wait_until(lambda: self.has("[data-testid=result-panel]"), timeout=300)
        self.assertEqual(self.js("return document.querySelector('[data-testid=result-panel]').dataset.result"), "passed")
        self.shot("road-08-checked.png")

        # 6. Sent: the upload's progress, then the service's, and on to the result page.
        self.press("[data-testid=analyze]")
        wait_until(lambda: "Sending the video" in self.text("[data-testid=progress-message]"), timeout=60)
        self.shot("road-09-uploading.png")
        wait_until(lambda: self.location() == "/app/analyses/analysis-1", timeout=180)
        [session] = b._call("uploads?session=")["sessions"]
        self.assertTrue(session["completed"])

        # 7. The service's notification arrives through the hub.
        wait_until(lambda: any(c["open"] and c["handshaken"] for c in b.hub_connections()), timeout=30)
        before = self.text("[data-testid=notification-count]") or "0"
        self.assertEqual(b.hub_push("newNotification", {
            "NotificationId": "n-analysis-1", "Type": "analysis_completed", "Title": "Analysis ready",
            "Message": "Bella's walk analysis is ready",
            "CreatedAt": datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"), "IsRead": False,
            "AnalysisId": "analysis-1", "HorseId": horse_id, "HorseName": "Bella"}), 1)
        wait_until(lambda: self.text("[data-testid=notification-count]") == str(int(before) + 1), timeout=20)
        self.press("[data-testid=notification-bell]")
        wait_until(lambda: "Analysis ready" in self.text("[data-testid=notification-list]"), timeout=15)
        self.shot("road-10-notification.png")
        self.js("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))")
        wait_until(lambda: not self.has("[data-testid=notification-list]"), timeout=10)

        # 8. The result page: the charts and the video under its pose overlay.
        wait_until(lambda: self.has("[data-slot=analysis-result-page]") and not self.has("[data-testid=result-placeholder]"),
                   timeout=60)
        wait_until(lambda: self.js("const v = document.querySelector('[data-testid=result-video] video');"
                                   "return !!v && v.readyState >= 2"), timeout=60)
        self.assertTrue(self.has("[data-testid=result-video] canvas[data-pose-overlay]"))
        self.assertIn("Bella", self.text("[data-testid=result-title]"))
        self.press("[role=tab][data-tab='head-bobbing']")
        wait_until(lambda: self.js("return document.querySelectorAll('[data-tab-content] [data-chart-type]').length") > 0,
                   timeout=30)
        self.js("window.scrollTo(0, 0)")
        self.shot("road-11-result.png")
        self.js("document.querySelector('[data-testid=result-tabs]').scrollIntoView({block: 'start'}); window.scrollBy(0, -72)")
        if self.js("const b = document.querySelector(\"button[aria-label='Close preview']\"); b?.click(); return !!b"):
            wait_until(lambda: not self.has("button[aria-label='Close preview']"))
            self.js("document.querySelector('[data-testid=result-tabs]').scrollIntoView({block: 'start'}); window.scrollBy(0, -72)")
        self.shot("road-11-result-charts.png")
        self.js("window.scrollTo(0, 0)")

        # 9. Shared: a link made.
        self.press("[data-testid=share-trigger]")
        wait_until(lambda: self.has("[data-testid=share-dialog]"))
        self.press("[data-testid=share-create]")
        wait_until(lambda: self.has("#analysis-share-url"), timeout=20)
        self.assertRegex(self.js("return document.getElementById('analysis-share-url').value"),
                         r"/shared-analysis#token=[0-9a-f]{64}$")
        self.shot("road-12-shared.png")
        self.js("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))")
        wait_until(lambda: not self.has("[data-testid=share-dialog]"), timeout=10)

        # 10. Compared with an earlier analysis of the horse, from its analyses tab.
        earlier = node_json("import { makeGaitResult } from './tools/gen_gait_result.mjs';"
                            " process.stdout.write(JSON.stringify(makeGaitResult({leftHeadDrop: 12, rightHeadDrop: 15})))")
        b._call("results", {"analysis": {"analysisId": "a-earlier", "horseId": horse_id, "userId": user_id,
                                         "status": "completed", "gait": "walk", "direction": "right_to_left",
                                         "createdAt": "2026-11-02T10:00:00Z", "fps": 30},
                            "result": earlier, "videoPath": self.video})
        self.go(f"/app/horses/{horse_id}?tab=analyses", '[data-slot="horse-page"][data-loaded="true"]')
        if self.js("return document.querySelector('[data-panel]')?.dataset.panel") != "analyses":
            self.click('[data-tab="analyses"]')
        wait_until(lambda: self.has('[data-analysis-row="a-earlier"]') and self.has('[data-analysis-row="analysis-1"]'),
                   timeout=30)
        # The toasts of the road so far sit over the table's corner.
        self.press('[data-action="compare-mode"]')
        self.press('[data-analysis-row="analysis-1"] td:nth-child(2)')
        self.press('[data-analysis-row="a-earlier"] td:nth-child(2)')
        self.press('[data-action="compare-selected"]')
        wait_until(lambda: self.location() == f"/app/horses/{horse_id}/compare", timeout=15)
        wait_until(lambda: self.has('[data-slot="measurements-table"]'), timeout=30)
        page = self.text('[data-slot="compare-page"]')
        self.assertIn("Compare: Bella", page)
        self.assertIn("2 analyses", page)
        self.js("window.scrollTo(0, 0)")
        self.shot("road-13-compare.png")

        # 11. An administrator corrects a point in the points editor and saves.
        b.script("/api/analyses/analysis-1/pose-corrections",
                 (200, json.dumps({"analysisId": "analysis-1", "sendToUser": False, "trainingFrames": 0})), method="POST")
        b.script(f"/api/horses/{horse_id}", (200, json.dumps({"horseId": horse_id, "name": "Bella"})), method="GET")
        self.sign_out()
        self.sign_in(ADMIN["email"], ADMIN["password"])
        self.online()
        self.go("/app/analyses/analysis-1/points", "[data-points-editor]")
        wait_until(lambda: self.js("return document.querySelector(arguments[0])?.dataset.frameShown", CANVAS) == "true",
                   timeout=180)
        self.assertIn("of 600", self.text("[data-testid=points-position]"))
        overlay = self.made_result["overlay"]
        head = overlay["bodyparts"].index("head")
        view = json.loads(self.js("return document.querySelector(arguments[0]).dataset.view", CANVAS))
        x, y = overlay["points"][0][2 * head:2 * head + 2]
        self.js(DRAG, CANVAS, view["panX"] + view["zoom"] * x, view["panY"] + view["zoom"] * y, 30, 20)
        wait_until(lambda: self.js("return document.querySelector('[data-points-editor]').dataset.edited") == "1")
        self.shot("road-14-points-editor.png")
        self.js(KEY, "s", {"ctrlKey": True})
        wait_until(lambda: self.has("[data-testid=points-save-dialog]"))
        self.press("[data-testid=points-save-confirm]")
        wait_until(lambda: len(b.taken("/api/analyses/analysis-1/pose-corrections")) == 1, timeout=30)
        sent = json.loads(b.taken("/api/analyses/analysis-1/pose-corrections")[0]["body"])
        self.assertEqual(sent["editedRows"], [0])
        wait_until(lambda: self.location() == "/app/analyses/analysis-1", timeout=20)
        wait_until(lambda: self.has("[data-slot=analysis-result-page]"), timeout=30)
        self.shot("road-15-saved.png")

        # 12. Signed out: back on the sign-in page.
        self.sign_out()
        self.shot("road-16-signed-out.png")

    def sign_out(self):
        self.click("[data-testid=user-menu]")
        wait_until(lambda: self.js("return [...document.querySelectorAll('[role=menuitem]')]"
                                   ".some(i => i.innerText.trim() === 'Logout')"), timeout=10)
        self.js("[...document.querySelectorAll('[role=menuitem]')].find(i => i.innerText.trim() === 'Logout').click()")
        wait_until(lambda: self.location() == "/" and self.has("#identifier"), timeout=30)
        wait_until(lambda: not self.js("return !!document.getElementById('app-splash')"), timeout=15)


if __name__ == "__main__":
    unittest.main()
