"""The video editor in the real app, on generated clips with the colour-tracking
test model: automatic preparation of a two-pass clip through scan, trim and
check to the hand-off of its path; the messages of a rider clip and a dark
clip; an audio-only file refused; a check stopped part-way; the manual
timeline with a cut."""
import glob
import json
import os
import shutil
import subprocess
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(__file__))
from checkkit import TestModelAppCase, camera_720p  # noqa: E402
from hostkit import app_data_dir  # noqa: E402
from webdriver import wait_until  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import gen_check_fixtures as clips  # noqa: E402

ANNA = {"userId": "u-anna", "email": "anna@example.com", "username": "anna", "password": "Secret1!",
        "firstName": "Anna"}
Q = "return document.querySelector(arguments[0])"


def ffprobe_duration(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "json", path],
                         check=True, capture_output=True, text=True).stdout
    return float(json.loads(out)["format"]["duration"])


class VideoEditor(TestModelAppCase):
    HOME_PREFIX = "velmora-e2e-editor-"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.clips = {}
        recipes = clips.clip_recipes()
        for name, (background, layers, _probes) in recipes.items():
            if name == "pan":
                continue
            small = os.path.join(cls.made, f"{name}-small.mp4")
            clips.clip(small, background, layers)
            cls.clips[name] = camera_720p(small, os.path.join(cls.made, f"{name}.mp4"))
        # The horse comes back 1.75 times slower: a heads-up, not a failure.
        slow = clips.SPEED / 1.75
        background, layers, _ = recipes["two-pass"]
        small = os.path.join(cls.made, "slow-return-small.mp4")
        clips.clip(small, background, layers, duration=13,
                   horse_x=(f"if(between(t,0.5,3.5),-{clips.HORSE_W}+(t-0.5)*{clips.SPEED:.4f},"
                            f"if(between(t,7,12.25),{clips.W}-(t-7)*{slow:.4f},-400))"))
        cls.clips["slow-return"] = camera_720p(small, os.path.join(cls.made, "slow-return.mp4"))
        audio = os.path.join(cls.made, "audio-only.mp4")
        subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=6",
                        "-c:a", "aac", audio], check=True, timeout=60)
        cls.clips["audio-only"] = audio
        # Four times the two-pass clip: a check long enough to be stopped part-way.
        long = os.path.join(cls.made, "long.mp4")
        subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-stream_loop", "3", "-i", cls.clips["two-pass"],
                        "-c", "copy", long], check=True, timeout=60)
        cls.clips["long"] = long

    def data(self):
        return app_data_dir(self.home)

    def place(self, name):
        """The clip inside the app's data folder, where the host lets the page name it."""
        folder = os.path.join(self.data(), "clips")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, os.path.basename(self.clips[name]))
        shutil.copy(self.clips[name], path)
        return path

    def open_editor(self, name):
        self.start_signed_in(ANNA["email"], ANNA["password"])
        path = self.place(name)
        self.open_clip(path)
        return path

    def open_clip(self, path):
        """The editor opened afresh on the clip: a page of its own, and the data
        folder holding nothing of an earlier clip's."""
        self.assertEqual(self.editor_files(), [], "an earlier clip left its files")
        self.driver.navigate("app://localhost/app/dev/editor?path=" + urllib.parse.quote(path))
        wait_until(lambda: self.has("[data-testid=video-editor]")
                   and self.driver.execute(Q + ".dataset.open", "[data-testid=editor-outcome]") == "true")

    def leave_clip(self, button, left):
        """Leaves the editor by the button, as a user would; back once the page has
        let it go (`left`) and the files the editor made are gone, the state the
        next clip starts from."""
        wait_until(lambda: self.has(button))
        self.click(button)
        wait_until(lambda: self.outcome()["left"] == left)
        wait_until(lambda: self.editor_files() == [])

    def has(self, selector):
        return self.driver.execute("return !!document.querySelector(arguments[0])", selector)

    def text(self, selector):
        return self.driver.execute("const e = document.querySelector(arguments[0]); return e ? e.innerText : null",
                                   selector)

    def click(self, selector):
        self.driver.execute("document.querySelector(arguments[0]).click()", selector)

    def outcome(self):
        return json.loads(self.text("[data-testid=editor-outcome]"))

    def editor_files(self):
        return sorted(os.path.basename(p) for p in glob.glob(os.path.join(self.data(), "trim_*"))
                      + glob.glob(os.path.join(self.data(), "video_compat_*")))

    def messages(self):
        return self.driver.execute("""return [...document.querySelectorAll('[data-testid=check-messages] li')]
            .map(li => [li.dataset.severity, li.dataset.code, li.lastElementChild.innerText.trim()]);""")

    def setUp(self):
        super().setUp()
        self.backend.add_account(**ANNA)
        self.backend.script("/api/health", (200, json.dumps({"status": "ok"})))

    def test_a_two_pass_clip_is_prepared_checked_trimmed_and_handed_on_with_its_cut(self):
        self.open_editor("two-pass")
        wait_until(lambda: self.has("[data-testid=editor-loading]") or self.has("[data-testid=preparing]"), timeout=60)
        if self.has("[data-testid=editor-loading]"):
            self.shot("editor-loading.png")
        wait_until(lambda: self.has("[data-testid=preparing]"), timeout=30)
        # The bar moves while the scan runs.
        wait_until(lambda: 10 <= int(self.driver.execute(
            "return document.querySelector('[data-testid=preparing] [role=progressbar]').getAttribute('aria-valuenow')")),
            timeout=120)
        self.assertIn("Preparing your video…", self.text("[data-testid=preparing-pill]"))
        self.shot("editor-preparing.png")

        wait_until(lambda: self.has("[data-testid=result-panel]"), timeout=240)
        panel = self.driver.execute(Q + ".dataset.result", "[data-testid=result-panel]")
        self.assertEqual(panel, "passed", self.messages())
        self.assertIn("Video looks good", self.text("[data-testid=result-panel] h3"))
        self.assertEqual(self.messages(), [["info", "bothDirectionsDetected", "Two passes in opposite directions detected."]])
        line = self.text("[data-testid=segment-line]")
        self.assertRegex(line, r"^Selected part: 0:0\d\.\d – 0:1\d\.\d, without 0:0\d\.\d – 0:0\d\.\d where the horse is out of frame$")
        self.assertIn("Resolution: 1280x720", self.text("[data-testid=quality-chips]"))
        # After the preparation the selection plays in a loop.
        wait_until(lambda: self.driver.execute("return !document.querySelector('video').paused"), timeout=30)
        self.assertEqual(self.driver.execute("return document.querySelector('video').src.startsWith('blob:')"), False)
        self.shot("editor-playing.png")
        self.shot("editor-severity-info.png")

        self.click("[data-testid=analyze]")
        wait_until(lambda: self.outcome()["handed"])
        handed = self.outcome()["handed"]
        path, meta = handed["path"], handed["meta"]

        self.assertTrue(os.path.basename(path).startswith("trim_"), path)
        self.assertEqual((meta["width"], meta["height"], meta["fps"]), (1280, 720, 30))
        # The cut is gone from the file: its length is the clip's (stream copy ends
        # each part on a key frame, half a second apart), not the span's of 10 s and more.
        self.assertAlmostEqual(ffprobe_duration(path), meta["duration"], delta=1.0)
        self.assertLess(ffprobe_duration(path), 9.5)
        self.assertLess(meta["duration"], 9)
        # Handed on: the clip belongs to the receiver; the editor left nothing else
        # (what it still owned goes once it has closed).
        wait_until(lambda: self.editor_files() == [os.path.basename(path)])

    def test_a_rider_clip_and_a_dark_clip_show_their_messages(self):
        self.open_editor("rider")
        wait_until(lambda: self.has("[data-testid=result-panel]") or self.has("[data-testid=no-two-pass-panel]"),
                   timeout=240)
        self.assertIn(["error", "mountingHorseUnsupported"], [m[:2] for m in self.messages()])
        self.assertIn("Video needs to be fixed before continuing", self.text("[data-testid=video-editor]"))
        self.assertFalse(self.has("[data-testid=analyze]"))
        self.shot("editor-severity-error.png")
        self.leave_clip("[data-testid=choose-another]", "chooseAnother")

        self.open_clip(self.place("dark"))
        wait_until(lambda: self.has("[data-testid=result-panel]") or self.has("[data-testid=no-two-pass-panel]"),
                   timeout=240)
        self.assertIn(["error", "videoTooDark"], [m[:2] for m in self.messages()])
        self.shot("editor-dark.png")
        self.leave_clip("[data-testid=choose-another]", "chooseAnother")

    def test_passes_of_different_speeds_get_a_heads_up_that_still_lets_the_clip_go(self):
        self.open_editor("slow-return")
        wait_until(lambda: self.has("[data-testid=result-panel]") or self.has("[data-testid=no-two-pass-panel]"),
                   timeout=240)
        self.assertEqual(self.driver.execute(Q + ".dataset.result", "[data-testid=result-panel]"), "headsUp",
                         self.messages())
        self.assertIn(["warning", "passesSpeedMismatch"], [m[:2] for m in self.messages()])
        self.assertIn("Heads-up before you continue", self.text("[data-testid=result-panel] h3"))
        self.assertTrue(self.has("[data-testid=analyze]"))
        self.shot("editor-severity-warning.png")

    def test_an_empty_file_a_text_file_and_one_over_the_size_limit_are_refused(self):
        self.start_signed_in(ANNA["email"], ANNA["password"])
        folder = os.path.join(self.data(), "clips")
        os.makedirs(folder, exist_ok=True)
        cases = {
            "empty.mp4": (b"", ("This file is empty (0 bytes).",)),
            # Refused by the host's media server, or by the web view and then by the transcode.
            "notes.mp4": (b"these are notes, not a video\n" * 40, ("This file is not a video.", "Video format not supported")),
            # Sparse: one byte over 500 MiB without writing it.
            "huge.mp4": (None, ("Video file is too large (max 500MB).",)),
        }
        for name, (content, expected) in cases.items():
            with self.subTest(name):
                path = os.path.join(folder, name)
                with open(path, "wb") as f:
                    if content is None:
                        f.truncate(524_288_001)
                    else:
                        f.write(content)
                self.open_clip(path)
                wait_until(lambda: any(text in self.driver.execute("return document.body.innerText") for text in expected),
                           timeout=60)
                self.assertFalse(self.has("[data-testid=preparing]"))
                self.assertFalse(self.has("[data-testid=editor-timeline]"))
                if name == "huge.mp4":
                    self.shot("editor-too-large.png")
                self.leave_clip("[data-testid=editor-close]", "cancel")

    def test_an_audio_only_file_is_refused_and_leaves_nothing(self):
        self.open_editor("audio-only")
        wait_until(lambda: self.has("[data-testid=unsupported]") or self.driver.execute(
            "return document.body.innerText.includes('Failed to load video')"), timeout=60)
        body = self.driver.execute("return document.body.innerText")
        self.assertTrue("Video format not supported" in body or "Failed to load video" in body, body)
        self.assertFalse(self.has("[data-testid=editor-timeline]"))
        self.assertFalse(self.has("[data-testid=preparing]"))
        self.shot("editor-audio-only.png")
        self.leave_clip("[data-testid=editor-close]", "cancel")

    def test_stopping_the_scan_opens_the_timeline_and_a_check_stopped_part_way_leaves_nothing(self):
        self.open_editor("long")
        wait_until(lambda: 5 <= int(self.driver.execute(
            "const b = document.querySelector('[data-testid=preparing] [role=progressbar]');"
            "return b ? b.getAttribute('aria-valuenow') : 0")), timeout=90)
        self.click("[data-testid=stop-work]")
        wait_until(lambda: self.has("[data-testid=editor-timeline]"))
        self.assertEqual(self.driver.execute(Q + ".dataset.mode", "[data-testid=video-editor]"), "manual")
        self.assertIn("Trim Your Video", self.text("[data-testid=video-editor] header"))

        # The cut: the middle third of the selection, hatched, with its length.
        self.click("[data-testid=cut-toggle]")
        wait_until(lambda: self.has("[data-testid=cut-region]"))
        self.assertEqual(self.text("[data-testid=cut-length]"), "Cut: 0:14.6")
        self.assertEqual(self.text("[data-testid=selected-length]"), "Duration: 0:29.3")
        # The trim start grip follows the keyboard and stops 0.5 s before the cut.
        for key in ("ArrowRight", "End"):
            self.driver.execute("""document.querySelector('[data-grip=trimStart]').dispatchEvent(
                new KeyboardEvent('keydown', {key: arguments[0], shiftKey: true, bubbles: true}));""", key)
            if key == "ArrowRight":
                self.assertEqual(self.text("[data-testid=trim-start-time]"), "0:01.0")
        self.assertEqual(self.driver.execute(Q + ".getAttribute('aria-valuenow')", "[data-grip=trimStart]"), "14.2")
        self.shot("editor-manual-cut.png")

        # Confirm: trimmed, then checked; stopped while the check runs.
        self.click("[data-testid=confirm]")
        wait_until(lambda: self.has("[data-testid=check-progress]"), timeout=60)
        # The check takes about a second here: stopped as soon as it shows, in one
        # script, so that it is caught running (its percent read at the click).
        stopped_at = self.driver.execute(
            "const stop = document.querySelector('[data-testid=check-progress] [data-testid=stop-work]');"
            "const pct = document.querySelector('[data-testid=work-percent]');"
            "const text = document.querySelector('[data-testid=check-progress]').innerText;"
            "if (!stop) return null; stop.click(); return [pct ? pct.innerText : '0%', text];")
        self.assertIsNotNone(stopped_at, "the check ended before it could be stopped")
        self.assertLess(int(stopped_at[0].rstrip("%")), 100)
        self.assertIn("Checking video", stopped_at[1])
        wait_until(lambda: self.has("[data-testid=confirm]") and not self.has("[data-testid=check-progress]"))
        self.assertFalse(self.has("[data-testid=result-panel]"))
        wait_until(lambda: self.editor_files() == [], timeout=10)

        # Leaving the editor removes whatever it made.
        self.leave_clip("[data-testid=editor-close]", "cancel")


if __name__ == "__main__":
    unittest.main()
