"""The analysis video player in the real app: a generated clip of a moving dot
plays from the host's media server with a generated pose overlay whose points
follow the dot by the same formula; the screenshots show the points on the
dot. Also the point's name under the mouse, the download, the docked mini
player and fullscreen."""
import json
import math
import os
import subprocess
import sys
import unittest

from PIL import Image

sys.path.insert(0, os.path.dirname(__file__))
from hostkit import BackendAppCase, app_data_dir, invoke  # noqa: E402
from test_smoke import OUT  # noqa: E402
from webdriver import wait_until  # noqa: E402

ANNA = {"userId": "u-anna", "email": "anna@example.com", "username": "anna", "password": "Secret1!",
        "firstName": "Anna"}
W, H, FPS, SECONDS = 640, 360, 30, 4
DOT = 24  # radius of the dot in video pixels


def dot_at(t):
    """Where the clip draws the dot at time t (video pixels)."""
    return 100 + 120 * t, 150 + 50 * math.sin(2 * t)


def make_clip(path):
    # No B-frames: WebKitGTK's per-frame callback reports media times without
    # the MP4 edit list that B-frame delay brings (two frames early with x264's
    # defaults), which would shift a paused frame's row.
    draw = (f"if(lt(hypot(X-(100+120*T),Y-(150+50*sin(2*T))),{DOT}),255,30)")
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi",
                    "-i", f"color=c=black:s={W}x{H}:r={FPS}:d={SECONDS}", "-vf",
                    f"format=rgb24,geq=r='{draw}':g='30':b='30'", "-c:v", "libx264", "-preset", "veryfast",
                    "-pix_fmt", "yuv420p", "-g", str(FPS), "-bf", "0", "-y", path], check=True, timeout=180)


def make_overlay(path):
    """Twice the video's size: "wither" on the dot, "leftfrontfoot" 60 px below it until 2 s, then lost."""
    rows = []
    for r in range(FPS * SECONDS):
        x, y = dot_at(r / FPS)
        foot = [2 * x, 2 * (y + 60)] if r < 2 * FPS else [-1, -1]
        rows.append([2 * x, 2 * y, *foot])
    with open(path, "w") as f:
        json.dump({"version": 1, "width": 2 * W, "height": 2 * H, "fps": FPS, "radius": 16,
                   "bodyparts": ["wither", "leftfrontfoot"], "colors": ["#00ff00", "#0000ff"], "points": rows}, f)


def centroid(image, box, test):
    left, top, right, bottom = (round(v) for v in box)
    xs, ys = [], []
    px = image.load()
    for y in range(max(top, 0), min(bottom, image.height)):
        for x in range(max(left, 0), min(right, image.width)):
            if test(px[x, y][:3]):
                xs.append(x)
                ys.append(y)
    if not xs:
        return None, 0
    return (sum(xs) / len(xs), sum(ys) / len(ys)), len(xs)


def green(p):
    return p[1] > 200 and p[0] < 90 and p[2] < 90


def blue(p):
    return p[2] > 200 and p[0] < 90 and p[1] < 90


def red(p):
    return p[0] > 170 and p[1] < 90 and p[2] < 90


VIDEO_RECT = """const v = document.querySelector('[aria-label="Video player"] video'); const r = v.getBoundingClientRect();
return [r.left, r.top, r.width, r.height];"""
SEEK = """const [at, done] = arguments; const v = document.querySelector('[aria-label="Video player"] video');
v.addEventListener('seeked', () => requestAnimationFrame(() => requestAnimationFrame(() => done(true))), {once: true});
v.currentTime = at;"""
ROW = "return document.querySelector('canvas[data-pose-overlay]').dataset.row"


