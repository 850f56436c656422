"""What a user reads and sees on everyday screens, in the real app against the
fake back end, in English and German, light and dark: notification ages in the
catalogue's short texts, the horses list laid out by its measured columns with
the breeds' display names, the profile of a working account, the result page's
joint table without leg colours that read as a verdict, icon back buttons that
draw their chevron, and the points editor's refusal page with a way back.
Every screen keeps a screenshot under tests/e2e/out/."""
import json
import os
import sys
import unittest
from datetime import datetime, timedelta, timezone

sys.path.insert(0, os.path.dirname(__file__))
from kit import BODY, SignedInCase  # noqa: E402
from test_result_page import generated_result, make_clip, overlay  # noqa: E402
from webdriver import wait_until  # noqa: E402

ANNA = {"userId": "u-anna", "email": "anna@example.com", "username": "anna", "password": "Secret1!",
        "firstName": "Anna", "lastName": "Berg", "isEmailVerified": True}
SHOWN = "const e = document.querySelector(arguments[0]); return !!e && e.getClientRects().length > 0;"
LOOKS = [("en", "light"), ("en", "dark"), ("de", "light"), ("de", "dark")]


def neutral(css_colour):
    """True for a grey: "rgb(r, g, b)" with channels close together, or an
    "oklab(L a b / alpha)" with next to no colour."""
    inner = css_colour[css_colour.index("(") + 1:-1].split("/")[0].replace(",", " ").split()
    values = [float(v) for v in inner[:3]]
    if css_colour.startswith("oklab"):
        return (values[1] ** 2 + values[2] ** 2) ** 0.5 < 0.04
    return max(values) - min(values) < 30


