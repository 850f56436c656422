"""End-to-end suites that run the on-device video check: the colour-tracking
test model beside a link to the app in a folder of its own, a folder for generated
clips, and clips written as a 720p camera would."""
import os
import shutil
import subprocess
import sys
import tempfile

from kit import APP, BUILD, BackendAppCase


def camera_720p(small, path):
    """The clip scaled to 720p (its resolution passes the quality check), with a key
    frame every half second as cameras write them: the trim copies the streams and
    cuts at key frames."""
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-i", small, "-vf", "scale=1280:720,setsar=1",
                    "-c:v", "libx264", "-preset", "veryfast", "-crf", "14", "-g", "15", "-pix_fmt", "yuv420p", path],
                   check=True, timeout=120)
    return path


def two_pass_720p(folder):
    """The generated clip of a horse passing twice, in opposite directions, as a 720p camera writes it."""
    tools = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "tools")
    if tools not in sys.path:
        sys.path.insert(0, tools)
    import gen_check_fixtures as clips
    background, layers, _ = clips.clip_recipes()["two-pass"]
    small = os.path.join(folder, "two-pass-small.mp4")
    clips.clip(small, background, layers)
    return camera_720p(small, os.path.join(folder, "two-pass.mp4"))


class TestModelAppCase(BackendAppCase):
    """The app started where models/rfdetr-nano.onnx beside it is the test model
    (a real model beside the build stays out of the way); `made` holds the clips."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.made = tempfile.mkdtemp(prefix=f"{cls.HOME_PREFIX}clips-")
        # The check looks for the model beside the executable first: a link to
        # the app in a folder of its own, with the test model beside it.
        folder = os.path.join(cls.made, "app")
        os.makedirs(os.path.join(folder, "models"))
        cls.APP_BINARY = os.path.join(folder, os.path.basename(APP))
        try:
            os.link(APP, cls.APP_BINARY)
        except OSError:  # another file system
            shutil.copy2(APP, cls.APP_BINARY)
        shutil.copy(os.path.join(BUILD, "test-models", "colour-tracker.onnx"),
                    os.path.join(folder, "models", "rfdetr-nano.onnx"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.made, ignore_errors=True)
        super().tearDownClass()


class TwoPassClipCase(TestModelAppCase):
    """TestModelAppCase with `clip`, the two-pass 720p clip, made once for the class."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.clip = two_pass_720p(cls.made)
