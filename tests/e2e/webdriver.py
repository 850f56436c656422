"""A small WebDriver client for WebKitWebDriver, standard library only."""
import base64
import json
import os
import signal
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriverError(Exception):
    pass


class Driver:
    """Starts WebKitWebDriver on loopback and one session of the given app binary."""

    def __init__(self, binary, args=(), env=None, timeout=60):
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        # The app inherits the driver's standard error: kept, so that a session
        # that dies says why.
        logs = os.environ.get("VELMORA_E2E_DRIVER_LOGS") or os.path.join(
            os.path.dirname(os.path.abspath(__file__)), "out", "logs")
        os.makedirs(logs, exist_ok=True)
        self.log_path = os.path.join(logs, f"driver-{os.getpid()}-{self.port}.log")
        self._log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}", "--host=local"],
            env=env, stdout=subprocess.DEVNULL, stderr=self._log)
        deadline = time.time() + 20
        while True:
            try:
                self._request("GET", "/status")
                break
            except Exception:
                if time.time() > deadline:
                    self.proc.kill()
                    raise WebDriverError("WebKitWebDriver did not start")
                time.sleep(0.1)
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": list(args)}}}}
        try:
            value = self._request("POST", "/session", caps, timeout=timeout)
        except BaseException:
            # No session: nobody would end this driver (nor the app it launched).
            self.proc.kill()
            self.proc.wait()
            self._log.close()
            raise
        self.session = value["sessionId"]

    def _request(self, method, path, body=None, timeout=60):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            text = e.read().decode(errors="replace")
            if "invalid session id" in text:
                text += "\n-- the app's last output --\n" + self.log_tail()
            raise WebDriverError(text) from None

    def log_tail(self, lines=40):
        try:
            with open(self.log_path, "rb") as f:
                return b"\n".join(f.read().splitlines()[-lines:]).decode(errors="replace")
        except OSError:
            return ""

    def s(self, path):
        return f"/session/{self.session}{path}"

    def _script(self, path, body, timeout=60):
        # Now and then, on a loaded machine, WebKitWebDriver gets no readable
        # answer for a script ("Could not parse script result"). While the
        # session still answers, the script is run again; a lost session raises
        # as it is.
        for attempt in range(3):
            try:
                return self._request("POST", self.s(path), body, timeout=timeout)
            except WebDriverError as e:
                if "Could not parse script result" not in str(e) or attempt == 2:
                    raise
                print(f"e2e: WebKitWebDriver could not read a script's answer (attempt {attempt + 1}); "
                      "running it again", file=sys.stderr)
                time.sleep(0.3)
                self.url()

    def execute_async(self, script, *args, timeout=60):
        """Runs script with `done` as its last argument; returns what it passes to done."""
        self._request("POST", self.s("/timeouts"), {"script": timeout * 1000})
        return self._script("/execute/async", {"script": script, "args": list(args)}, timeout=timeout + 10)

    def execute(self, script, *args):
        return self._script("/execute/sync", {"script": script, "args": list(args)})

    def url(self):
        return self._request("GET", self.s("/url"))

    def navigate(self, url):
        return self._request("POST", self.s("/url"), {"url": url})

    def find(self, css):
        """The element id of the first element matching the CSS selector."""
        value = self._request("POST", self.s("/element"), {"using": "css selector", "value": css})
        return next(iter(value.values()))

    def click(self, element):
        """A real pointer click, as a user's."""
        return self._request("POST", self.s(f"/element/{element}/click"), {})

    def switch_to_frame(self, element=None):
        """Into the frame element (None: back to the top frame)."""
        frame = None if element is None else {"element-6066-11e4-a52e-4f735466cecf": element}
        return self._request("POST", self.s("/frame"), {"id": frame})

    def title(self):
        return self._request("GET", self.s("/title"))

    def window_rect(self):
        return self._request("GET", self.s("/window/rect"))

    def screenshot(self, path):
        png = base64.b64decode(self._request("GET", self.s("/screenshot")))
        with open(path, "wb") as f:
            f.write(png)
        return png

    def _launched(self):
        """The processes the driver started (the app and what it runs), by id."""
        return descendants(self.proc.pid)

    def quit(self):
        launched = self._launched()
        try:
            self._request("DELETE", self.s(""), timeout=20)
        except Exception:
            pass
        finally:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
            # An app whose session the driver dropped would run on and hold the
            # app's single-instance lock, so the next start in this home would be
            # handed to it and never get a session.
            for sig in (signal.SIGTERM, signal.SIGKILL):
                alive = [p for p in launched if _running(p)]
                for pid in alive:
                    try:
                        os.kill(pid, sig)
                    except OSError:
                        pass
                deadline = time.time() + 5
                while alive and time.time() < deadline:
                    time.sleep(0.05)
                    alive = [p for p in alive if _running(p)]
                if not alive:
                    break
            self._log.close()


def descendants(pid):
    """Every process below `pid`, children first."""
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        try:
            with open(f"/proc/{p}/task/{p}/children") as f:
                kids = [int(k) for k in f.read().split()]
        except OSError:
            kids = []
        out += kids
        todo += kids
    return out


def _running(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def wait_until(fn, timeout=20, interval=0.2):
    deadline = time.time() + timeout
    last = None
    while time.time() < deadline:
        try:
            last = fn()
            if last:
                return last
        except Exception as e:  # the page may still be loading
            last = e
        time.sleep(interval)
    raise AssertionError(f"condition not met in {timeout}s (last: {last!r})")
