"""The points editor in the real app, as an administrator, against the fake back
end: the host downloads the generated analysis's clean video from the fake's
blob store and extracts its 600 frames; the test moves a point, untangles the
hind feet (their labels exchanged from row 150 on), sets a range, checks a
frame and saves. The fake receives the corrected pose with the right rows and
the checked frame's JPEG. A user without an administrator role sees only the
notice. Screenshots: the editor, zoomed in, and with a range."""
import base64
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from hostkit import BackendAppCase, app_data_dir  # noqa: E402
from test_smoke import OUT  # noqa: E402
from webdriver import wait_until  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
ADMIN = {"userId": "u-ada", "email": "ada@example.com", "username": "ada", "password": "Secret1!",
         "firstName": "Ada", "userRoles": [{"roleName": "Admin"}]}
RIDER = {"userId": "u-rik", "email": "rik@example.com", "username": "rik", "password": "Secret2!",
         "firstName": "Rik"}
ID = "a-points-1"
VERSION = 2
BLOB = "http://127.0.0.1:10000"
TANGLE_FROM = 150

CANVAS = "canvas[data-points-canvas]"
DATA = "return document.querySelector(arguments[0])?.dataset[arguments[1]] ?? null"
TEXT = "return document.querySelector(arguments[0])?.innerText ?? ''"
KEY = """const [key, extra] = arguments;
document.body.dispatchEvent(new KeyboardEvent('keydown', {key, bubbles: true, cancelable: true, ...extra}));"""
# A press, a drag of (dx, dy) screen pixels in four steps, a release, at (x, y) within the canvas.
DRAG = """const [selector, x, y, dx, dy] = arguments;
const el = document.querySelector(selector); const box = el.getBoundingClientRect();
// Whole client pixels, as a mouse gives them; answers where the release was, in canvas pixels.
const at = (type, px, py, buttons) => {
  const event = new PointerEvent(type, {bubbles: true, cancelable: true, pointerId: 7, isPrimary: true, button: 0,
    buttons, clientX: Math.round(box.left + px), clientY: Math.round(box.top + py)});
  el.dispatchEvent(event);
  return [event.clientX - box.left, event.clientY - box.top];
};
at('pointerdown', x, y, 1);
for (let i = 1; i <= 4; i++) at('pointermove', x + dx * i / 4, y + dy * i / 4, 1);
return at('pointerup', x + dx, y + dy, 0);"""
WHEEL = """const [x, y, notches] = arguments; const el = document.querySelector('canvas[data-points-canvas]');
const box = el.getBoundingClientRect();
for (let i = 0; i < notches; i++) el.dispatchEvent(new WheelEvent('wheel', {bubbles: true, cancelable: true,
  deltaY: -100, clientX: box.left + x, clientY: box.top + y}));"""
# Drags along the timeline in `steps` steps, each followed by a painted frame; answers the milliseconds.
SCRUB = """const [steps, done] = arguments; const el = document.querySelector('canvas[data-points-timeline]');
const box = el.getBoundingClientRect(); const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
const move = (type, x) => el.dispatchEvent(new PointerEvent(type, {bubbles: true, cancelable: true, pointerId: 3,
  isPrimary: true, button: 0, buttons: type === 'pointerup' ? 0 : 1, clientX: box.left + x, clientY: box.top + 20}));
(async () => {
  const start = performance.now();
  move('pointerdown', 0.5);
  for (let i = 1; i <= steps; i++) { move('pointermove', Math.min(box.width - 0.5, box.width * i / steps)); await frame(); }
  move('pointerup', box.width - 0.5);
  await frame();
  done(performance.now() - start);
})();"""
TOASTS = "return [...document.querySelectorAll('[data-sonner-toast]')].map(t => t.innerText).join('\\n')"


def node_json(script):
    out = subprocess.run(["node", "--input-type=module", "-e", script], cwd=ROOT, check=True, capture_output=True,
                         text=True, timeout=60).stdout
    return json.loads(out)


def make_clean_video(path):
    # 600 frames, one per overlay row; no B-frames, so decoding order is display order.
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                    "testsrc2=s=640x480:r=30:d=20", "-frames:v", "600", "-c:v", "libx264", "-preset", "ultrafast",
                    "-bf", "0", "-pix_fmt", "yuv420p", "-y", path], check=True, timeout=180)


