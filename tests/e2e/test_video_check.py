"""End-to-end: the page runs the on-device video check through the real bridge
on a generated clip, with the colour-tracking test model in the place the
command looks for the model, and gets its progress in order and the document."""
import os
import shutil
import subprocess
import tempfile
import unittest

from hostkit import invoke, start_app
from test_smoke import BUILD, user_env

CHECK = """
const [path, opts, done] = arguments;
const ipc = window.__VELMORA_IPC__;
const got = [];
const id = ipc.transformCallback(m => got.push(m), false);
const started = performance.now();
ipc.invoke('validate_video_frames', {path, opts, onProgress: {__velmoraChannel: id}}).then(
  doc => setTimeout(() => done({ok: true, doc, got, keys: Object.keys(doc),
                                frameKeys: doc.frames.length ? Object.keys(doc.frames[0]) : [],
                                ms: performance.now() - started}), 300),
  e => done({ok: false, error: String(e), got}));
"""


def make_clip(path, seconds=6):
    """A red box on gray crossing left to right, off frame, then back."""
    p, g = seconds * 5 / 12, seconds / 6
    x = f"if(lt(t,{p}),-64+t*384/{p},if(lt(t,{p + g}),1000,320-(t-{p + g})*384/{p}))"
    subprocess.run(["ffmpeg", "-y", "-v", "error",
                    "-f", "lavfi", "-i", f"color=c=0x646464:s=320x240:r=25:d={seconds}",
                    "-f", "lavfi", "-i", f"color=c=0xE01010:s=64x48:r=25:d={seconds}",
                    "-filter_complex", f"[0][1]overlay=x='{x}':y=96:eval=frame",
                    "-c:v", "libx264", "-pix_fmt", "yuv420p", path], check=True, timeout=60)


class VideoCheck(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="velmora-e2e-check-")
        cls.clip = os.path.join(cls.home, "two passes.mp4")
        make_clip(cls.clip)
        # The command looks for models/rfdetr-nano.onnx from the working directory
        # when the resource folder has none.
        cls.work = os.path.join(cls.home, "work")
        os.makedirs(os.path.join(cls.work, "models"))
        shutil.copy(os.path.join(BUILD, "test-models", "colour-tracker.onnx"),
                    os.path.join(cls.work, "models", "rfdetr-nano.onnx"))
        cls.own_model = not os.path.exists(os.path.join(BUILD, "models", "rfdetr-nano.onnx"))
        before = os.getcwd()
        os.chdir(cls.work)
        try:
            cls.driver = start_app(user_env(cls.home))
        finally:
            os.chdir(before)
        # The user picks the clip in the open dialog, as the wizard has them do.
        assert invoke(cls.driver, "e2e_seed_dialog", {"path": cls.clip})["ok"]
        assert invoke(cls.driver, "plugin:dialog|open", {}) == {"ok": True, "value": cls.clip}

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.home, ignore_errors=True)

    def check(self, path, opts):
        return self.driver.execute_async(CHECK, path, opts, timeout=120)

    def test_the_page_gets_progress_in_order_and_the_document(self):
        opts = {"samplesPerSecond": None, "maxFrames": 12, "inputSize": None, "scoreThreshold": None,
                "motionProbes": 4}
        r = self.check(self.clip, opts)
        self.assertTrue(r["ok"], r)
        doc = r["doc"]
        self.assertEqual(r["keys"], ["durationMs", "videoWidth", "videoHeight", "frames"])
        self.assertEqual(r["frameKeys"], ["frameIndex", "timeMs", "inferenceMs", "horses", "persons",
                                          "appearance", "motion"])
        self.assertEqual((doc["durationMs"], doc["videoWidth"], doc["videoHeight"]), (6000, 320, 240))
        self.assertEqual(r["got"], [{"current": i, "total": 12} for i in range(1, 13)])
        frames = doc["frames"]
        self.assertEqual([f["frameIndex"] for f in frames], list(range(12)))
        self.assertEqual([f["timeMs"] for f in frames], [round(i * 500) for i in range(12)])
        # Four probes asked of twelve frames: every third frame, 96 x 72 for 320 x 240.
        self.assertEqual([f["frameIndex"] for f in frames if f["motion"]], [0, 3, 6, 9])
        self.assertEqual((frames[3]["motion"]["width"], frames[3]["motion"]["height"]), (96, 72))
        if self.own_model:
            xs = [f["horses"][0]["cx"] for f in frames if len(f["horses"]) == 1]
            self.assertGreaterEqual(len(xs), 7, frames)
            grids = [f for f in frames if f["appearance"]]
            self.assertTrue(grids)
            self.assertEqual(len(grids[0]["appearance"]["cells"]), 480)

    def test_a_missing_file_is_refused_like_one_the_user_did_not_choose(self):
        r = self.check(os.path.join(self.home, "no such clip.mp4"), {})
        self.assertEqual(r["ok"], False, r)
        self.assertEqual(r["error"], "Input path is not a file the user chose or one in the app's folders")
        self.assertEqual(r["got"], [])


if __name__ == "__main__":
    unittest.main()
