"""Local videos played in the real app: the page asks the host for a media
address (the loopback media server), and the web view streams and seeks the
file from there. Also what the server refuses, and what no page of another
origin can read."""
import base64
import http.client
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(__file__))
from hostkit import app_data_dir, app_local_data_dir, invoke, start_app  # noqa: E402
from test_smoke import OUT, user_env  # noqa: E402
from webdriver import wait_until  # noqa: E402

W, H = 320, 240

# Plays the address over the page, seeks to `at` and hands back the frame the
# element shows there (RGBA, base64), drawn on a canvas: the address answers
# CORS to the app page, so the canvas is not tainted.
PLAY_AND_GRAB = """
const [src, at, done] = arguments;
const v = document.createElement('video');
v.id = 'media-under-test';
v.muted = true;
v.crossOrigin = 'anonymous';
v.style = 'position:fixed;left:0;top:0;width:640px;height:480px;z-index:99999;background:#000';
v.onerror = () => done({error: v.error ? v.error.code : 'unknown'});
let played = false;
v.ontimeupdate = () => {
  if (played || v.currentTime < 0.3) return;
  played = true;
  v.pause();
  v.onseeked = () => {
    const c = document.createElement('canvas');
    c.width = v.videoWidth; c.height = v.videoHeight;
    const g = c.getContext('2d');
    g.drawImage(v, 0, 0);
    const px = g.getImageData(0, 0, c.width, c.height).data;
    let s = '';
    for (let i = 0; i < px.length; i += 0x8000) s += String.fromCharCode.apply(null, px.subarray(i, i + 0x8000));
    done({width: v.videoWidth, height: v.videoHeight, duration: v.duration, time: v.currentTime, rgba: btoa(s)});
  };
  v.currentTime = at;
};
v.src = src;
document.body.appendChild(v);
v.play().catch(e => done({error: String(e)}));
"""

# Loads the address and reports the element's error or its decoded size.
LOAD = """
const [src, done] = arguments;
const v = document.createElement('video');
v.muted = true;
// In the document and asked to load at once: a detached element may be left idle.
v.preload = 'auto';
document.body.append(v);
v.onerror = () => done({error: v.error ? v.error.code : 'unknown'});
v.onloadeddata = () => done({width: v.videoWidth, height: v.videoHeight});
v.src = src;
"""


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", *args, "-y"], check=True, timeout=180)


def make_clip(path, video, audio, seconds=6):
    ffmpeg("-f", "lavfi", "-i", f"testsrc2=size={W}x{H}:rate=25:duration={seconds}",
           "-f", "lavfi", "-i", f"sine=frequency=440:duration={seconds}",
           *video, *audio, "-g", "25", path)


H264_AAC = (["-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"], ["-c:a", "aac"])
HEVC_AAC = (["-c:v", "libx265", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-tag:v", "hvc1",
             "-x265-params", "log-level=error"], ["-c:a", "aac"])
VP9_OPUS = (["-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8"], ["-c:a", "libopus"])


def frame_at(path, seconds):
    """ffmpeg's own RGB frame of the clip at that time."""
    return subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-i", path, "-ss", str(seconds),
                           "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                          check=True, capture_output=True, timeout=60).stdout


def mean_difference(rgba, rgb):
    total = 0
    n = len(rgb) // 3
    for i in range(0, n, 7):  # every seventh pixel is plenty and keeps it quick
        for c in range(3):
            total += abs(rgba[i * 4 + c] - rgb[i * 3 + c])
    return total / (3 * len(range(0, n, 7)))


