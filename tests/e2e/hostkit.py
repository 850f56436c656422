"""Helpers for the host-feature end-to-end tests: starting the app, calling it
from the page, finding its process, and the fake back end (tests/fakes/backend)."""
import base64
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

from test_smoke import APP, INVOKE, OUT, user_env
from webdriver import Driver, WebDriverError, free_port, wait_until  # noqa: F401 (free_port is for the tests)

APP_ID = "com.ostrand.velmora"


def start_app(env, *extra_args, attempts=3):
    for attempt in range(1, attempts + 1):
        try:
            d = Driver(APP, ["--automation", *extra_args], env=env)
        except (TimeoutError, WebDriverError) as e:
            # The same fault seen one step earlier: the new session never comes.
            if attempt == attempts:
                raise
            print(f"e2e: the web driver gave no session ({e!r}, attempt {attempt}); starting the app again",
                  file=sys.stderr)
            continue
        try:
            wait_until(lambda: d.execute("return document.readyState === 'complete' && !!window.__VELMORA_IPC__"))
            # The app is usable once its first screen has taken the boot splash away.
            wait_until(lambda: d.execute("return !document.getElementById('app-splash')"), timeout=20)
            return d
        except AssertionError as e:
            d.quit()
            # Now and then, on a loaded machine, WebKitWebDriver drops a session it
            # has just created while the app stands idle and ready (seen with one
            # of the driver's two inspector connections missing). Nothing of the
            # app's own start is involved: start it again.
            if "invalid session id" not in str(e) or attempt == attempts:
                raise
            print(f"e2e: the web driver dropped its new session (attempt {attempt}); starting the app again",
                  file=sys.stderr)
        except BaseException:
            d.quit()
            raise


def invoke(driver, cmd, args=None):
    return driver.execute_async(INVOKE, cmd, args if args is not None else {})


def app_data_dir(home):
    return os.path.join(home, "data", APP_ID)


def app_local_data_dir(home):
    return os.path.join(home, "state", APP_ID)


def app_pid(driver, binary=APP):
    """The pid of the app binary (or another browser) that WebKitWebDriver started for this session."""
    with open(f"/proc/{driver.proc.pid}/task/{driver.proc.pid}/children") as f:
        kids = f.read().split()
    for pid in kids:
        try:
            if os.path.samefile(os.readlink(f"/proc/{pid}/exe"), binary):
                return int(pid)
        except OSError:
            continue
    raise AssertionError(f"no {binary} among the children of WebKitWebDriver ({kids})")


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
        # Connections of an earlier run still in TIME_WAIT do not make the port busy.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return False
    try:
        with socket.create_connection(("::1", port), timeout=1):
            return False
    except OSError:
        return True


# Loopback control calls never go through a proxy from the environment.
_DIRECT = urllib.request.build_opener(urllib.request.ProxyHandler({}))
FAKE_BACKEND_MAIN = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "fakes", "backend", "main.mjs"))