class PointsEditor(BackendAppCase):
    HOME_PREFIX = "velmora-e2e-points-"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        gen = "import { makePoseOverlay } from './tools/gen_pose_overlay.mjs';"
        cls.clean = node_json(f"{gen} process.stdout.write(JSON.stringify(makePoseOverlay()))")
        cls.tangled = node_json(f"{gen} process.stdout.write(JSON.stringify(makePoseOverlay("
                                f"{{tangle: {{leg: 'hind', from: {TANGLE_FROM}}}}}).overlay))")
        cls.video = os.path.join(OUT, "points-clean.mp4")
        make_clean_video(cls.video)

    def script_analysis(self):
        b = self.backend
        with open(self.video, "rb") as f:
            video = base64.b64encode(f.read()).decode()
        b.script(f"/api/analyses/{ID}", (200, json.dumps({
            "analysisId": ID, "horseId": "h-1", "horseName": "Stella", "status": "completed", "gait": "walk",
            "resultVersion": VERSION, "createdAt": "2025-03-04T09:30:00Z"})), method="GET")
        # The result page, which the editor opens after a save, reads the analysis the
        # answer names and its horse.
        b.script("/api/analyses/a-private-9", (200, json.dumps({
            "analysisId": "a-private-9", "horseId": "h-1", "status": "processing", "createdAt": "2025-03-04T09:30:00Z"})),
            method="GET")
        b.script("/api/horses/h-1", (200, json.dumps({"horseId": "h-1", "name": "Stella"})), method="GET")
        b.script(f"/api/analyses/{ID}/pose", (200, json.dumps({"downloadUrl": f"{BLOB}/pose/{ID}.json"})))
        b.script(f"/pose/{ID}.json", (200, json.dumps(self.tangled)), server="blob")
        b.script(f"/api/analyses/{ID}/download/result",
                 (200, json.dumps({"downloadUrl": f"{BLOB}/results/{ID}.json"})))
        b.script(f"/results/{ID}.json", (200, json.dumps(self.clean["result"])), server="blob")
        b.script(f"/api/analyses/{ID}/video",
                 (200, json.dumps({"downloadUrl": f"{BLOB}/videos/{ID}-clean.mp4", "videoType": "clean"})))
        # Held back a little, so the loading screen outlasts the start-up splash.
        b.script(f"/videos/{ID}-clean.mp4", {"status": 200, "bodyBase64": video, "delayMs": 2500,
                                              "headers": {"content-type": "video/mp4"}}, server="blob")
        # The first save fails, the second goes through.
        b.script(f"/api/analyses/{ID}/pose-corrections", (500, json.dumps({"error": "Recompute queue is full"})),
                 (200, json.dumps({"analysisId": "a-private-9", "sendToUser": False, "trainingFrames": 1})),
                 method="POST")

    def key(self, key, **extra):
        self.js(KEY, key, extra)

    def screen_of(self, overlay_xy):
        view = json.loads(self.js(DATA, CANVAS, "view"))
        return (view["panX"] + view["zoom"] * overlay_xy[0], view["panY"] + view["zoom"] * overlay_xy[1]), view

    def test_an_administrator_moves_a_point_untangles_and_saves_the_corrections(self):
        self.backend.add_account(**ADMIN)
        self.script_analysis()
        d = self.start_signed_in(ADMIN["email"], ADMIN["password"])
        d.navigate(f"app://localhost/app/analyses/{ID}/points")
        # While the host prepares the frames the page says how far it got.
        wait_until(lambda: not self.js("return !!document.getElementById('app-splash')"), timeout=15)
        wait_until(lambda: "Extracting the frames" in self.js(TEXT, "[data-testid=points-progress]"), timeout=60,
                   interval=0.05)
        self.shot("points-editor-loading.png")
        wait_until(lambda: self.js(DATA, CANVAS, "frameShown") == "true", timeout=120)

        # The real host downloaded the clean video once and extracted every frame under id-v<version>.
        folder = os.path.join(app_data_dir(self.home), "pose-frames", f"{ID}-v{VERSION}")
        with open(os.path.join(folder, "frames.json")) as f:
            self.assertEqual(json.load(f), {"count": 600})
        self.assertEqual(len(self.backend.taken(f"/videos/{ID}-clean.mp4", server="blob")), 1)
        self.assertIn("Frame 1 of 600 (video frame 0)", self.js(TEXT, "[data-testid=points-position]"))
        self.assertIn("Pass 1 (←)", self.js(TEXT, "[data-testid=points-position]"))
        self.shot("points-editor.png")

        # Nothing edited yet: the dialog's Save stays disabled.
        self.key("s", ctrlKey=True)
        wait_until(lambda: self.js("return !!document.querySelector('[data-testid=points-save-confirm]')"))
        self.assertTrue(self.js("return document.querySelector('[data-testid=points-save-confirm]').disabled"))
        self.key("Escape")
        wait_until(lambda: not self.js("return !!document.querySelector('[data-testid=points-save-dialog]')"))

        # Zoom in on the head, then drag it 30 px right and 20 px down (screen pixels).
        names = self.tangled["bodyparts"]
        head = names.index("head")
        start = self.tangled["points"][0][2 * head:2 * head + 2]
        (x, y), fitted = self.screen_of(start)
        self.js(WHEEL, x, y, 6)
        wait_until(lambda: json.loads(self.js(DATA, CANVAS, "view"))["zoom"] > fitted["zoom"])
        (x, y), view = self.screen_of(start)
        self.assertAlmostEqual(view["zoom"], fitted["zoom"] * 1.15 ** 6, places=6)
        ex, ey = self.js(DRAG, CANVAS, x, y, 30, 20)
        moved = [int((ex - view["panX"]) / view["zoom"] + 0.5), int((ey - view["panY"]) / view["zoom"] + 0.5)]
        wait_until(lambda: "Head" in self.js(TEXT, "[data-testid=points-selected]"))
        wait_until(lambda: self.js(DATA, "[data-points-editor]", "edited") == "1")
        self.shot("points-editor-zoomed.png")
        self.key("f")
        wait_until(lambda: json.loads(self.js(DATA, CANVAS, "view"))["zoom"] == fitted["zoom"])

        # The nose made not visible (N), then placed again by a press above the picture: it lands on its edge.
        nose = names.index("nose")
        self.js("document.querySelector('[data-point=nose]').click()")
        self.key("n")
        wait_until(lambda: "—" in self.js(TEXT, "[data-point=nose]"))
        (nx, _), view = self.screen_of(self.tangled["points"][0][2 * nose:2 * nose + 2])
        self.assertGreater(view["panY"], 4, "the fitted picture leaves room above it")
        px, _ = self.js(DRAG, CANVAS, nx, 2, 0, 0)
        placed = [int((px - view["panX"]) / view["zoom"] + 0.5), 0]
        wait_until(lambda: "—" not in self.js(TEXT, "[data-point=nose]"))

        # Untangle every pass: the exchanged hind labels come back.
        self.js("document.querySelector('[data-testid=points-untangle-all]').click()")
        swapped = [r for r in range(TANGLE_FROM + 1, 300) if r % 20 != 10]
        wait_until(lambda: f"{len(swapped)} frames untangled" in self.js(TOASTS))

        # A–B over rows 101..121 (keys), and row 121 checked for training.
        for _ in range(10):
            self.key("ArrowRight", shiftKey=True)
        self.key("a")
        for _ in range(2):
            self.key("ArrowRight", shiftKey=True)
        self.key("b")
        self.key("c")
        wait_until(lambda: self.js(TEXT, "[data-testid=points-scope]") == "Acting on A–B: frames 101–121 (21)")
        self.assertEqual(self.js("return document.querySelector('[data-testid=points-checked]').getAttribute('aria-pressed')"), "true")
        self.shot("points-editor-range.png")

        # Ctrl+S, "Good for training", Save.
        self.key("s", ctrlKey=True)
        wait_until(lambda: self.js("return !!document.querySelector('[data-testid=points-save-dialog]')"))
        self.assertIn(f"{1 + len(swapped)} frames edited, 1 checked frame for training", self.js(TEXT, "[data-testid=points-save-dialog]"))
        self.js("document.querySelector('[data-testid=points-for-training]').click()")
        wait_until(lambda: "The checked frame and its points" in self.js(TEXT, "[data-testid=points-save-dialog]"))
        self.shot("points-editor-save.png")
        confirm = "document.querySelector('[data-testid=points-save-confirm]').click()"
        self.js(confirm)
        # A failed save says why and keeps the dialog and the edits.
        wait_until(lambda: "Couldn't save:" in self.js(TOASTS), timeout=30)
        self.assertTrue(self.js("return !!document.querySelector('[data-testid=points-save-dialog]')"))
        self.js(confirm)
        wait_until(lambda: len(self.backend.taken(f"/api/analyses/{ID}/pose-corrections")) == 2, timeout=30)
        # The page opens the analysis the answer names.
        wait_until(lambda: d.url().endswith("/app/analyses/a-private-9"), timeout=15)

        first, sent = self.backend.taken(f"/api/analyses/{ID}/pose-corrections")
        self.assertEqual(first["body"], sent["body"])
        body = json.loads(sent["body"])
        self.assertEqual(body["target"], "private")
        self.assertTrue(body["forTraining"])
        self.assertEqual(body["editedRows"], [0] + swapped)
        self.assertEqual(body["checkedRows"], [120])
        self.assertEqual(body["notVisible"], {})
        with open(os.path.join(folder, "000121.jpg"), "rb") as f:
            self.assertEqual(body["frames"], [{"row": 120, "jpeg": base64.b64encode(f.read()).decode()}])
        expected = [list(row) for row in self.clean["overlay"]["points"]]
        expected[0][2 * head:2 * head + 2] = moved
        expected[0][2 * nose:2 * nose + 2] = placed
        self.assertEqual(body["pose"]["points"], expected)
        self.assertEqual(body["pose"]["passes"], self.clean["result"]["passes"])
        self.assertEqual(body["pose"]["sourceRanges"], self.tangled["sourceRanges"])
        self.assertEqual(body["pose"]["bodyparts"], names)

    def test_scrubbing_through_3000_frames_stays_responsive(self):
        long_id = "a-points-long"
        rows = [list(r) for r in self.clean["overlay"]["points"]] * 5
        overlay = {**self.clean["overlay"], "points": rows, "sourceRanges": [[0, 0, 2999]]}
        passes = [{"startFrame": 0, "endFrame": 1499, "direction": "right_to_left"},
                  {"startFrame": 1500, "endFrame": 2999, "direction": "left_to_right"}]
        video = os.path.join(OUT, "points-long.mp4")
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                        "testsrc2=s=320x240:r=30:d=100", "-frames:v", "3000", "-c:v", "libx264", "-preset",
                        "ultrafast", "-bf", "0", "-pix_fmt", "yuv420p", "-y", video], check=True, timeout=300)
        with open(video, "rb") as f:
            clip = base64.b64encode(f.read()).decode()
        b = self.backend
        b.add_account(**ADMIN)
        b.script(f"/api/analyses/{long_id}", (200, json.dumps({"analysisId": long_id, "horseName": "Orion"})))
        b.script(f"/api/analyses/{long_id}/pose", (200, json.dumps({"downloadUrl": f"{BLOB}/pose/{long_id}.json"})))
        b.script(f"/pose/{long_id}.json", (200, json.dumps(overlay)), server="blob")
        b.script(f"/api/analyses/{long_id}/download/result",
                 (200, json.dumps({"downloadUrl": f"{BLOB}/results/{long_id}.json"})))
        b.script(f"/results/{long_id}.json", (200, json.dumps({"passes": passes})), server="blob")
        b.script(f"/api/analyses/{long_id}/video",
                 (200, json.dumps({"downloadUrl": f"{BLOB}/videos/{long_id}.mp4", "videoType": "clean"})))
        b.script(f"/videos/{long_id}.mp4", {"status": 200, "bodyBase64": clip, "headers": {"content-type": "video/mp4"}},
                 server="blob")
        d = self.start_signed_in(ADMIN["email"], ADMIN["password"])
        d.navigate(f"app://localhost/app/analyses/{long_id}/points")
        wait_until(lambda: self.js(DATA, CANVAS, "frameShown") == "true", timeout=180)
        self.assertIn("Frame 1 of 3000", self.js(TEXT, "[data-testid=points-position]"))

        # A drag along the whole timeline, one painted frame per step: every row is drawn in time.
        took = d.execute_async(SCRUB, 300, timeout=120)
        # The last pixel of the strip covers the last few rows.
        self.assertGreaterEqual(int(self.js(DATA, CANVAS, "row")), 2990)
        # The time per step is reported, not judged: a timed assertion fails on a busy
        # machine. About 30 ms here with software rendering; a deep proxy over the rows or a
        # full repaint of the timeline and charts at every row took 80 to 170.
        print(f"points editor: {took / 300:.1f} ms per scrub step over 3,000 frames", file=sys.stderr)
        wait_until(lambda: self.js(DATA, CANVAS, "frameShown") == "true", timeout=20)
        self.shot("points-editor-3000.png")

    def test_a_user_without_an_administrator_role_sees_only_the_notice(self):
        self.backend.add_account(**RIDER)
        self.script_analysis()
        d = self.start_signed_in(RIDER["email"], RIDER["password"])
        d.navigate(f"app://localhost/app/analyses/{ID}/points")
        wait_until(lambda: self.js(TEXT, "[data-testid=points-notice]") == "Only admins can correct points.", timeout=20)
        self.assertEqual([r["path"] for r in self.backend.taken() if r["path"].startswith(f"/api/analyses/{ID}")], [])
        self.assertFalse(os.path.exists(os.path.join(app_data_dir(self.home), "pose-frames")))


if __name__ == "__main__":
    unittest.main()
