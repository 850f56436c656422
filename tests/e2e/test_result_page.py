"""The analysis result page in the real app against the fake back end: a
generated analysis with its video and pose overlay, the four result tabs, the
note edited and seen again after a reload, sharing through the clipboard, the
failure and warning views, and the administrator's replace and restore of the
result document."""
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from hostkit import BackendAppCase, invoke  # noqa: E402
from webdriver import wait_until  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
ANNA = {"userId": "u-anna", "email": "anna@example.com", "username": "anna", "password": "Secret1!",
        "firstName": "Anna", "lastName": "Berg"}
ADMIN = {"userId": "u-admin", "email": "admin@example.com", "username": "admin", "password": "Secret1!",
         "firstName": "Ada", "userRoles": [{"roleName": "Admin"}]}
SHOWN = "const e = document.querySelector(arguments[0]); return !!e && e.getClientRects().length > 0;"
TABS = ["general", "head-bobbing", "leg-angles", "angles-per-time"]


def generated_result():
    out = subprocess.run(["node", os.path.join(ROOT, "tools", "gen_gait_result.mjs"), "--body-points"],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def make_clip(path, colour):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                    f"testsrc2=s=640x360:r=30:d=4", "-vf", f"drawbox=x=0:y=0:w=640:h=24:color={colour}:t=fill",
                    "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-y", path],
                   check=True, timeout=180)


def overlay():
    rows = [[100 + 4 * r, 150, 300, 200] for r in range(120)]
    return {"version": 1, "width": 640, "height": 360, "fps": 30, "radius": 6,
            "bodyparts": ["wither", "leftfrontfoot"], "colors": ["#00ff00", "#0000ff"], "points": rows}


def clipboard_text():
    """The X clipboard as another program sees it (the test's own display)."""
    script = ("import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk, Gdk;"
              "print(Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or '', end='')")
    return subprocess.run(["/usr/bin/python3", "-c", script], capture_output=True, text=True, timeout=20).stdout