def raw_request(port, head):
    """Sends the request head as given and answers (status, headers, body)."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(head.encode())
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
            if b"\r\n\r\n" in data:
                top, _, rest = data.partition(b"\r\n\r\n")
                lines = top.decode().split("\r\n")
                headers = {k.lower(): v.strip() for k, _, v in (line.partition(":") for line in lines[1:])}
                if len(rest) >= int(headers.get("content-length", "0")):
                    return int(lines[0].split()[1]), headers, rest
    raise AssertionError(f"no full answer: {data[:200]!r}")


class MediaPlayback(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="velmora-e2e-media-")
        cls.env = user_env(cls.home)
        cls.data = app_data_dir(cls.home)
        os.makedirs(cls.data, exist_ok=True)
        os.makedirs(OUT, exist_ok=True)
        cls.mp4 = os.path.join(cls.data, "ride h264.mp4")
        cls.webm = os.path.join(cls.data, "ride.webm")
        make_clip(cls.mp4, *H264_AAC)
        make_clip(cls.webm, *VP9_OPUS)
        cls.mov = os.path.join(cls.data, "phone.mov")
        cls.hevc = os.path.join(cls.data, "phone hevc.mp4")
        make_clip(cls.mov, *H264_AAC)
        make_clip(cls.hevc, *HEVC_AAC)
        cls.driver = start_app(cls.env)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.home, ignore_errors=True)

    def address(self, path):
        answer = invoke(self.driver, "media_url_for_path", {"path": path})
        self.assertTrue(answer["ok"], answer)
        return answer["value"]

    def test_h264_and_vp9_play_streamed_and_seek_to_the_right_frame(self):
        # WebKit's WebM path lands one frame early on a seek to an exact frame
        # time (shown 1.96 for 2.0 here); MP4 lands on the frame itself.
        for name, path, allowed in (("h264", self.mp4, {2.0}), ("vp9", self.webm, {1.96, 2.0})):
            with self.subTest(name):
                url = self.address(path)
                # The extension tells the web view which engine plays it.
                self.assertRegex(url, r"^http://127\.0\.0\.1:\d+/[0-9a-f]{32}\.(mp4|webm)$")
                self.assertEqual(os.path.splitext(url)[1], os.path.splitext(path)[1])
                self.assertEqual(self.address(path), url, "one address per file and run")
                got = self.driver.execute_async(PLAY_AND_GRAB, url, 2.0)
                self.assertNotIn("error", got, got)
                self.assertEqual((got["width"], got["height"]), (W, H))
                self.assertAlmostEqual(got["duration"], 6.0, delta=0.2)
                self.assertAlmostEqual(got["time"], 2.0, delta=0.05)
                shown = base64.b64decode(got["rgba"])
                # testsrc2 moves, so neighbouring frames differ by ~5 on average
                # and the frame shown is the one nearest to ffmpeg's own.
                near = {t: mean_difference(shown, frame_at(path, t)) for t in (1.92, 1.96, 2.0, 2.04, 2.08)}
                best = min(near, key=near.get)
                self.assertLess(near[best], 3, f"{name}: no frame matches ({near})")
                self.assertIn(best, allowed, f"{name}: shows the frame at {best} s ({near})")
                self.driver.execute("document.getElementById('media-under-test').play()")
                wait_until(lambda: self.driver.execute(
                    "return document.getElementById('media-under-test').currentTime > 2.6"))
                self.driver.screenshot(os.path.join(OUT, f"media_playback_{name}.png"))
                self.driver.execute("document.getElementById('media-under-test').remove()")

    def test_phone_formats_decode(self):
        # Phones film H.264 in MOV and HEVC in MP4; both decode in the web view.
        for path in (self.mov, self.hevc):
            with self.subTest(os.path.basename(path)):
                got = self.driver.execute_async(LOAD, self.address(path))
                self.assertEqual(got, {"width": W, "height": H})

    def test_a_file_outside_the_rules_gets_no_address(self):
        outside = os.path.join(self.home, "outside.mp4")
        shutil.copy(self.mp4, outside)
        link = os.path.join(self.data, "link-out.mp4")
        os.symlink(outside, link)
        folder = os.path.join(self.data, "video-cache")
        os.makedirs(folder, exist_ok=True)
        fifo = os.path.join(self.data, "pipe.mp4")
        os.mkfifo(fifo)
        playlist = os.path.join(self.data, "list.mp4")
        with open(playlist, "w") as f:
            f.write("#EXTM3U\n#EXTINF:10,\nfile:///etc/passwd\n")
        webview_data = os.path.join(self.data, "webview", "clip.mp4")
        os.makedirs(os.path.dirname(webview_data), exist_ok=True)
        shutil.copy(self.mp4, webview_data)
        # The token file, even with a video's bytes in it, and the token key.
        tokens = os.path.join(self.data, "auth-tokens.json")
        shutil.copy(self.mp4, tokens)
        os.makedirs(app_local_data_dir(self.home), exist_ok=True)
        key = os.path.join(app_local_data_dir(self.home), "auth-tokens.key")
        shutil.copy(self.mp4, key)
        not_allowed = "Input path is not a file the user chose or one in the app's folders"
        cases = [
            (outside, not_allowed),
            (os.path.join(self.data, "..", "..", "outside.mp4"), not_allowed),
            (link, not_allowed),
            (webview_data, not_allowed),
            (tokens, not_allowed),
            (key, not_allowed),
            ("/etc/passwd", not_allowed),
            (self.mp4 + "\u0000.txt", "Input path contains a control character"),
            ("ride.webm", "Input path must be an absolute local file path"),
            # A pipe, a folder and a missing file answer as the video commands do, and at once.
            (fifo, not_allowed),
            (folder, not_allowed),
            (os.path.join(self.data, "missing.mp4"), not_allowed),
            (playlist, "Not a video file"),
        ]
        for path, error in cases:
            with self.subTest(path=path):
                answer = invoke(self.driver, "media_url_for_path", {"path": path})
                self.assertEqual(answer, {"ok": False, "error": error})
        # The cache folder is the app's too.
        cached = os.path.join(self.home, "cache", "com.ostrand.velmora", "clip.mp4")
        os.makedirs(os.path.dirname(cached), exist_ok=True)
        shutil.copy(self.mp4, cached)
        self.assertTrue(invoke(self.driver, "media_url_for_path", {"path": cached})["ok"])
        # The same outside file once the user picked it in the open dialog.
        invoke(self.driver, "e2e_seed_dialog", {"path": outside})
        picked = invoke(self.driver, "plugin:dialog|open", {"options": {}})
        self.assertEqual(picked, {"ok": True, "value": outside})
        self.assertTrue(invoke(self.driver, "media_url_for_path", {"path": outside})["ok"])

    def test_the_server_refuses_requests_without_the_right_token_or_host(self):
        url = self.address(self.mp4)
        parts = urllib.parse.urlsplit(url)
        port, token = parts.port, parts.path[1:]
        host = f"127.0.0.1:{port}"
        size = os.path.getsize(self.mp4)
        wrong = ("0" if token[0] != "0" else "1") + token[1:]

        def get(path, headers):
            lines = "".join(f"{k}: {v}\r\n" for k, v in headers.items())
            return raw_request(port, f"GET {path} HTTP/1.1\r\n{lines}Connection: close\r\n\r\n")

        refused = [
            ("no token", "/", {"Host": host}, 404),
            ("wrong token", f"/{wrong}", {"Host": host}, 404),
            ("a listing", "/?list", {"Host": host}, 404),
            ("another host", f"/{token}", {"Host": f"localhost:{port}"}, 403),
            ("a rebinding name", f"/{token}", {"Host": "media.example.com"}, 403),
            ("no host", f"/{token}", {}, 400),
            ("another origin", f"/{token}", {"Host": host, "Origin": "http://127.0.0.1:8000"}, 403),
        ]
        for name, path, headers, status in refused:
            with self.subTest(name):
                got, answer_headers, body = get(path, headers)
                self.assertEqual(got, status)
                self.assertNotIn("access-control-allow-origin", answer_headers)
                self.assertNotIn(b"ftyp", body)
        status, headers, body = get(f"/{token}", {"Host": host, "Range": "bytes=100-199", "Origin": "app://localhost"})
        self.assertEqual(status, 206)
        self.assertEqual(headers["content-range"], f"bytes 100-199/{size}")
        self.assertEqual(headers["access-control-allow-origin"], "app://localhost")
        with open(self.mp4, "rb") as f:
            f.seek(100)
            self.assertEqual(body, f.read(100))
        status, headers, _ = get(f"/{token}", {"Host": host, "Range": f"bytes={size}-"})
        self.assertEqual((status, headers["content-range"]), (416, f"bytes */{size}"))

        # The page's policy names this origin for media alone: its own fetch is refused too.
        policy = self.driver.execute("""
