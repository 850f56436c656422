"""End-to-end: the page's check rules in the running app. The rules
(web/src/lib/video-check) are bundled into one script, put into the app's page
and run there over the app's own bridge on generated clips, with the
colour-tracking test model where the command looks for the model: the progress
reaches them in order and the displayed messages are the expected ones."""
import json
import os
import shutil
import sys
import tempfile
import unittest

from hostkit import start_app
from pagekit import bundle_page_module
from test_smoke import BUILD, user_env

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import gen_check_fixtures as clips  # noqa: E402

CHECK = """
const [path, done] = arguments;
const rules = window.__velmoraModule;
const progress = [];
rules.runVideoCheck(path, {maxFrames: 180, onProgress: p => progress.push(p)}).then(
  report => done({ok: true, progress, passes: report.passes.map(p => p.direction),
                  segment: rules.chooseTwoPassSegment(report),
                  shown: rules.displayedCheckMessages(report).map(m => ({
                    severity: m.severity, code: m.code, text: rules.checkMessageText(m)}))}),
  e => done({ok: false, error: String((e && e.message) || e), progress}));
"""


class CheckRules(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="velmora-e2e-rules-")
        cls.rules = bundle_page_module("video-check/index.ts")
        with open(os.path.join(ROOT, "web", "src", "lib", "i18n", "locales", "en.json")) as f:
            cls.texts = json.load(f)["videoEditor"]["validation"]

        cls.clips = {}
        # In the app's own folder, where the page's copies of videos live: the
        # check takes only those and what the user picked.
        folder = os.path.join(cls.home, "data", "com.ostrand.velmora", "clips")
        os.makedirs(folder)
        for name, (background, layers, _probes) in clips.clip_recipes().items():
            path = os.path.join(folder, f"{name}.mp4")
            clips.clip(path, background, layers)
            cls.clips[name] = path

        # The command looks for models/rfdetr-nano.onnx from the working directory
        # when the resource folder has none.
        work = os.path.join(cls.home, "work")
        os.makedirs(os.path.join(work, "models"))
        shutil.copy(os.path.join(BUILD, "test-models", "colour-tracker.onnx"),
                    os.path.join(work, "models", "rfdetr-nano.onnx"))
        if os.path.exists(os.path.join(BUILD, "models", "rfdetr-nano.onnx")):
            raise unittest.SkipTest("a real detection model sits beside the build; the clips need the test model")
        before = os.getcwd()
        os.chdir(work)
        try:
            cls.driver = start_app(user_env(cls.home))
        finally:
            os.chdir(before)
        loaded = cls.driver.execute(cls.rules + "\nreturn typeof window.__velmoraModule.runVideoCheck;")
        assert loaded == "function", loaded

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.home, ignore_errors=True)

    def check(self, name):
        r = self.driver.execute_async(CHECK, self.clips[name], timeout=180)
        self.assertTrue(r["ok"], r)
        # Whole percents in order, up to the end.
        self.assertEqual(r["progress"], sorted(r["progress"]))
        self.assertGreater(len(r["progress"]), 10)
        self.assertEqual(r["progress"][-1], 100)
        # Every message has its own catalogue text, placeholders filled.
        for m in r["shown"]:
            self.assertNotEqual(m["text"], self.texts["errorBody"], m)
            self.assertNotIn("{", m["text"], m)
        return r

    def test_a_clean_two_pass_clip_passes_and_gets_a_clip_with_a_cut(self):
        r = self.check("two-pass")
        self.assertEqual([(m["severity"], m["code"]) for m in r["shown"]], [("info", "bothDirectionsDetected")])
        self.assertEqual(r["shown"][0]["text"], "Two passes in opposite directions detected.")
        self.assertEqual(r["passes"], ["leftToRight", "rightToLeft"])
        self.assertIn("cutStartMs", r["segment"])

    def test_a_rider_clip_stops_at_the_rider(self):
        r = self.check("rider")
        self.assertEqual([(m["severity"], m["code"]) for m in r["shown"]], [("error", "mountingHorseUnsupported")])

    def test_a_dark_clip_is_too_dark(self):
        r = self.check("dark")
        self.assertIn(("error", "videoTooDark"), [(m["severity"], m["code"]) for m in r["shown"]])


if __name__ == "__main__":
    unittest.main()
