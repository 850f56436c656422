"""The chart kit in the real app: a card with a long series, its fullscreen
view and the way back, the tiles, badges, leg diagram and insight card."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from hostkit import BackendAppCase  # noqa: E402
from webdriver import wait_until  # noqa: E402

ANNA = {"userId": "u-anna", "email": "anna@example.com", "username": "anna", "password": "Secret1!",
        "firstName": "Anna"}
RECT = """const r = document.querySelector(arguments[0]).getBoundingClientRect();
return [r.left, r.top, r.width, r.height, innerWidth, innerHeight];"""


class ChartFrame(BackendAppCase):
    HOME_PREFIX = "velmora-e2e-charts-"

    def test_a_chart_card_goes_fullscreen_and_comes_back(self):
        self.backend.add_account(**ANNA)
        self.backend.script("/api/health", (200, json.dumps({"status": "ok"})))
        self.start_signed_in(ANNA["email"], ANNA["password"])
        self.open("/app/dev/charts", "[data-chart-type='time-series'] canvas[data-series]")
        d = self.driver
        # 36,000 frames per series come down to a few points per pixel column, and they are drawn.
        points = int(d.execute("return document.querySelector('canvas[data-series]').dataset.points"))
        self.assertTrue(1000 < points < 2 * 4 * 1280, points)
        inked = d.execute("""const c = document.querySelector('canvas[data-series]');
            const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
            let n = 0; for (let i = 3; i < px.length; i += 4) if (px[i]) n++; return n;""")
        self.assertGreater(inked, 10000, "the series is drawn")
        normal = d.execute(RECT, "[data-chart-root]")
        self.assertLess(normal[3], 400)
        self.shot("chart-card.png")

        # The hover tooltip names the frame under the pointer.
        d.execute("""const svg = document.querySelector('[data-chart-root] svg'); const r = svg.getBoundingClientRect();
            svg.dispatchEvent(new PointerEvent('pointermove', {clientX: r.left + r.width / 2, clientY: r.top + 40, bubbles: true}));""")
        wait_until(lambda: d.execute("return !!document.querySelector('[data-testid=chart-tooltip]')"))

        d.execute("document.querySelector('[data-testid=chart-fullscreen-toggle]').click()")
        wait_until(lambda: d.execute(RECT, "[data-chart-root]")[3] > normal[3] + 200)
        big = d.execute(RECT, "[data-chart-fullscreen]")
        self.assertEqual((round(big[0]), round(big[1])), (0, 0))
        self.assertEqual((round(big[2]), round(big[3])), (big[4], big[5]))
        self.assertEqual(d.execute("return document.body.style.overflow"), "hidden")
        self.assertEqual(d.execute("return document.querySelector('[data-testid=chart-fullscreen-toggle]').getAttribute('aria-label')"),
                         "Exit fullscreen")
        self.shot("chart-card-fullscreen.png")

        d.execute("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))")
        wait_until(lambda: not d.execute("return !!document.querySelector('[data-chart-fullscreen]')"))
        self.assertEqual(d.execute(RECT, "[data-chart-root]")[3], normal[3])
        self.assertEqual(d.execute("return document.body.style.overflow"), "")


if __name__ == "__main__":
    unittest.main()
