"""Windows 760 and 800 px wide with the sidebar open, in the real app against the
fake back end: the result page's information labels, the player's time and its
fullscreen button, the page width and the analyses list's dates all fit."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from hostkit import BackendAppCase  # noqa: E402
from test_result_page import ANNA, make_clip  # noqa: E402
from webdriver import wait_until  # noqa: E402

SHOWN = "const e = document.querySelector(arguments[0]); return !!e && e.getClientRects().length > 0;"
# Cells whose text is cut: their content is wider than their box.
CUT = """return [...document.querySelectorAll(arguments[0])]
  .filter(e => e.getClientRects().length && e.scrollWidth > e.clientWidth + 1)
  .map(e => e.innerText.trim());"""
PAGE_WIDTH = "return [document.documentElement.scrollWidth, window.innerWidth]"


class NarrowWindows(BackendAppCase):
    HOME_PREFIX = "velmora-e2e-narrow-"

    def setUp(self):
        super().setUp()
        self.backend.add_account(**ANNA)
        token = self.backend.sign_in(ANNA)
        self.horse = self.backend.api("POST", "/horses", {"name": "Nova"}, token)
        video = os.path.join(self.home, "rendered.mp4")
        make_clip(video, "red")
        self.backend._call("analyses", {"analyses": [{
            "analysisId": "a-1", "horseId": self.horse["horseId"], "horseName": "Nova", "userId": ANNA["userId"],
            "status": "completed", "gait": "walk", "direction": "right_to_left", "createdAt": "2026-12-27T10:00:00Z",
            "fps": 30, "videoLength": 4, "findingLevel": "watch", "anomaliesDetected": 1, "analysisQualityScore": 80,
            "analysisQualityLabel": "good"}], "videos": {"a-1": video}})

    def test_the_result_page_and_the_list_fit_from_760_px(self):
        self.start_signed_in(ANNA["email"], ANNA["password"])
        for language, mode in (("en", "light"), ("de", "dark")):
            self.js("localStorage.setItem('velmora-language', arguments[0]); localStorage.setItem('mode-watcher-mode', arguments[1])",
                    language, mode)
            for width in (760, 800):
                self.resize_window(width)
                self.open("/app/analyses/a-1", "[data-testid=result-info]")
                wait_until(lambda: self.js(SHOWN, "[data-testid=player-time]"), timeout=60)
                scroll, inner = self.js(PAGE_WIDTH)
                self.assertLessEqual(scroll, inner, f"the page is {scroll} px wide in a {inner} px window")
                self.assertEqual(self.js(CUT, "[data-testid=result-info] tr > td:first-child"), [], f"{language} {width}")
                time_box = self.js("const e = document.querySelector('[data-testid=player-time]'); return [e.getBoundingClientRect().height, parseFloat(getComputedStyle(e).lineHeight)]")
                self.assertLess(time_box[0], 1.5 * time_box[1], "the player's time wraps")
                inside = self.js("""const b = document.querySelector('[data-testid=player-fullscreen]').getBoundingClientRect();
                    const box = document.querySelector('[data-testid=result-video]').getBoundingClientRect();
                    return b.left >= box.left - 1 && b.right <= box.right + 1""")
                self.assertTrue(inside, "the fullscreen button is cut off")
                self.shot(f"narrow-result-{width}-{language}-{mode}.png")

                self.open("/app/analyses", '[data-slot="analyses-table"]')
                wait_until(lambda: self.js("return document.querySelectorAll('[data-analysis-row]').length") == 1, timeout=30)
                scroll, inner = self.js(PAGE_WIDTH)
                self.assertLessEqual(scroll, inner)
                self.assertEqual(self.js(CUT, "[data-analysis-row] td"), [], f"{language} {width}")
                self.shot(f"narrow-list-{width}-{language}-{mode}.png")


if __name__ == "__main__":
    unittest.main(verbosity=2)
