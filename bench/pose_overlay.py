"""Plays a generated 1080p60 H.264 clip with a pose overlay of 60 rows per
second in the app's analysis video player and prints how many of the frames
the video presented (its per-frame callbacks) got their overlay row drawn,
and the draws per presented frame.

  scripts/isolated env VELMORA_BUILD_DIR=$PWD/build \\
      xvfb-run -a -s "-screen 0 1280x1024x24" /usr/bin/python3 bench/pose_overlay.py
"""
import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from hostkit import BackendAppCase, app_data_dir  # noqa: E402
from test_pose_player import ANNA  # noqa: E402
from webdriver import wait_until  # noqa: E402

SECONDS, FPS = 12, 60
MEASURE = """
const [ms, done] = arguments;
const v = document.querySelector('[aria-label="Video player"] video');
const c = document.querySelector('canvas[data-pose-overlay]');
const presented = new Set(), drawn = new Set();
let draws = 0, frames = 0, stop = false;
new MutationObserver(() => { draws++; drawn.add(Number(c.dataset.row)); }).observe(c, {attributes: true, attributeFilter: ['data-row']});
const f = (now, m) => { if (stop) return; frames++; presented.add(Math.round(m.mediaTime * %d)); v.requestVideoFrameCallback(f); };
v.requestVideoFrameCallback(f);
setTimeout(() => { stop = true; let hit = 0; for (const r of presented) if (drawn.has(r)) hit++;
  done({frames, presented: presented.size, drawn: draws, hit}); }, ms);
""" % FPS


class PoseOverlayBench(BackendAppCase):
    HOME_PREFIX = "velmora-bench-pose-"

    def test_rows_per_presented_frame(self):
        data = app_data_dir(self.home)
        os.makedirs(data, exist_ok=True)
        clip, overlay = os.path.join(data, "clip.mp4"), os.path.join(data, "overlay.json")
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi",
                        "-i", f"testsrc2=size=1920x1080:rate={FPS}:duration={SECONDS}", "-c:v", "libx264",
                        "-preset", "ultrafast", "-bf", "0", "-pix_fmt", "yuv420p", "-y", clip], check=True, timeout=600)
        parts = ["wither", "croup", "back", "head", "leftfrontfoot", "rightfrontfoot", "lefthindfoot", "righthindfoot"]
        rows = [[v for j in range(len(parts)) for v in (200 + 10 * r % 1500 + 40 * j, 300 + 50 * j)]
                for r in range(SECONDS * FPS)]
        with open(overlay, "w") as f:
            json.dump({"version": 1, "width": 1920, "height": 1080, "fps": FPS, "radius": 8, "bodyparts": parts,
                       "colors": ["#ff0000"] * len(parts), "points": rows}, f)
        self.backend.add_account(**ANNA)
        self.backend.script("/api/health", (200, json.dumps({"status": "ok"})))
        self.start_signed_in(ANNA["email"], ANNA["password"])
        self.open(f"/app/dev/pose?video={clip}&overlay={overlay}", "canvas[data-pose-overlay][data-row]")
        d = self.driver
        d.execute("document.querySelector('[aria-label=\"Video player\"] video').loop = false")
        wait_until(lambda: d.execute("return document.querySelector('video').currentTime > 0.5"), timeout=30)
        got = d.execute_async(MEASURE, 8000, timeout=30)
        share = got["hit"] / max(got["presented"], 1)
        print(f"\npose overlay at 1080p{FPS}: {got['frames']} frame callbacks, {got['presented']} frames presented, "
              f"{got['drawn']} rows drawn; {share:.1%} of presented frames had their row drawn, "
              f"{got['drawn'] / max(got['presented'], 1):.2f} draws per presented frame")


if __name__ == "__main__":
    unittest.main()
