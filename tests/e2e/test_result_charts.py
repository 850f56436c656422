"""The result charts in the real app, on an analysis made by the gait generator
and served by the fake back end: the frame-by-frame charts of both passes, the
head-angle radial charts, the left-right cards and the leg pictures, for a
horse first seen going right to left and one going left to right."""
import base64
import json
import os
import subprocess
import sys
import unittest
import zlib

sys.path.insert(0, os.path.dirname(__file__))
from hostkit import BackendAppCase  # noqa: E402
from webdriver import wait_until  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
ANNA = {"userId": "u-anna", "email": "anna@example.com", "username": "anna", "password": "Secret1!",
        "firstName": "Anna"}
BLOB = "http://127.0.0.1:10000"
SERIES = ["bodyparts", "head-bobbing", "croup-bobbing", "angles-per-time", "back-curve"]
CARDS = ["head-wither-summary", "head-wither-angle", "head-nose-angle", "head-vertical", "pelvis-drop",
         "leg-reach", "angle-mean-comparison", "joint-symmetry", "angles-frontlegs", "angles-hindlegs"]


def generated_result():
    out = subprocess.run(["node", os.path.join(ROOT, "tools", "gen_gait_result.mjs"), "--body-points"],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def png(width, height, rgb):
    """A plain-coloured PNG, standing in for the back end's rendering of a step."""
    def chunk(kind, data):
        return (len(data).to_bytes(4, "big") + kind + data
                + zlib.crc32(kind + data).to_bytes(4, "big"))
    rows = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", width.to_bytes(4, "big") + height.to_bytes(4, "big") + b"\x08\x02\x00\x00\x00")
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


class ResultCharts(BackendAppCase):
    HOME_PREFIX = "velmora-e2e-result-charts-"

    def serve(self, analysis_id, direction, result):
        record = {"analysisId": analysis_id, "status": "completed", "direction": direction, "gait": "walk",
                  "horseId": "h-1"}
        self.backend.script(f"/api/analyses/{analysis_id}", (200, json.dumps(record)))
        self.backend.script(f"/api/analyses/{analysis_id}/download/result",
                            (200, json.dumps({"downloadUrl": f"{BLOB}/results/{analysis_id}.json"})))
        self.backend.script(f"/results/{analysis_id}.json", (200, json.dumps(result)), server="blob")
        self.backend.script(f"/api/analyses/{analysis_id}/angle-image",
                            (200, json.dumps({"imageUrl": f"{BLOB}/angles/{analysis_id}.png"})))
        self.backend.script(f"/angles/{analysis_id}.png",
                            {"status": 200, "bodyBase64": base64.b64encode(png(160, 120, (70, 110, 160))).decode(),
                             "headers": {"content-type": "image/png"}}, server="blob")

    def show(self, analysis_id, frame=110):
        self.open(f"/app/dev/result-charts?id={analysis_id}&frame={frame}", "[data-testid=result-charts] section")
        d = self.driver
        # The frame-by-frame rows are prepared after the first paint; the pictures load through the cache.
        wait_until(lambda: d.execute(
            "return [...document.querySelectorAll('[data-chart-type][data-rows]')].every(e => +e.dataset.rows > 0)"
            " && !!document.querySelector('[data-chart-type=angles-frontlegs] img')"), timeout=30)

    def shoot(self, selector, name, index=0):
        self.driver.execute("document.querySelectorAll(arguments[0])[arguments[1]].closest('[data-slot=card]')"
                            ".scrollIntoView({block: 'start'})", selector, index)
        self.shot(name)

    def setUp(self):
        super().setUp()
        self.backend.add_account(**ANNA)
        self.backend.script("/api/health", (200, json.dumps({"status": "ok"})))
        self.result = generated_result()
        self.serve("a-rtl", "right_to_left", self.result)
        self.serve("a-ltr", "left_to_right", self.result)

    def test_every_chart_of_a_generated_analysis_in_both_directions(self):
        d = self.start_signed_in(ANNA["email"], ANNA["password"])
        for analysis_id, direction in (("a-rtl", "right_to_left"), ("a-ltr", "left_to_right")):
            with self.subTest(direction=direction):
                self.show(analysis_id)
                for kind in SERIES:
                    cards = d.execute("return [...document.querySelectorAll(arguments[0])].map(e => "
                                      "[e.dataset.passOffset, !!e.querySelector('[data-testid=chart-cursor]'),"
                                      " e.closest('[data-slot=card]').querySelector('[data-testid=pass-direction] .rotate-180') !== null,"
                                      " e.querySelectorAll('[data-band]').length])",
                                      f"[data-chart-type='{kind}']")
                    # One card per pass, the second pass's frames after the first's 300.
                    self.assertEqual([c[0] for c in cards], ["0", "300"], kind)
                    # Frame 110 lies in the first pass only; the first pass goes right to left.
                    self.assertEqual([c[1] for c in cards], [True, False], kind)
                    self.assertEqual([c[2] for c in cards], [True, False], kind)
                    self.assertTrue(all(c[3] > 10 for c in cards), kind)
                for kind in CARDS:
                    self.assertTrue(d.execute("return !!document.querySelector(arguments[0])", f"[data-chart-type='{kind}']"),
                                    kind)
                self.assertFalse(d.execute("return !!document.querySelector('[data-testid=chart-no-data]')"))
                # The generated horse is lame on the left fore: the head card names it.
                self.assertIn("left front", d.execute("return document.querySelector('[data-chart-type=head-vertical]"
                                                      " [data-testid=verdict]').textContent"))
                # Steps numbered by frame across the feet: the right front lands at 30, 70, 110 …, the left hind at 0, 40 …
                self.assertEqual(d.execute("return document.querySelector('[data-step=\"lefthind:0\"] [data-testid=step-order]').textContent"), "#1")
                self.assertEqual(d.execute("return document.querySelector('[data-step=\"rightfront:0\"] [data-testid=step-order]').textContent"), "#4")
                # The step at the video's frame 110 is highlighted, and only that one.
                orders = d.execute("return [...document.querySelectorAll('[data-testid=step-order]')].map(e => e.textContent)")
                self.assertEqual(sorted(int(o[1:]) for o in orders), list(range(1, len(orders) + 1)))
                self.assertEqual(d.execute("return [...document.querySelectorAll('[data-current]')].map(e => e.dataset.step)"),
                                 ["rightfront:2"])
                # The mirrored drawing: the head–wither spokes point the way the horse goes.
                mean = d.execute("const l = document.querySelector('[data-chart-type=head-wither-angle] [data-testid=mean-spoke]');"
                                 "return +l.getAttribute('x2')")
                self.assertLess(mean, 200) if direction == "right_to_left" else self.assertGreater(mean, 200)

                short = "rtl" if direction == "right_to_left" else "ltr"
                pass_index = 0 if direction == "right_to_left" else 1
                for kind in SERIES:
                    self.shoot(f"[data-chart-type='{kind}']", f"result-charts-{kind}-{short}.png", pass_index)
                for kind in CARDS:
                    self.shoot(f"[data-chart-type='{kind}']", f"result-charts-{kind}-{short}.png")

        # Hover: the tooltip names the frame, the radial hover box follows the pointer.
        d.execute("""const svg = document.querySelector("[data-chart-type='head-bobbing'] svg[role=img]");
            const r = svg.getBoundingClientRect();
            svg.dispatchEvent(new PointerEvent('pointermove', {clientX: r.left + r.width / 2, clientY: r.top + 100, bubbles: true}));""")
        wait_until(lambda: d.execute("return !!document.querySelector('[data-testid=chart-tooltip]')"))
        self.shoot("[data-chart-type='head-bobbing']", "result-charts-tooltip.png")
        # A tap enlarges a picture in a dialog, numbered as in the grid.
        d.execute("document.querySelector('[data-step=\"rightfront:2\"] button').click()")
        wait_until(lambda: d.execute("return !!document.querySelector('[data-slot=dialog-content] img')"))
        self.assertIn("Right front, Step 3", d.execute("return document.querySelector('[data-slot=dialog-content]').textContent"))
        self.shot("result-charts-picture-dialog.png")
        d.execute("document.querySelector('[data-slot=dialog-content] button').click()")
        wait_until(lambda: not d.execute("return !!document.querySelector('[data-slot=dialog-content]')"))
        d.execute("document.documentElement.classList.add('dark')")
        self.shoot("[data-chart-type='head-wither-angle']", "result-charts-head-wither-angle-dark.png")
        self.shoot("[data-chart-type='bodyparts']", "result-charts-bodyparts-dark.png")

    def test_a_document_without_measurements_shows_the_empty_states(self):
        self.serve("a-empty", "left_to_right", {"passes": [], "fps": 30})
        d = self.start_signed_in(ANNA["email"], ANNA["password"])
        self.open("/app/dev/result-charts?id=a-empty", "[data-testid=result-charts] section")
        wait_until(lambda: d.execute("return document.querySelectorAll('[data-testid=chart-no-data]').length") >= 8)
        empty = d.execute("return [...document.querySelectorAll('[data-testid=chart-no-data]')]"
                          ".map(e => e.closest('[data-chart-type]').dataset.chartType)")
        self.assertEqual(sorted(set(empty)), sorted(["angles-per-time", "back-curve", "head-wither-summary", "head-wither-angle",
                                                     "head-nose-angle", "head-vertical", "pelvis-drop", "leg-reach",
                                                     "joint-symmetry"]))
        # No steps: the mean comparison is not drawn, the pictures say so per foot.
        self.assertFalse(d.execute("return !!document.querySelector('[data-chart-type=angle-mean-comparison]')"))
        self.shoot("[data-chart-type='angles-per-time']", "result-charts-empty.png")
        self.shoot("[data-chart-type='head-vertical']", "result-charts-empty-cards.png")


if __name__ == "__main__":
    unittest.main()
