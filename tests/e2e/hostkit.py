"""Helpers for the host-feature end-to-end tests: starting the app, calling it
from the page, finding its process, and a loopback stand-in for the back end."""
import base64
import http.server
import json
import os
import socket
import subprocess
import tempfile
import threading
import time

from test_smoke import APP, INVOKE
from webdriver import Driver, free_port, wait_until  # noqa: F401 (free_port is for the tests)

APP_ID = "com.ostrand.velmora"


def start_app(env, *extra_args):
    d = Driver(APP, ["--automation", *extra_args], env=env)
    try:
        wait_until(lambda: d.execute("return document.readyState === 'complete' && !!window.__VELMORA_IPC__"))
    except BaseException:
        d.quit()
        raise
    return d


def invoke(driver, cmd, args=None):
    return driver.execute_async(INVOKE, cmd, args if args is not None else {})


def app_data_dir(home):
    return os.path.join(home, "data", APP_ID)


def app_local_data_dir(home):
    return os.path.join(home, "state", APP_ID)


def app_pid(driver):
    """The pid of the app binary that WebKitWebDriver started for this session."""
    with open(f"/proc/{driver.proc.pid}/task/{driver.proc.pid}/children") as f:
        kids = f.read().split()
    for pid in kids:
        try:
            if os.path.samefile(os.readlink(f"/proc/{pid}/exe"), APP):
                return int(pid)
        except OSError:
            continue
    raise AssertionError(f"no {APP} among the children of WebKitWebDriver ({kids})")


def wait_for_exit(pid, timeout=20):
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            with open(f"/proc/{pid}/stat") as f:
                if f.read().split(") ", 1)[1].startswith("Z"):
                    return  # ended; WebKitWebDriver has not reaped it yet
        except FileNotFoundError:
            return
        time.sleep(0.05)
    raise AssertionError(f"process {pid} still running after {timeout}s")


def titled_app_windows():
    """Top-level X windows titled like the app's main window."""
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, timeout=10).stdout
    return sum(1 for line in out.splitlines() if '"Velmora":' in line)


LISTEN_FOR_DEEP_LINKS = """
const done = arguments[0];
const ipc = window.__VELMORA_IPC__;
window.__links = [];
const id = ipc.transformCallback(e => window.__links.push(e.payload), false);
ipc.addListener('deep-link', id);
ipc.invoke('plugin:event|listen', {event: 'deep-link', target: {kind: 'Any'}, handler: id})
  .then(() => done(true), e => done({error: String(e)}));
"""


def listen_for_deep_links(driver):
    """Collects the page's "deep-link" events in window.__links."""
    r = driver.execute_async(LISTEN_FOR_DEEP_LINKS)
    if r is not True:
        raise AssertionError(f"could not listen for deep links: {r}")


def deep_links_seen(driver):
    return driver.execute("return window.__links")


def launch_again(env, *args, timeout=15):
    """Runs the binary as a user would a second time. Returns (exit code, seconds,
    most app windows seen while it ran, its standard error)."""
    with tempfile.TemporaryFile() as err:
        started = time.time()
        proc = subprocess.Popen([APP, *args], env=env, stdout=subprocess.DEVNULL, stderr=err)
        most = 0
        while proc.poll() is None and time.time() - started < timeout:
            most = max(most, titled_app_windows())
        if proc.poll() is None:
            proc.kill()
            proc.wait()
            raise AssertionError(f"a second launch with {args} did not end in {timeout}s")
        seconds = time.time() - started
        err.seek(0)
        return proc.returncode, seconds, most, err.read().decode(errors="replace")


def b64url(data):
    return base64.urlsafe_b64encode(data.encode()).rstrip(b"=").decode()


def make_jwt(payload):
    """An unsigned-looking token whose claims the host reads (it checks no signature)."""
    return b64url('{"alg":"HS256","typ":"JWT"}') + "." + b64url(json.dumps(payload)) + ".c2ln"


def loopback_port_is_free(port):
    """Nothing listens on the port on 127.0.0.1 nor on ::1 (where "localhost" may go first)."""
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return False
    try:
        with socket.create_connection(("::1", port), timeout=1):
            return False
    except OSError:
        return True


class FakeBackend:
    """A threaded HTTP server on 127.0.0.1 that records every request and
    answers from a per-path script of (status, body, content type) replies;
    the last reply of a path repeats."""

    def __init__(self, port):
        self.requests = []
        self.replies = {}
        self._lock = threading.Lock()
        backend = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _answer(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                path = self.path.split("?", 1)[0]
                with backend._lock:
                    backend.requests.append({"method": self.command, "path": self.path,
                                             "headers": {k.lower(): v for k, v in self.headers.items()},
                                             "body": body})
                    script = backend.replies.get(path) or [(404, "", "text/plain")]
                    status, text, ctype = script.pop(0) if len(script) > 1 else script[0]
                data = text.encode()
                self.send_response(status)
                if data:
                    self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = _answer

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def script(self, path, *replies):
        with self._lock:
            self.replies[path] = [(r[0], r[1], r[2] if len(r) > 2 else "application/json") for r in replies]

    def taken(self, path=None):
        with self._lock:
            return [r for r in self.requests if path is None or r["path"] == path]

    def reset(self):
        with self._lock:
            self.requests.clear()
            self.replies.clear()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(5)