class ResultPage(BackendAppCase):
    HOME_PREFIX = "velmora-e2e-result-page-"

    def put_analysis(self, record, **files):
        self.backend._call("results", {"analysis": record, **files})

    def setUp(self):
        super().setUp()
        for account in (ANNA, ADMIN):
            self.backend.add_account(**account)
        self.backend.script("/api/health", (200, json.dumps({"status": "ok"})))
        token = self.backend.sign_in(ANNA)
        self.horse = self.backend.api("POST", "/horses", {"name": "Nova"}, token)
        self.video = os.path.join(self.home, "rendered.mp4")
        self.clean = os.path.join(self.home, "clean.mp4")
        make_clip(self.video, "red")
        make_clip(self.clean, "green")
        self.result = generated_result()
        self.record = {"analysisId": "a-1", "horseId": self.horse["horseId"], "userId": ANNA["userId"],
                       "status": "completed", "gait": "walk", "direction": "right_to_left",
                       "createdAt": "2026-03-04T10:00:00", "jsonFilePath": "results/a-1.json", "fps": 30,
                       "surface": "soft"}
        self.put_analysis(self.record, result=self.result, overlay=overlay(), videoPath=self.video,
                          cleanVideoPath=self.clean)

    # ---- helpers ---------------------------------------------------------------

    def click(self, css):
        wait_until(lambda: self.js(SHOWN, css), timeout=20)
        # Centred, so neither the top bar nor the docked player lies over it.
        self.js("document.querySelector(arguments[0]).scrollIntoView({block: 'center'})", css)
        self.driver.click(self.driver.find(css))

    def open_result(self, analysis_id="a-1"):
        self.open(f"/app/analyses/{analysis_id}", "[data-slot=analysis-result-page]")
        wait_until(lambda: not self.js("return !!document.querySelector('[data-testid=result-placeholder]')"), timeout=30)

    def wait_tab(self, tab):
        wait_until(lambda: self.js("const t = document.querySelector('[data-testid=result-tabs]');"
                                   "return t && t.dataset.activeTab === arguments[0]"
                                   " && !document.querySelector('[data-testid=tab-pending]')", tab), timeout=30)

    def scroll_to(self, css):
        """Scrolls the element to just under the top bar, the docked player closed as a user would."""
        self.js("document.querySelector(arguments[0]).scrollIntoView({block: 'start'}); window.scrollBy(0, -72)", css)
        if self.js("const b = document.querySelector(\"button[aria-label='Close preview']\"); b?.click(); return !!b"):
            wait_until(lambda: not self.js("return !!document.querySelector(\"button[aria-label='Close preview']\")"))
            self.js("document.querySelector(arguments[0]).scrollIntoView({block: 'start'}); window.scrollBy(0, -72)", css)

    # ---- tests -----------------------------------------------------------------

    def test_a_completed_analysis_with_video_overlay_tabs_note_and_share(self):
        d = self.start_signed_in(ANNA["email"], ANNA["password"])
        self.open_result()
        # The clean video plays under the overlay, streamed from the host's media address.
        wait_until(lambda: self.js("const v = document.querySelector('[data-testid=result-video] video');"
                                   "return !!v && v.readyState >= 2"), timeout=60)
        src = self.js("return document.querySelector('[data-testid=result-video] video').currentSrc")
        self.assertTrue(src.startswith("http://127.0.0.1:"), src)
        self.assertNotIn("blob:", src)
        self.assertTrue(self.js("return !!document.querySelector('[data-testid=result-video] canvas[data-pose-overlay]')"))
        clean = [r for r in self.backend.taken("/api/analyses/a-1/video") if "variant=clean" in r["query"]]
        self.assertTrue(clean)
        self.assertIn("Nova", self.js("return document.querySelector('[data-testid=result-title]').textContent"))
        self.assertEqual(self.js("return [...document.querySelectorAll('[data-testid=analysis-info-table] tr')]"
                                 ".map(r => r.dataset.row || r.dataset.condition)")[:4],
                         ["name", "gait", "fps", "anomalies"])
        self.wait_tab("general")
        wait_until(lambda: len(self.backend.taken("/api/analyses/a-1/viewed")) == 1)
        self.js("window.scrollTo(0, 0)")
        self.shot("result-page.png")

        for tab in TABS:
            with self.subTest(tab=tab):
                self.click(f"[role=tab][data-tab='{tab}']")
                self.wait_tab(tab)
                self.assertEqual(self.js("return document.querySelector('[role=tab][aria-selected=true]').dataset.tab"), tab)
                if tab != "general":
                    # Charts of the tab drew their cards; the walk warnings sit in the advanced view.
                    wait_until(lambda: self.js("return document.querySelectorAll('[data-tab-content] [data-chart-type]').length") > 0,
                               timeout=30)
                self.scroll_to("[data-testid=result-tabs]")
                self.shot(f"result-tab-{tab}.png")
        # Docked, the mini player keeps the tabs' titles in sight: they move right of it where there is room
        # (a wide window; in a narrow one it floats over them and closes with one click).
        before = self.driver.window_rect()
        self.resize_window(1600)
        # Back to the top first: the tabs above closed the preview, which stays away until seen again.
        # One painted frame after each scroll: a docking change settles for a frame before the next.
        scroll = ("const [css, done] = arguments; if (css) { document.querySelector(css).scrollIntoView({block: 'start'});"
                  "window.scrollBy(0, -72) } else window.scrollTo(0, 0); window.dispatchEvent(new Event('scroll'));"
                  "requestAnimationFrame(() => requestAnimationFrame(() => done(true)))")
        self.driver.execute_async(scroll, None)
        self.driver.execute_async(scroll, "[data-testid=result-tabs]")
        wait_until(lambda: self.js("return !!document.querySelector('[data-docked]')"))
        beside = ("const p = document.querySelector('[data-docked]').getBoundingClientRect();"
                  "const t = document.querySelector('[data-testid=result-tabs]').getBoundingClientRect();"
                  "return t.left >= p.right + 16")
        wait_until(lambda: self.js(beside))
        self.shot("result-docked.png")
        self.js("document.querySelector(\"button[aria-label='Close preview']\").click()")
        wait_until(lambda: not self.js("return !!document.querySelector('[data-docked]')"))
        self.assertFalse(self.js("return !!document.querySelector('[data-slot=below-player]').style.paddingLeft"))
        self.resize_window(before["width"], before["height"])
        self.js("document.querySelector('[data-testid=advanced-view]').open = true")
        self.click("[role=tab][data-tab='head-bobbing']")
        self.wait_tab("head-bobbing")
        self.assertEqual(self.js("return document.querySelectorAll('[data-testid=walk-warning]').length"), 2)

        # The note: edited, saved, and there again after a reload.
        self.click("[data-testid=note-edit]")
        self.js("const a = document.querySelector('[data-row=note] textarea'); a.value = '  Left fore after shoeing  ';"
                "a.dispatchEvent(new Event('input', {bubbles: true}))")
        self.assertEqual(self.js("return document.querySelector('[data-testid=note-counter]').textContent"), "27/500")
        self.click("[data-testid=note-save]")
        wait_until(lambda: self.js("return document.querySelector('[data-testid=note-text]')?.textContent") == "Left fore after shoeing")
        patch = self.backend.taken("/api/analyses/a-1/note")
        self.assertEqual(json.loads(patch[-1]["body"]), {"note": "Left fore after shoeing"})
        self.open_result()
        wait_until(lambda: self.js("return document.querySelector('[data-testid=note-text]')?.textContent") == "Left fore after shoeing")

        # Sharing: one link, and without Web Share the invitation and the link land in the clipboard.
        self.assertFalse(self.js("return typeof navigator.share === 'function'"))
        self.click("[data-testid=share-trigger]")
        wait_until(lambda: self.js(SHOWN, "[data-testid=share-dialog]"))
        wait_until(lambda: self.js(SHOWN, "[data-testid=share-nobody]"))
        self.click("[data-testid=share-create]")
        wait_until(lambda: self.js(SHOWN, "#analysis-share-url"), timeout=20)
        url = self.js("return document.getElementById('analysis-share-url').value")
        self.assertRegex(url, r"/shared-analysis#token=[0-9a-f]{64}$")
        wait_until(lambda: clipboard_text() == f"See this horse’s analysis on Velmora.\n{url}", timeout=15)
        self.click("[data-testid=share-create]")
        wait_until(lambda: len(self.backend.taken("/api/analyses/a-1/shares")) == 1)
        self.assertEqual(self.js("return document.querySelectorAll('[data-testid=share-links] li').length"), 1)
        self.shot("result-share-dialog.png")

    def test_a_row_of_the_analyses_list_shares_through_the_same_dialog(self):
        listed = {**self.record, "horseName": "Nova", "createdAt": "2026-03-04T10:00:00Z"}
        self.backend._call("analyses", {"analyses": [listed]})
        self.start_signed_in(ANNA["email"], ANNA["password"])
        self.open("/app/analyses", '[data-slot="analyses-table"]')
        self.click("[data-action=analysis-menu]")
        self.click("[data-action=share-analysis]")
        wait_until(lambda: self.js(SHOWN, "[data-testid=share-dialog]"))
        self.click("[data-testid=share-create]")
        wait_until(lambda: self.js(SHOWN, "#analysis-share-url"), timeout=20)
        url = self.js("return document.getElementById('analysis-share-url').value")
        wait_until(lambda: clipboard_text() == f"See this horse’s analysis on Velmora.\n{url}", timeout=15)
        self.assertEqual(len(self.backend.taken("/api/analyses/a-1/shares")), 1)

    def test_failure_and_warning_views(self):
        self.put_analysis({**self.record, "analysisId": "a-failed", "status": "failed", "errorMessage": ""})
        self.put_analysis({**self.record, "analysisId": "a-warn"},
                          result={**self.result, "steps": {"pass1": 2, "pass2": 1}}, videoPath=self.video)
        self.start_signed_in(ANNA["email"], ANNA["password"])
        self.open_result("a-failed")
        wait_until(lambda: self.js(SHOWN, "[data-testid=analysis-failure-panel]"))
        self.assertEqual(self.js("return document.querySelector('[data-testid=analysis-failure-panel]').dataset.failure"), "service")
        self.assertTrue(self.js(SHOWN, "[data-testid=retry-same-video]"))
        self.assertFalse(self.js("return !!document.querySelector('[data-testid=result-tabs]')"))
        self.shot("result-failure.png")
        self.click("[data-testid=retry-same-video]")
        wait_until(lambda: self.backend.taken("/api/analyses/a-failed/retry"))
        # On to the new-analysis wizard, which follows the restarted analysis.
        wait_until(lambda: self.driver.url().endswith("/app/analyses/new"), timeout=20)

        self.open_result("a-warn")
        wait_until(lambda: self.js(SHOWN, "[data-testid=result-warning]"))
        self.assertEqual(self.js("return document.querySelector('[data-slot=analysis-result-page]').dataset.status"), "warning")
        self.shot("result-warning.png")

    def test_an_administrator_replaces_the_result_and_restores_it(self):
        # The back end lets an administrator read any user's horse.
        self.backend.script(f"/api/horses/{self.horse['horseId']}", (200, json.dumps(self.horse)), method="GET")
        d = self.start_signed_in(ADMIN["email"], ADMIN["password"])
        self.open_result()
        wait_until(lambda: self.js(SHOWN, "[data-testid=admin-result-panel]"), timeout=30)
        self.assertIn("Original result", self.js("return document.querySelector('[data-testid=admin-result-version]').textContent"))
        # Not the horse's owner: no share dialog and no viewed mark.
        self.assertFalse(self.js("return !!document.querySelector('[data-testid=share-trigger]')"))
        self.assertEqual(self.backend.taken("/api/analyses/a-1/viewed"), [])

        # A JSON array is refused before anything is asked or sent.
        wrong = os.path.join(self.home, "wrong.json")
        with open(wrong, "w") as f:
            json.dump([1, 2], f)
        invoke(d, "e2e_seed_dialog", {"path": wrong})
        self.click("[data-action=admin-replace]")
        wait_until(lambda: "not a valid result JSON object" in self.js("return document.body.innerText"))
        self.assertEqual(self.backend.taken("/api/analyses/a-1/result/revision"), [])

        corrected = os.path.join(self.home, "corrected.json")
        with open(corrected, "w") as f:
            json.dump({**self.result, "gaitConfidence": 0.42}, f)
        invoke(d, "e2e_seed_dialog", {"path": corrected})
        self.click("[data-action=admin-replace]")
        wait_until(lambda: self.js("return document.querySelector('[data-testid=admin-result-panel]')?.dataset.edited") == "true",
                   timeout=30)
        put = self.backend.taken("/api/analyses/a-1/result/revision")
        self.assertEqual([r["method"] for r in put], ["PUT"])
        self.assertEqual(json.loads(put[0]["body"])["gaitConfidence"], 0.42)
        # The page reloaded and reads version 1 of the result.
        wait_until(lambda: "(42% confidence)" in self.js("return document.querySelector('[data-row=gait]').textContent"), timeout=30)
        self.scroll_to("[data-testid=admin-result-panel]")
        self.shot("result-admin-panel.png")

        self.click("[data-action=admin-restore]")
        wait_until(lambda: self.js("return document.querySelector('[data-testid=admin-result-panel]')?.dataset.edited") == "false",
                   timeout=30)
        self.assertIn("Original result", self.js("return document.querySelector('[data-testid=admin-result-version]').textContent"))
        self.assertFalse(self.js("return !!document.querySelector('[data-row=gait] [data-testid=gait-confidence]')"))


if __name__ == "__main__":
    unittest.main()