class PosePlayer(BackendAppCase):
    HOME_PREFIX = "velmora-e2e-pose-"

    def open_player(self):
        data = app_data_dir(self.home)
        os.makedirs(data, exist_ok=True)
        self.clip = os.path.join(data, "dot.mp4")
        overlay = os.path.join(data, "dot-overlay.json")
        make_clip(self.clip)
        make_overlay(overlay)
        self.backend.add_account(**ANNA)
        self.backend.script("/api/health", (200, json.dumps({"status": "ok"})))
        self.start_signed_in(ANNA["email"], ANNA["password"])
        self.open(f"/app/dev/pose?video={self.clip}&overlay={overlay}", "canvas[data-pose-overlay][data-row]")
        return self.driver

    def click(self, testid):
        self.driver.execute(f"document.querySelector('[data-testid={testid}]').click()")

    def test_the_points_sit_on_the_dot_while_playing_and_after_seeking(self):
        d = self.open_player()
        # Autoplay (muted): the rows follow the playing video.
        wait_until(lambda: d.execute("return document.querySelector('video').currentTime > 1"), timeout=20)
        rows = set()
        for _ in range(20):
            rows.add(int(d.execute(ROW)))
            d.execute_async("const done = arguments[0]; setTimeout(done, 50)")
        self.assertGreater(len(rows), 5, rows)
        self.shot("pose-player-playing.png")

        self.click("player-play")
        wait_until(lambda: d.execute("return document.querySelector('video').paused"))
        for at, row, foot in ((1.002, 30, True), (2.502, 75, False)):
            with self.subTest(at=at):
                d.execute_async(SEEK, at)
                wait_until(lambda: d.execute(ROW) == str(row))
                self.assertEqual(d.execute("return document.querySelector('[data-pose-preview]').dataset.frame"), str(row))
                name = f"pose-player-{row}.png"
                self.shot(name)
                image = Image.open(os.path.join(OUT, name)).convert("RGB")
                left, top, width, height = d.execute(VIDEO_RECT)
                scale = width / W
                self.assertAlmostEqual(height, H * scale, delta=1)
                x, y = dot_at(row / FPS)
                ex, ey = left + x * scale, top + y * scale
                near = (ex - 60, ey - 60, ex + 60, ey + 60)
                point, count = centroid(image, near, green)
                self.assertIsNotNone(point, "the wither point is drawn")
                self.assertGreater(count, 150)  # a disk of radius 16 overlay px = 9.2 px here
                self.assertAlmostEqual(point[0], ex, delta=2)
                self.assertAlmostEqual(point[1], ey, delta=2)
                # The picture's own dot lies around the point.
                dot, _ = centroid(image, near, red)
                self.assertAlmostEqual(dot[0], ex, delta=2.5)
                self.assertAlmostEqual(dot[1], ey, delta=2.5)
                below = (ex - 30, ey + 60 * scale - 30, ex + 30, ey + 60 * scale + 30)
                foot_point, _ = centroid(image, below, blue)
                if foot:
                    self.assertAlmostEqual(foot_point[1], ey + 60 * scale, delta=2)
                else:
                    self.assertIsNone(foot_point, "a lost point is not drawn")

        # The mouse over the point names it.
        d.execute("""const [x, y] = arguments; const v = document.querySelector('video');
            v.dispatchEvent(new PointerEvent('pointermove', {clientX: x, clientY: y, pointerType: 'mouse', bubbles: true}));""",
                  ex + 3, ey - 2)
        tip = wait_until(lambda: d.execute(
            "const t = document.querySelector('[data-testid=pose-point-tooltip]'); return t && t.textContent.trim()"))
        self.assertEqual(tip, "Withers")
        self.shot("pose-player-tooltip.png")

    def test_fullscreen_download_and_docking(self):
        d = self.open_player()
        wait_until(lambda: d.execute("return document.querySelector('video').currentTime > 0.3"), timeout=20)
        # f toggles the page's fullscreen, Escape leaves it.
        d.execute("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'f', bubbles: true}))")
        wait_until(lambda: d.execute("return !!document.querySelector('[data-fullscreen]')"))
        full = d.execute("const r = document.querySelector('[data-fullscreen]').getBoundingClientRect(); return [r.width, r.height, innerWidth, innerHeight];")
        self.assertEqual(full[:2], full[2:])
        # The web view paints the resized video a moment later than the page.
        d.execute_async("const done = arguments[0]; setTimeout(done, 3000)")
        self.shot("pose-player-fullscreen.png")
        d.execute("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))")
        wait_until(lambda: not d.execute("return !!document.querySelector('[data-fullscreen]')"))

        # The download: this web view's recorder yields no data, so the plain video is saved.
        # Its save dialog starts in the user's Videos folder.
        os.makedirs(os.path.join(self.home, "Videos"), exist_ok=True)
        target = os.path.join(self.home, "saved.mp4")
        self.assertEqual(invoke(d, "e2e_seed_dialog", {"path": target}), {"ok": True, "value": None})
        self.click("player-download")
        wait_until(lambda: d.execute("return document.body.innerText.includes('Video ready')"), timeout=60)
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration:stream=codec_name",
                                "-of", "json", target], capture_output=True, text=True, timeout=60)
        self.assertEqual(probe.returncode, 0, probe.stderr)
        info = json.loads(probe.stdout)
        self.assertEqual(info["streams"][0]["codec_name"], "h264")
        self.assertAlmostEqual(float(info["format"]["duration"]), SECONDS, delta=0.2)
        start = invoke(d, "e2e_last_save_start", {})["value"]
        self.assertEqual(os.path.dirname(start), os.path.join(self.home, "Videos"))
        self.shot("pose-player-downloaded.png")
        # With no answer left the dialog counts as cancelled: nothing more is written, no error.
        self.click("player-download")
        wait_until(lambda: d.execute("return !document.querySelector('[data-testid=player-download]').disabled"))
        self.assertFalse(d.execute("return document.body.innerText.includes('could not be prepared')"))

        # Scrolled out of view the player docks at the top; closed, it stays away until seen again.
        # One painted frame after each scroll: a docking change settles for a frame before the next.
        scroller = """const [y, done] = arguments; document.scrollingElement.scrollTo(0, y); window.dispatchEvent(new Event('scroll'));
            requestAnimationFrame(() => requestAnimationFrame(() => done(true)));"""
        d.execute_async(scroller, 1200)
        wait_until(lambda: d.execute("return !!document.querySelector('[data-docked]')"))
        rect = d.execute("const r = document.querySelector('[data-docked]').getBoundingClientRect(); return [r.left, r.top, r.width];")
        self.assertEqual([round(v) for v in rect[1:]], [72, 320])
        self.assertGreaterEqual(rect[0], 16)
        self.assertFalse(d.execute("return !!document.querySelector('[data-testid=player-points]')"))
        self.shot("pose-player-docked.png")
        d.execute("document.querySelector('[aria-label=\"Close preview\"]').click()")
        wait_until(lambda: not d.execute("return !!document.querySelector('[data-docked]')"))
        d.execute_async(scroller, 1400)
        self.assertFalse(d.execute("return !!document.querySelector('[data-docked]')"))
        d.execute_async(scroller, 0)
        d.execute_async(scroller, 1200)
        wait_until(lambda: d.execute("return !!document.querySelector('[data-docked]')"))
        d.execute_async(scroller, 0)
        wait_until(lambda: not d.execute("return !!document.querySelector('[data-docked]')"))


if __name__ == "__main__":
    unittest.main()
