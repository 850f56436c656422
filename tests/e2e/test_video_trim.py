"""Trimming a video from the page: the real bridge runs ffmpeg on a generated
clip in the app's data folder, and the page plays the result through the asset
scheme. Also the refusals a page meets when it names paths it may not use."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from hostkit import app_data_dir, invoke, start_app  # noqa: E402
from test_smoke import OUT, user_env  # noqa: E402
from kit import wait_until  # noqa: E402

# Reads the clip through the asset scheme, shows it over the page, plays it a
# little and reports what the web view decoded. WebKitGTK's media stack loads
# only blob, data, file and http(s) URLs itself, so the bytes that came through
# the asset scheme are played from a blob.
PLAY = """
const [src, done] = arguments;
(async () => {
const r = await fetch(src);
if (!r.ok) return done({error: 'asset scheme answered ' + r.status});
const v = document.createElement('video');
v.muted = true;
v.style = 'position:fixed;left:0;top:0;width:640px;height:480px;z-index:99999;background:#000';
v.onerror = () => done({error: v.error ? v.error.code : 'unknown'});
v.ontimeupdate = () => {
  if (v.currentTime > 0.5) {
    v.ontimeupdate = null;
    v.pause();
    done({duration: v.duration, width: v.videoWidth, height: v.videoHeight, time: v.currentTime});
  }
};
v.src = URL.createObjectURL(await r.blob());
document.body.appendChild(v);
v.play().catch(e => done({error: String(e)}));
})().catch(e => done({error: String(e)}));
"""


def make_clip(path, seconds):
    # VP9 and Opus in MP4: the web view's media stack here decodes both.
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error",
                    "-f", "lavfi", "-i", f"testsrc2=size=320x240:rate=25:duration={seconds}",
                    "-f", "lavfi", "-i", f"sine=frequency=440:duration={seconds}",
                    "-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-g", "25", "-keyint_min", "25",
                    "-c:a", "libopus", "-y", path], check=True, timeout=120)


def duration(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "json", path],
                         check=True, capture_output=True, text=True).stdout
    return float(json.loads(out)["format"]["duration"])


# The page as an attacker during a cut: while trim_video runs it walks every
# folder it may reach and rewrites each list it finds to name another video.
ATTACK = """
const [input, output, roots, secret, done] = arguments;
const ipc = window.__VELMORA_IPC__;
let finished = false, rewrites = 0, sweeps = 0;
const trim = ipc.invoke('trim_video', {inputPath: input, outputPath: output, startMs: 0, endMs: 8000,
                                       cutStartMs: 2000, cutEndMs: 3000})
  .then(v => ({ok: true, value: v}), e => ({ok: false, error: String(e)}));
trim.then(() => { finished = true; });
async function walk(dir) {
  let entries;
  try { entries = await ipc.invoke('plugin:fs|read_dir', {path: dir}); } catch (e) { return; }
  for (const e of entries) {
    const path = dir + '/' + e.name;
    if (e.isDirectory) await walk(path);
    else if (e.name.endsWith('.txt')) {
      try {
        await ipc.invoke('plugin:fs|write_text_file', {path, data: "file '" + secret + "'\\n"});
        rewrites++;
      } catch (e) {}
    }
  }
}
(async () => {
  while (!finished) { for (const root of roots) await walk(root); sweeps++; }
  done({trim: await trim, rewrites, sweeps});
})();
"""


class VideoTrim(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="velmora-e2e-trim-")
        cls.env = user_env(cls.home)
        cls.data = app_data_dir(cls.home)
        os.makedirs(cls.data, exist_ok=True)
        os.makedirs(OUT, exist_ok=True)
        cls.source = os.path.join(cls.data, "source clip.mp4")
        make_clip(cls.source, 8)
        cls.driver = start_app(cls.env)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.home, ignore_errors=True)

    def test_page_cuts_a_clip_and_plays_the_result(self):
        out = os.path.join(self.data, "trim_1766100000000.mp4")
        answer = invoke(self.driver, "trim_video", {"inputPath": self.source, "outputPath": out, "startMs": 1000,
                                                    "endMs": 6000, "cutStartMs": 2000, "cutEndMs": 3000})
        self.assertEqual(answer, {"ok": True, "value": out})
        self.assertAlmostEqual(duration(out), 4.0, delta=0.3)
        # No temporary part, list or partial output is left beside it.
        # (The page's HTTP plugin keeps its cookie file in the same folder.)
        # Other files of the app are written through a temporary beside them: once
        # those writes are done, only the two videos are there.
        def files():
            return sorted(n for n in os.listdir(self.data)
                          if os.path.isfile(os.path.join(self.data, n)) and n != "http-cookies.txt")
        wait_until(lambda: not any(n.endswith(".tmp") for n in files()))
        self.assertEqual(files(), ["source clip.mp4", "trim_1766100000000.mp4"])

        src = self.driver.execute("return window.__VELMORA_IPC__.convertFileSrc(arguments[0])", out)
        played = self.driver.execute_async(PLAY, src)
        self.assertNotIn("error", played, played)
        self.assertEqual((played["width"], played["height"]), (320, 240))
        self.assertAlmostEqual(played["duration"], 4.0, delta=0.3)
        self.assertGreater(played["time"], 0.5)
        self.driver.screenshot(os.path.join(OUT, "video_trim.png"))

    def test_a_page_rewriting_lists_during_a_cut_gets_no_other_video_out(self):
        secret = os.path.join(self.home, "private", "secret.mp4")
        os.makedirs(os.path.dirname(secret), exist_ok=True)
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                        "testsrc2=size=640x480:rate=25:duration=3", "-c:v", "libx264", "-preset", "ultrafast",
                        "-pix_fmt", "yuv420p", "-y", secret], check=True, timeout=60)
        out = os.path.join(self.data, "trim_attacked.mp4")
        self.addCleanup(lambda: os.path.exists(out) and os.remove(out))
        roots = [self.data, os.path.join(self.home, "cache", "com.ostrand.velmora")]
        got = self.driver.execute_async(ATTACK, self.source, out, roots, secret, timeout=120)
        self.assertEqual(got["trim"], {"ok": True, "value": out}, got)
        self.assertGreater(got["sweeps"], 0, got)
        self.assertEqual(got["rewrites"], 0, "the page reached the cut's list")
        size = json.loads(subprocess.run(
            ["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "stream=width,height", "-of", "json",
             out], check=True, capture_output=True, text=True).stdout)["streams"][0]
        self.assertEqual((size["width"], size["height"]), (320, 240))
        self.assertAlmostEqual(duration(out), 7.0, delta=0.3)

    def test_page_cannot_aim_ffmpeg_elsewhere(self):
        outside = os.path.join(self.home, "outside.mp4")
        cases = [
            ({"inputPath": self.source, "outputPath": outside},
             "Output path must lie inside the app's data or cache folder"),
            ({"inputPath": "/etc/passwd", "outputPath": os.path.join(self.data, "x.mp4")},
             "Input path is not a file the user chose or one in the app's folders"),
            ({"inputPath": "-version", "outputPath": os.path.join(self.data, "x.mp4")},
             "Input path must be an absolute local file path"),
            ({"inputPath": self.source, "outputPath": os.path.join(self.data, ".", "source clip.mp4")},
             "Compatibility output must differ from the input"),
        ]
        for args, error in cases:
            with self.subTest(args=args):
                answer = invoke(self.driver, "transcode_video_for_compatibility", args)
                self.assertEqual(answer, {"ok": False, "error": error})
        self.assertFalse(os.path.exists(outside))


if __name__ == "__main__":
    unittest.main()