class FakeBackend:
    """The one fake back end (tests/fakes/backend, Node) as a child process on the
    test build's addresses: the API on localhost:7071, the blob store on
    127.0.0.1:10000, the product website on 127.0.0.1:7080. Scripts are per path (the query is not part of it); the last
    reply of a path repeats. A reply is a tuple (status, body, content type) or a
    dict in the fake's own form (status, body, headers, delayMs, etag, drop)."""

    def __init__(self, api_port=7071, blob_port=10000, site_port=7080):
        self.proc = subprocess.Popen(["node", FAKE_BACKEND_MAIN, "--api-port", str(api_port), "--blob-port", str(blob_port),
                                      "--site-port", str(site_port)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        ready = json.loads(line) if line.strip() else {"ready": False, "error": "no answer"}
        if not ready.get("ready"):
            self.close()
            raise RuntimeError(f"the fake back end did not start: {ready.get('error')}")
        self.api_port = ready["apiPort"]
        self.blob_port = ready["blobPort"]
        self.site_port = ready["sitePort"]
        self.control = f"http://127.0.0.1:{self.api_port}/__fake/"

    def _call(self, what, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.control + what, data=data, method="GET" if body is None else "POST",
                                     headers={"content-type": "application/json"})
        with _DIRECT.open(req, timeout=10) as res:
            return json.loads(res.read())

    @staticmethod
    def _reply(reply):
        if isinstance(reply, dict):
            return reply
        status, body = reply[0], reply[1]
        ctype = reply[2] if len(reply) > 2 else "application/json"
        return {"status": status, "body": body, "headers": {"content-type": ctype}}

    def script(self, path, *replies, method="*", server="api"):
        self._call("script", {"path": path, "method": method, "server": server,
                              "replies": [self._reply(r) for r in replies]})

    def answer_signed_in_page(self, user_id="u-1"):
        """Answers what a signed-in page asks for by itself at start (profile,
        notifications, hub, lists) for a token the fake did not issue, so none of
        it turns into a 401 and a refresh or sign-out of the page's own."""
        profile = json.dumps({"userId": user_id, "email": f"{user_id}@example.com", "username": user_id})
        for path, reply in (("/api/users/me", (200, profile)),
                            ("/api/users/me/locale", (204, "")),
                            ("/api/notifications", (200, '{"notifications": [], "total": 0}')),
                            ("/api/signalr/negotiate", (404, "")),
                            ("/api/analyses", (200, "[]")),
                            ("/api/horses", (200, "[]"))):
            self.script(path, reply)

    def add_account(self, **account):
        self._call("accounts", {"account": account})

    def google_authorize(self, code, challenge, method):
        """Google's side of the authorization: `code` was issued with this PKCE challenge."""
        self._call("google/authorize", {"code": code, "codeChallenge": challenge, "codeChallengeMethod": method})

    # Asked by the page frame itself at every start (the minimum client version).
    # The frame asks for these at every start: the health check and the joint calibration.
    FRAME_REQUESTS = {("GET", "/api/health"), ("GET", "/api/calibration/joints")}

    def taken(self, path=None, server="api", preflights=False):
        """Recorded requests, oldest first: method, path, query, headers (lower-case), body (text).
        Without a path, the frame's own start-up requests are left out."""
        requests = self._call(f"requests?server={server}")
        return [r for r in requests if (r["path"] == path if path is not None
                                        else (r["method"], r["path"]) not in self.FRAME_REQUESTS)
                and (preflights or r["method"] != "OPTIONS")]

    def host_taken(self, path=None):
        """The requests a test asked for: the page's own background calls (the
        health check of the start-up, telemetry) left out."""
        background = ("/api/health", "/api/telemetry", "/api/errors")
        return [r for r in self.taken(path) if r["path"] not in background]

    def reset(self):
        self._call("reset", {})

    def add_notifications(self, *records):
        """Server notification records for the built-in list route."""
        self._call("notifications", {"notifications": list(records)})

    def hub_push(self, target, *args):
        """One hub invocation to every open connection; answers how many got it."""
        return self._call("hub/push", {"target": target, "arguments": list(args)})["delivered"]

    def hub_drop(self, revoke_tokens=False):
        return self._call("hub/drop", {"revokeTokens": revoke_tokens})["dropped"]

    def hub_connections(self):
        return self._call("hub/connections?session=")

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for stream in (self.proc.stdin, self.proc.stdout):
            if stream:
                stream.close()


def start_fake_backend():
    """The fake back end on the test build's ports. A busy port is a failure,
    never a skip: a skipped suite would pass unnoticed (run the suites inside a
    network namespace of your own when other runs share the machine)."""
    for port in (7071, 10000, 7080):
        if not loopback_port_is_free(port):
            raise AssertionError(f"port {port} on loopback is in use; the fake back end needs it")
    return FakeBackend(7071, 10000, 7080)


# Calls a function of the page's test surface (window.__velmoraTest) and answers its result.
PAGE_CALL = """
const [name, args, done] = arguments;
Promise.resolve(window.__velmoraTest[name](...args)).then(done, e => done({ok: false, error: String(e)}));
"""


class BackendAppCase(unittest.TestCase):
    """One fake back end for the class (reset before each test), a fresh home
    and user environment per test, and the app started there on demand."""
    HOME_PREFIX = "velmora-e2e-"

    @classmethod
    def setUpClass(cls):
        cls.backend = start_fake_backend()
        os.makedirs(OUT, exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        cls.backend.close()

    def setUp(self):
        self.backend.reset()
        self.home = tempfile.mkdtemp(prefix=self.HOME_PREFIX)
        self.env = user_env(self.home)
        self.driver = None

    def tearDown(self):
        if self.driver:
            self.driver.quit()
        shutil.rmtree(self.home, ignore_errors=True)

    def start(self, wait_for_test_surface=False):
        """(Re)starts the app in this test's home."""
        if self.driver:
            self.driver.quit()
            self.driver = None
        self.driver = start_app(self.env)
        if wait_for_test_surface:
            wait_until(lambda: self.driver.execute("return !!window.__velmoraTest"))
        return self.driver

    def start_signed_in(self, email, password, returning=True):
        """Starts the app and signs in through the page; a returning user has
        seen the guide tour on this device (it would open over the first screen)."""
        self.start(wait_for_test_surface=True)
        self.assertEqual(self.page("loginUser", email, password), {"ok": True, "value": {"success": True}})
        if returning:
            self.driver.execute("localStorage.setItem('velmora_app_first_launch', 'true')")
        return self.driver

    def page(self, name, *args):
        return self.driver.execute_async(PAGE_CALL, name, list(args))

    def open(self, path, ready):
        """Loads an app page afresh; back once `ready` (a CSS selector) shows and the splash is gone."""
        self.driver.navigate(f"app://localhost{path}")
        wait_until(lambda: self.driver.execute("return !!document.querySelector(arguments[0])", ready), timeout=20)
        wait_until(lambda: not self.driver.execute("return !!document.getElementById('app-splash')"), timeout=15)

    def shot(self, name):
        """A screenshot under tests/e2e/out/, two painted frames after the last change."""
        self.driver.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
        time.sleep(0.3)
        self.driver.screenshot(os.path.join(OUT, name))
