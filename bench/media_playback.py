"""Plays a generated 1 GiB H.264 1080p clip in the running app (through its
media server) and in a bare WebKitGTK page (WebKit's MiniBrowser) that loads
the same file from a plain loopback HTTP server, pairs alternated (app first,
then bare first), both driven alike through WebKitWebDriver, and prints for
each: the time from asking for the video (for the app: the page's
`media_url_for_path` call, then `src`, with the `crossOrigin` the app sets) to
the first frame (`loadeddata`), the time of a seek to the middle, and the
resident memory idle and at its peak while the clip plays, of everything the
driver started (the program with WebKit's web and network processes). A last
run plays the app's media server's address in the bare page, which tells the
server's own share.

  scripts/isolated env VELMORA_BUILD_DIR=$PWD/build \\
      xvfb-run -a -s "-screen 0 1280x1024x24" /usr/bin/python3 bench/media_playback.py [pairs]
"""
import http.server
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
import benchkit  # noqa: E402
from hostkit import app_data_dir, app_pid, invoke, start_app  # noqa: E402
from test_smoke import user_env  # noqa: E402
from webdriver import Driver, descendants, free_port  # noqa: E402

GIB = 1 << 30
MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
PLAY_SECONDS = 8

# The steps of one measurement, the same script on both sides.
STEPS = """
window.bench = {
  async load([src, path, cors]) {
    const v = this.v = document.createElement('video');
    v.muted = true;
    if (cors) v.crossOrigin = 'anonymous';  // as the app's player loads a local video
    v.style = 'position:fixed;left:0;top:0;width:640px;height:360px;z-index:99999';
    document.body.appendChild(v);
    const t0 = performance.now();
    if (path) src = await window.__VELMORA_IPC__.invoke('media_url_for_path', {path});
    return new Promise((ok, fail) => {
      v.onloadeddata = () => ok(performance.now() - t0);
      v.onerror = () => fail(new Error('media error ' + (v.error && v.error.code)));
      v.src = src;
    });
  },
  seek() {
    const v = this.v, t0 = performance.now();
    return new Promise(ok => { v.onseeked = () => ok(performance.now() - t0); v.currentTime = v.duration * 0.5; });
  },
  async play() {
    const v = this.v;
    await v.play();
    await new Promise(ok => setTimeout(ok, %d));
    const out = {duration: v.duration, played: v.currentTime};
    v.pause();
    v.removeAttribute('src');
    v.load();
    v.remove();
    return out;
  }
};
""" % (PLAY_SECONDS * 1000)


def make_clip(path):
    """1 GiB of 1080p H.264 + AAC: a 20 s piece at a phone's high bit rate, joined to itself."""
    piece = path + ".piece.mp4"
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi",
                    "-i", "testsrc2=size=1920x1080:rate=30:duration=20", "-f", "lavfi",
                    "-i", "sine=frequency=440:duration=20", "-c:v", "libx264", "-preset", "ultrafast",
                    "-b:v", "60M", "-maxrate", "60M", "-bufsize", "60M", "-pix_fmt", "yuv420p", "-g", "30",
                    "-c:a", "aac", "-y", piece], check=True, timeout=600)
    reps = math.ceil(GIB / os.path.getsize(piece))
    listing = path + ".txt"
    with open(listing, "w") as f:
        f.write(f"file '{piece}'\n" * reps)
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "concat", "-safe", "0", "-i", listing,
                    "-c", "copy", "-y", path], check=True, timeout=600)
    os.remove(piece)
    os.remove(listing)


def rss(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


def driven_rss(driver):
    """Resident bytes of everything the driver started: the program and its web processes."""
    return sum(rss(p) for p in descendants(driver.proc.pid))


class Sampler:
    """Samples the driven tree's RSS five times a second; `mark` starts a new phase."""

    def __init__(self, driver, pid):
        self.driver = driver
        self.pid, self.phase, self.samples = pid, "idle", []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop.is_set():
            self.samples.append((self.phase, driven_rss(self.driver), rss(self.pid)))
            time.sleep(0.2)

    def mark(self, phase):
        self.phase = phase

    def result(self):
        self.stop.set()
        self.thread.join()
        idle = [s for s in self.samples if s[0] == "idle"][-5:]
        playing = [s for s in self.samples if s[0] == "playing"]
        return {"idle": statistics.median(s[1] for s in idle), "peak": max(s[1] for s in playing),
                "ui_idle": statistics.median(s[2] for s in idle), "ui_peak": max(s[2] for s in playing)}


class PlainServer(http.server.ThreadingHTTPServer):
    """The bare side: an empty page and the clip from one plain loopback server, with Range."""

    def __init__(self, clip):
        self.clip = clip
        super().__init__(("127.0.0.1", free_port()), PlainHandler)
        threading.Thread(target=self.serve_forever, daemon=True).start()


class PlainHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path == "/page":
            body = b"<!doctype html><title>bench</title><body></body>"
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if self.path != "/clip.mp4":
            self.send_error(404)
            return
        size = os.path.getsize(self.server.clip)
        start, end = 0, size - 1
        rng = self.headers.get("Range")
        if rng and rng.startswith("bytes="):
            a, _, b = rng[6:].split(",")[0].partition("-")
            start = int(a) if a else size - int(b)
            end = min(int(b), size - 1) if a and b else size - 1
            self.send_response(206)
            self.send_header("Content-Range", f"bytes {start}-{end}/{size}")
        else:
            self.send_response(200)
        self.send_header("Content-Type", "video/mp4")
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(end - start + 1))
        self.end_headers()
        with open(self.server.clip, "rb") as f:
            try:
                self.wfile.flush()
                self.connection.sendfile(f, start, end - start + 1)
            except (BrokenPipeError, ConnectionResetError):
                pass