class ScreenTexts(SignedInCase):
    HOME_PREFIX = "velmora-e2e-screen-texts-"
    ACCOUNT = ANNA

    def setUp(self):
        super().setUp()
        self.backend.script("/api/health", (200, json.dumps({"status": "ok"})))
        self.token = self.backend.sign_in(ANNA)

    # ---- helpers ---------------------------------------------------------------

    def open_in(self, language, mode, path, ready):
        """Loads the page afresh in that language and colour mode; back once `ready` shows."""
        self.js("localStorage.setItem('velmora-language', arguments[0]);"
                "localStorage.setItem('mode-watcher-mode', arguments[1]); window.__oldPage = true", language, mode)
        self.driver.navigate(f"app://localhost{path}")
        wait_until(lambda: self.js("return !window.__oldPage && !!document.querySelector(arguments[0])"
                                   " && !document.getElementById('app-splash')"
                                   " && document.documentElement.lang === arguments[1]", ready, language), timeout=30)
        wait_until(lambda: self.js("return document.documentElement.classList.contains('dark')") == (mode == "dark"))

    def in_every_look(self, path, ready, name, check=None):
        """The screen in English and German, light and dark: `check(language)` on each, then a screenshot."""
        for language, mode in LOOKS:
            self.open_in(language, mode, path, ready)
            if check:
                check(language)
            self.shot(f"{name}-{language}-{mode}.png")

    # ---- tests -----------------------------------------------------------------

    def test_notification_ages_read_the_catalogue_texts(self):
        hours_ago = (datetime.now(timezone.utc) - timedelta(hours=3, minutes=5)).strftime("%Y-%m-%dT%H:%M:%SZ")
        days_ago = (datetime.now(timezone.utc) - timedelta(days=2, hours=1)).strftime("%Y-%m-%dT%H:%M:%SZ")
        self.backend.add_notifications(
            {"notificationId": "n1", "type": "analysis_completed", "title": "Analysis ready", "message": "Nova, walk",
             "createdAt": hours_ago, "isRead": False},
            {"notificationId": "n2", "type": "diary_reminder", "title": "Farrier", "message": "Nova at 9:00",
             "createdAt": days_ago, "isRead": True})
        self.start_signed_in(ANNA["email"], ANNA["password"])
        ages = {"en": ["3h ago", "2d ago"], "de": ["vor 3 Std.", "vor 2 T."]}

        def check(language):
            self.js("document.querySelector('[data-testid=notification-bell]').click()")
            wait_until(lambda: self.js("return document.querySelectorAll('[data-testid=notification-list] li').length") == 2,
                       timeout=20)
            rows = self.js("return [...document.querySelectorAll('[data-testid=notification-list] li')]"
                           ".map(li => li.innerText.replace(/\\s+/g, ' '))")
            for row, age in zip(rows, ages[language]):
                self.assertIn(age, row)
        self.in_every_look("/app", "[data-testid=notification-bell]", "screen-texts-notifications", check)

    def test_the_horses_list_lays_out_its_measured_columns_and_names_breeds(self):
        for name, breed in (("Nova", "hanoverian"), ("Bramble", "CONNEMARA"), ("Maximilian von der Hohen Weide", "kwpn")):
            self.backend.api("POST", "/horses", {"name": name, "breed": breed, "gender": "mare", "color": "bay"}, self.token)
        self.start_signed_in(ANNA["email"], ANNA["password"])
        self.resize_window(1600)
        layout = ("const t = document.querySelector('[data-slot=horses-table] table');"
                  "const box = t.parentElement;"
                  "const ths = [...t.querySelectorAll('thead th')];"
                  "return {layout: t.dataset.layout, styled: ths.every(th => /^width: \\d+px/.test(th.getAttribute('style') || '')),"
                  " columns: ths.length, total: ths.reduce((s, th) => s + th.getBoundingClientRect().width, 0),"
                  " inner: box.clientWidth, scrolls: box.scrollWidth > box.clientWidth + 1}")
        breeds = {"en": ["Hanoverian", "Connemara"], "de": ["Hannoveraner", "Connemara"]}

        def check(language):
            wait_until(lambda: self.js("return document.querySelectorAll('[data-horse-row]').length") == 3, timeout=20)
            wait_until(lambda: self.js(layout)["styled"], timeout=20)
            wide = self.js(layout)
            # Every column has its computed width, together filling the box without scrolling.
            self.assertEqual((wide["layout"], wide["columns"]), ("desktop", 8), wide)
            self.assertLess(abs(wide["total"] - wide["inner"]), 3, wide)
            self.assertFalse(wide["scrolls"], wide)
            text = self.js(BODY)
            for shown in breeds[language]:
                self.assertIn(shown, text)
            self.assertNotIn("CONNEMARA", text)
        self.in_every_look("/app/horses", "[data-horse-row]", "screen-texts-horses", check)

        # Narrow: photo, name and actions, still without scrolling sideways.
        self.resize_window(560)
        wait_until(lambda: self.js(layout)["layout"] == "compact", timeout=20)
        narrow = self.js(layout)
        self.assertEqual(narrow["columns"], 3, narrow)
        self.assertFalse(narrow["scrolls"], narrow)
        self.shot("screen-texts-horses-narrow.png")

    def test_a_working_account_reads_active_without_an_empty_member_since(self):
        self.start_signed_in(ANNA["email"], ANNA["password"])
        words = {"en": ("Active", "Member Since", "Inactive"), "de": ("Aktiv", "Mitglied seit", "Inaktiv")}

        def check(language):
            wait_until(lambda: self.js(SHOWN, "[data-account-table=full]"), timeout=20)
            table = self.js("return document.querySelector('[data-account-table=full]').innerText")
            active, member_since, inactive = words[language]
            self.assertIn(active, table)
            self.assertNotIn(inactive, table)
            self.assertNotIn(member_since, table)
            # The security card says the same.
            self.assertEqual(self.js("return document.querySelectorAll('[data-pill=inactive]').length"), 0)
            self.assertEqual(self.js("return document.querySelectorAll('[data-pill=active]').length"), 1)
        self.in_every_look("/app/user", "[data-account-table=full]", "screen-texts-profile", check)

    def test_the_joint_table_keeps_side_and_severity_colours_apart(self):
        horse = self.backend.api("POST", "/horses", {"name": "Nova"}, self.token)
        video = os.path.join(self.home, "rendered.mp4")
        make_clip(video, "red")
        self.backend._call("results", {"analysis": {
            "analysisId": "a-1", "horseId": horse["horseId"], "userId": ANNA["userId"], "status": "completed",
            "gait": "walk", "direction": "right_to_left", "createdAt": "2026-03-04T10:00:00",
            "jsonFilePath": "results/a-1.json", "fps": 30}, "result": generated_result(), "overlay": overlay(),
            "videoPath": video})
        self.start_signed_in(ANNA["email"], ANNA["password"])
        self.resize_window(1600)

        def check(language):
            wait_until(lambda: not self.js("return !!document.querySelector('[data-testid=result-placeholder]')"), timeout=30)
            self.js("document.querySelector('[data-tab=\"angles-per-time\"]').click()")
            wait_until(lambda: self.js(SHOWN, "[data-joint]"), timeout=30)
            # The side tiles carry no leg-colour square that the severity legend would explain as a verdict.
            self.assertEqual(self.js("return document.querySelectorAll('[data-joint] [style*=background-color]').length"), 0)
            self.js("const d = document.querySelector('[data-testid=advanced-view]'); d.open = true;"
                    "document.querySelector('[data-joint]').scrollIntoView({block: 'start'}); window.scrollBy(0, -80)")
            wait_until(lambda: self.js(SHOWN, "[data-testid=joints-alert]"), timeout=20)
            border = self.js("return getComputedStyle(document.querySelector('[data-testid=joints-alert]')).borderTopColor")
            # Not the green of "within the usual range": a neutral (grey) frame.
            self.assertTrue(neutral(border), border)
            # The note in sight for the screenshot, the docked player closed as a user would.
            self.js("document.querySelector(\"button[aria-label='Close preview']\")?.click();"
                    "document.querySelector('[data-testid=joints-alert]').scrollIntoView({block: 'center'})")
        self.in_every_look("/app/analyses/a-1", "[data-slot=analysis-result-page]", "screen-texts-joints", check)

    def test_back_buttons_draw_their_chevron_and_the_points_refusal_leads_back(self):
        horse = self.backend.api("POST", "/horses", {"name": "Nova"}, self.token)
        self.backend._call("results", {"analysis": {
            "analysisId": "a-2", "horseId": horse["horseId"], "userId": ANNA["userId"], "status": "completed",
            "gait": "walk", "direction": "left_to_right", "createdAt": "2026-03-04T10:00:00",
            "jsonFilePath": "results/a-2.json", "fps": 30}, "result": generated_result()})
        self.start_signed_in(ANNA["email"], ANNA["password"])
        self.js("localStorage.setItem('velmora_app_first_launch', 'true');"
                "localStorage.setItem('velmora_video_guide_seen', 'true');"
                "localStorage.setItem('velmora_analysis_quiz_completed:u-anna', 'true')")
        chevron = ("const b = document.querySelector('[data-testid=step-video] button[aria-label]');"
                   "const r = b && b.querySelector('svg').getBoundingClientRect(); return r ? [r.width, r.height] : null")

        close = {"en": "Close", "de": "Schließen"}

        def check(language):
            # The recording guide opens over the step; its close button is named in the page's language.
            if self.js(SHOWN, "[data-testid=recording-guide]"):
                self.assertTrue(self.js("const b = document.querySelector("
                                        "`[data-testid=recording-guide] button[aria-label='${arguments[0]}']`);"
                                        "b?.click(); return !!b", close[language]))
                wait_until(lambda: not self.js(SHOWN, "[data-testid=recording-guide]"), timeout=10)
            wait_until(lambda: self.js(chevron) is not None, timeout=30)
            width, height = self.js(chevron)
            self.assertGreaterEqual(width, 15)
            self.assertGreaterEqual(height, 15)
        self.in_every_look(f"/app/analyses/new/{horse['horseId']}", "[data-testid=step-video]", "screen-texts-wizard-back",
                           check)

        def refusal(language):
            wait_until(lambda: self.js(SHOWN, "a[data-action=points-back]"), timeout=30)
            self.assertEqual(self.js("return document.querySelector('a[data-action=points-back]').getAttribute('href')"),
                             "/app/analyses/a-2")
        self.in_every_look("/app/analyses/a-2/points", "[data-testid=points-notice]", "screen-texts-points-refused", refusal)
        self.driver.click(self.driver.find("a[data-action=points-back]"))
        wait_until(lambda: self.js("return location.pathname") == "/app/analyses/a-2", timeout=20)


    # ---- the upload dialog's horse field, badges, a missing video, the blog carousel ----

    def test_the_upload_dialog_offers_one_horse_field_that_also_searches_every_users_horses(self):
        ben = {"userId": "u-ben", "email": "ben@example.com", "username": "ben", "password": "Secret1!",
               "firstName": "Ben", "isEmailVerified": True, "userRoles": [{"roleName": "Admin"}]}
        self.backend.add_account(**ben)
        token = self.backend.sign_in(ben)
        self.backend.api("POST", "/horses", {"name": "Nova"}, token)
        found = {"items": [{"horseId": "h-far", "name": "Comet", "owner": {
            "userId": "u-cleo", "firstName": "Cleo", "lastName": "Hart", "email": "cleo@example.com"}}]}
        self.backend.script("/api/horses/manage/search", *[(200, json.dumps(found))] * 8, method="POST")
        self.start_signed_in(ben["email"], ben["password"])
        labels = {"en": "Add files", "de": "Dateien hinzufügen"}

        def check(language):
            # The home page's carousel behind the dialog held at rest on a slide for the picture.
            wait_until(lambda: self.js(SHOWN, "[data-slot=blog-carousel]"), timeout=20)
            self.js("document.querySelector('[data-slot=blog-carousel]').dispatchEvent(new MouseEvent('mouseenter'))")
            wait_until(lambda: not self.js("return !!document.querySelector('[data-slot=blog-carousel][data-moving]')"))
            self.js("document.querySelector(`[data-slot=app-topbar] button[aria-label='${arguments[0]}']`).click()",
                    labels[language])
            wait_until(lambda: self.js(SHOWN, "[data-testid=document-upload-dialog] [data-slot=horse-select]"), timeout=20)
            # One horse field: no search box of its own beside it.
            self.assertEqual(self.js("return document.querySelectorAll("
                                     "'[data-testid=document-upload-dialog] input:not([type=file])').length"), 0)
            self.js("document.querySelector('[data-testid=document-upload-dialog] [data-slot=horse-select]').click()")
            wait_until(lambda: self.js(SHOWN, "[data-slot=horse-select-search]"), timeout=10)
            self.js("const box = document.querySelector('[data-slot=horse-select-search]');"
                    "box.value = 'co'; box.dispatchEvent(new Event('input', {bubbles: true}))")
            wait_until(lambda: self.js(SHOWN, "[data-horse-option=h-far]"), timeout=10)
            self.assertIn("Cleo Hart · cleo@example.com", self.js("return document.querySelector('[data-horse-option=h-far]').innerText"))
        self.in_every_look("/app", "[data-slot=app-topbar]", "screen-texts-upload-horse-picker", check)
        sent = [json.loads(r["body"]) for r in self.backend.taken("/api/horses/manage/search")]
        self.assertIn({"search": "co"}, sent)

    def test_badges_read_in_the_page_language(self):
        # Three horses earn "Stable Keeper", whose card then carries the achieved label.
        for name in ("Nova", "Iris", "Juno"):
            self.backend.api("POST", "/horses", {"name": name}, self.token)
        self.start_signed_in(ANNA["email"], ANNA["password"])
        names = {"en": ("Winner Horse", "Stable Keeper", "Achieved"), "de": ("Siegerpferd", "Stallhüter", "Erreicht"),
                 "es": ("Caballo ganador", "Guardián del establo", "Conseguido")}

        def check(language):
            page = self.js("return document.querySelector('[data-slot=badges-page]').innerText")
            for text in names[language]:
                self.assertIn(text, page)
            if language != "en":
                for english in ("Winner Horse", "Stable Keeper", "Achieved", "To obtain a badge"):
                    self.assertNotIn(english, page)
        self.in_every_look("/app/user/badges", "[data-badge-id=winner-horse]", "screen-texts-badges", check)
        self.open_in("es", "light", "/app/user/badges", "[data-badge-id=winner-horse]")
        check("es")
        self.shot("screen-texts-badges-es-light.png")

    def test_an_analysis_without_a_video_says_it_has_none(self):
        horse = self.backend.api("POST", "/horses", {"name": "Nova"}, self.token)
        self.backend._call("results", {"analysis": {
            "analysisId": "a-1", "horseId": horse["horseId"], "userId": ANNA["userId"], "status": "completed",
            "gait": "walk", "direction": "right_to_left", "createdAt": "2026-03-04T10:00:00",
            "jsonFilePath": "results/a-1.json", "fps": 30}, "result": generated_result()})
        self.start_signed_in(ANNA["email"], ANNA["password"])
        texts = {"en": "This analysis has no video.", "de": "Zu dieser Analyse gibt es kein Video."}

        def check(language):
            wait_until(lambda: texts[language] in self.js(BODY), timeout=30)
            self.assertNotIn("temporarily", self.js(BODY))
            self.assertNotIn("vorübergehend", self.js(BODY))
        self.in_every_look("/app/analyses/a-1", "[data-slot=analysis-result-page]", "screen-texts-no-video", check)

    def test_the_blog_carousel_is_shot_resting_on_a_slide(self):
        self.start_signed_in(ANNA["email"], ANNA["password"])
        self.resize_window(1600)
        self.open_in("en", "light", "/app", "[data-slot=blog-carousel] img")
        # The carousel says when it is between slides: it moves by itself every 5 s.
        wait_until(lambda: self.js("return !!document.querySelector('[data-slot=blog-carousel][data-moving]')"), timeout=20)
        # Held still as a pointer over it holds it; the picture waits until it rests on a slide.
        self.js("document.querySelector('[data-slot=blog-carousel]').dispatchEvent(new MouseEvent('mouseenter'))")
        wait_until(lambda: not self.js("return !!document.querySelector('[data-slot=blog-carousel][data-moving]')"), timeout=10)
        offsets = self.js("const box = document.querySelector('[data-slot=blog-carousel] > div').getBoundingClientRect();"
                          "return [...document.querySelectorAll('[data-slot=blog-carousel] [aria-roledescription=slide]')]"
                          ".map(s => Math.round(s.getBoundingClientRect().left - box.left))")
        self.assertIn(0, offsets, offsets)
        self.shot("screen-texts-blog-resting.png")


if __name__ == "__main__":
    unittest.main()
