"""Plays a generated 1080p60 H.264 clip with a pose overlay of 60 rows per
second in the app's analysis video player, beside the same clip in a bare page
(the same document with nothing but a plain <video> of the player's size and
source), pairs alternated. Prints per side the frames presented per second (the
video's per-frame callbacks) and the frames the web view dropped; for the app
the overlay rows drawn per second and the share of presented frames whose row
was drawn. The ratio is the app's presented frames with their own row drawn,
per second, against the frames the bare page presents per second: aim >= 0.9
(one row per presented frame).

  scripts/isolated env VELMORA_BUILD_DIR=$PWD/build \\
      xvfb-run -a -s "-screen 0 1280x1024x24" /usr/bin/python3 bench/pose_overlay.py [pairs]
"""
import json
import os
import statistics
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
import benchkit  # noqa: E402
from hostkit import BackendAppCase, app_data_dir  # noqa: E402
from test_pose_player import ANNA  # noqa: E402
from webdriver import wait_until  # noqa: E402

PAIRS = 5
SECONDS, FPS, WINDOW_MS = 12, 60, 8000
# Counts for `ms` from now: presented frames, dropped frames and (with an overlay) rows drawn.
MEASURE = """
const [ms, done] = arguments;
const v = document.querySelector('video');
const c = document.querySelector('canvas[data-pose-overlay]');
const presented = new Set(), drawn = new Set();
let draws = 0, frames = 0, stop = false;
if (c) new MutationObserver(() => { draws++; drawn.add(Number(c.dataset.row)); }).observe(c, {attributes: true, attributeFilter: ['data-row']});
const f = (now, m) => { if (stop) return; frames++; presented.add(Math.round(m.mediaTime * %d)); v.requestVideoFrameCallback(f); };
v.requestVideoFrameCallback(f);
const q0 = v.getVideoPlaybackQuality(), t0 = performance.now();
setTimeout(() => { stop = true; let hit = 0; for (const r of presented) if (drawn.has(r)) hit++;
  const q = v.getVideoPlaybackQuality(), s = (performance.now() - t0) / 1000;
  done({seconds: s, frames, presented: presented.size, drawn: draws, hit,
        dropped: q.droppedVideoFrames - q0.droppedVideoFrames}); }, ms);
""" % FPS
# The bare page: the document emptied down to one plain <video> of the player's size and source.
BARE = """
const old = document.querySelector('[aria-label="Video player"] video');
const r = old.getBoundingClientRect(), src = old.currentSrc || old.src;
const v = document.createElement('video');
v.muted = true; v.playsInline = true; v.crossOrigin = old.crossOrigin;
v.style = `display:block;width:${r.width}px;height:${r.height}px`;
old.pause();
document.body.replaceChildren(v);
v.src = src;
v.play();
"""


class PoseOverlayBench(BackendAppCase):
    HOME_PREFIX = "velmora-bench-pose-"

    def play(self, bare):
        d = self.driver
        self.open(f"/app/dev/pose?video={self.clip}&overlay={self.overlay}", "canvas[data-pose-overlay][data-row]")
        if bare:
            d.execute(BARE)
        else:
            d.execute("document.querySelector('[aria-label=\"Video player\"] video').loop = false")
        wait_until(lambda: d.execute("const v = document.querySelector('video'); return !!v && v.currentTime > 0.5"),
                   timeout=30)
        got = d.execute_async(MEASURE, WINDOW_MS, timeout=60)
        got["fps"] = got["presented"] / got["seconds"]
        got["rows_per_s"] = got["drawn"] / got["seconds"]
        # Presented frames that got their own row: extra draws between frames do not count.
        got["value"] = got["fps"] if bare else got["hit"] / got["seconds"]
        return got

    def test_rows_per_presented_frame(self):
        data = app_data_dir(self.home)
        os.makedirs(data, exist_ok=True)
        self.clip, self.overlay = os.path.join(data, "clip.mp4"), os.path.join(data, "overlay.json")
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi",
                        "-i", f"testsrc2=size=1920x1080:rate={FPS}:duration={SECONDS}", "-c:v", "libx264",
                        "-preset", "ultrafast", "-bf", "0", "-pix_fmt", "yuv420p", "-y", self.clip], check=True, timeout=600)
        parts = ["wither", "croup", "back", "head", "leftfrontfoot", "rightfrontfoot", "lefthindfoot", "righthindfoot"]
        rows = [[v for j in range(len(parts)) for v in (200 + 10 * r % 1500 + 40 * j, 300 + 50 * j)]
                for r in range(SECONDS * FPS)]
        with open(self.overlay, "w") as f:
            json.dump({"version": 1, "width": 1920, "height": 1080, "fps": FPS, "radius": 8, "bodyparts": parts,
                       "colors": ["#ff0000"] * len(parts), "points": rows}, f)
        self.backend.add_account(**ANNA)
        self.backend.script("/api/health", (200, json.dumps({"status": "ok"})))
        self.start_signed_in(ANNA["email"], ANNA["password"])
        pairs = benchkit.alternate(PAIRS, lambda: self.play(False), lambda: self.play(True))
        apps, bares = [a for a, _ in pairs], [b for _, b in pairs]

        def med(rs, k):
            return statistics.median(r[k] for r in rs)

        print(f"\npose overlay at 1080p{FPS}: bare page presents {med(bares, 'fps'):.1f} frames/s "
              f"({med(bares, 'dropped'):.0f} dropped in {WINDOW_MS / 1000:.0f} s); the player presents "
              f"{med(apps, 'fps'):.1f} frames/s ({med(apps, 'dropped'):.0f} dropped) and draws "
              f"{med(apps, 'rows_per_s'):.1f} rows/s, "
              f"{statistics.median(a['hit'] / max(a['presented'], 1) for a in apps):.1%} of presented frames with their row")
        benchkit.report("pose overlay frames with their row/s vs bare page frames/s", benchkit.ratios(pairs), 0.9, at_least=True)


if __name__ == "__main__":
    PAIRS = int(sys.argv.pop(1)) if len(sys.argv) > 1 and sys.argv[1].isdigit() else PAIRS
    unittest.main()