const r = new XMLHttpRequest(); r.open('GET', location.href, false); r.send();
return r.getResponseHeader('Content-Security-Policy');""")
        media = next(d for d in policy.split(";") if d.strip().startswith("media-src"))
        self.assertIn(f"http://{host}", media.split())
        self.assertEqual(policy.count(f"{host}"), 1, policy)

    def test_a_page_of_another_origin_cannot_read_the_file(self):
        url = self.address(self.mp4)
        # A sandboxed frame has an opaque origin: neither its fetch nor a CORS
        # load of the video gets the bytes.
        self.driver.execute("""
const f = document.createElement('iframe');
f.id = 'other-origin'; f.setAttribute('sandbox', 'allow-scripts'); f.srcdoc = '<p>other</p>';
document.body.appendChild(f);""")
        frame = wait_until(lambda: self.driver.find("#other-origin"))
        self.driver.switch_to_frame(frame)
        try:
            got = self.driver.execute_async("""
const [src, done] = arguments;
const out = {};
fetch(src).then(r => r.arrayBuffer()).then(b => { out.fetch = b.byteLength; }, e => { out.fetch = 'refused'; })
  .then(() => {
    const v = document.createElement('video');
    v.crossOrigin = 'anonymous'; v.muted = true;
    v.onerror = () => { out.video = 'refused'; done(out); };
    v.onloadeddata = () => { out.video = 'loaded'; done(out); };
    v.src = src;
    document.body.appendChild(v);
  });
""", url)
        finally:
            self.driver.switch_to_frame(None)
            self.driver.execute("document.getElementById('other-origin').remove()")
        self.assertEqual(got, {"fetch": "refused", "video": "refused"})

    def test_a_video_the_web_view_cannot_decode_raises_the_element_error(self):
        # A container with nothing decodable in it: the element reports an
        # error (the editor then shows its own text), never a black frame. Only
        # the file-type box, no movie: a tail of junk could be read as a box far
        # larger than the file, and the demuxer would wait for it instead.
        broken = os.path.join(self.data, "broken.mp4")
        with open(self.mp4, "rb") as f:
            head = f.read(32)
        with open(broken, "wb") as f:
            f.write(head)
        got = self.driver.execute_async(LOAD, self.address(broken))
        self.assertIn("error", got, got)


if __name__ == "__main__":
    unittest.main()