def measure(driver, pid, src, path=None, cors=True):
    """Idle, then load, seek and play in the driven page, sampling memory meanwhile."""
    sampler = Sampler(driver, pid)
    time.sleep(3)
    driver.execute(STEPS)
    sampler.mark("loading")
    step = "const [a, done] = arguments; bench.%s(a).then(done, e => done({error: String(e)}));"
    first = driver.execute_async(step % "load", [src, path, cors], timeout=300)
    seek = driver.execute_async(step % "seek", None, timeout=300)
    sampler.mark("playing")
    played = driver.execute_async(step % "play", None, timeout=300)
    for r in (first, seek, played):
        if isinstance(r, dict) and "error" in r:
            return r
    return {"first": first, "seek": seek, **played, **sampler.result()}


def run_bare(clip, env, src=None):
    """MiniBrowser on the plain server's page; the clip from there too, or from `src`."""
    server = PlainServer(clip)
    driver = Driver(MINIBROWSER, ["--automation"], env=env)
    try:
        base = f"http://127.0.0.1:{server.server_address[1]}"
        driver.navigate(base + "/page")
        # The media server answers CORS to the app page alone: its address plays here without.
        return measure(driver, app_pid(driver, MINIBROWSER), src or base + "/clip.mp4", cors=src is None)
    finally:
        driver.quit()
        server.shutdown()
        server.server_close()


def checked(r):
    if "error" in r:
        raise RuntimeError(r["error"])
    return r


def run_app(clip, env):
    driver = start_app(env)
    try:
        return checked(measure(driver, app_pid(driver), None, clip))
    finally:
        driver.quit()


def media_server_url(clip, env):
    driver = start_app(env)
    try:
        url = invoke(driver, "media_url_for_path", {"path": clip})
        if not url.get("ok"):
            raise SystemExit(f"app: {url}")
        return checked(run_bare(clip, env, url["value"]))
    finally:
        driver.quit()


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    home = tempfile.mkdtemp(prefix="velmora-bench-media-")
    try:
        env = user_env(home)
        clip = os.path.join(app_data_dir(home), "video-cache", "bench-1080p.mp4")
        os.makedirs(os.path.dirname(clip), exist_ok=True)
        print("bench: making the 1 GiB clip", flush=True)
        make_clip(clip)
        print(f"bench: {os.path.getsize(clip) / GIB:.2f} GiB", flush=True)
        pairs = benchkit.alternate(rounds, lambda: run_app(clip, env), lambda: checked(run_bare(clip, env)))
        runs = {"app": [a for a, _ in pairs], "bare": [b for _, b in pairs],
                "bare+server": [media_server_url(clip, env)]}
        for side, rs in runs.items():
            for i, r in enumerate(rs):
                print(f"pair {i + 1} {side:>11}: first frame {r['first']:.0f} ms, seek to the middle {r['seek']:.0f} ms, "
                      f"RSS idle {r['idle'] / 2**20:.0f} MiB, peak playing {r['peak'] / 2**20:.0f} MiB "
                      f"(+{(r['peak'] - r['idle']) / 2**20:.0f}); UI process {r['ui_idle'] / 2**20:.0f} MiB "
                      f"(+{(r['ui_peak'] - r['ui_idle']) / 2**20:.0f}); played to {r['played']:.1f} s", flush=True)
        print(f"the bare page on the app's media server: first frame {runs['bare+server'][0]['first']:.0f} ms, "
              f"seek {runs['bare+server'][0]['seek']:.0f} ms")
        benchkit.report("1 GiB clip first frame vs bare page", [a["first"] / b["first"] for a, b in pairs], 1.2)
        benchkit.report("1 GiB clip seek to the middle vs bare page", [a["seek"] / b["seek"] for a, b in pairs], 1.2)
        benchkit.report("1 GiB clip peak memory playing, all processes vs bare page",
                        [a["peak"] / b["peak"] for a, b in pairs], 1.10)
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
