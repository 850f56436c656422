"""The end-to-end kit: the real app under WebKitWebDriver against the one fake
back end, and what a test does with it as a user would.

    class Horses(AppCase):                     # a fake back end per class, a home per test
        def test_x(self):
            self.start_signed_in(email, password)
            self.open("/app/horses", '[data-slot="horses-table"]')
            self.click(role="button", name="Add horse")
            self.type('[name="name"]', "Nova")
            self.wait_text("Nova")
            self.wait_request("/api/horses", method="POST")
            self.shot("horses.png")

Every wait here asks again until one generous deadline (DEADLINE, from
VELMORA_E2E_DEADLINE), never for a fixed time: `wait_until` is the only loop
that sleeps, and every other wait goes through it. A test that asserts that
nothing happened waits for a later event that proves it did not.

The older modules (webdriver, hostkit, pagekit, checkkit) re-export what they
always offered from here."""
import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.environ.get("VELMORA_BUILD_DIR", os.path.join(HERE, "..", "..", "build"))
APP = os.path.abspath(os.path.join(BUILD, "velmora_e2e_app"))
OUT = os.path.abspath(os.path.join(HERE, "out"))
APP_ID = "com.ostrand.velmora"

# ---- waiting -----------------------------------------------------------------------

# One deadline for every wait: long enough for a loaded machine (or a sanitized
# build) to get there, short enough that a wait that never ends fails the suite.
DEADLINE = float(os.environ.get("VELMORA_E2E_DEADLINE", "60"))
POLL_S = 0.1


def _poll(fn, limit, interval):
    """(True, answer) at fn's first truthy answer, (False, last answer or error) at
    the limit. The one loop of the end-to-end code that sleeps."""
    deadline = time.monotonic() + limit
    last = None
    while True:
        try:
            last = fn()
            if last:
                return True, last
        except Exception as e:  # noqa: BLE001 (the page may still be loading)
            last = e
        if time.monotonic() >= deadline:
            return False, last
        time.sleep(interval)


def within(fn, seconds, interval=0.05):
    """Whether fn answered truthily within `seconds`: for steps that go on to
    something else when it did not (a signal before a harder one), not for a
    test's own expectation."""
    return _poll(fn, seconds, interval)[0]


def wait_until(fn, timeout=None, interval=POLL_S):
    """fn's first truthy answer, asked again until the deadline; an exception
    (the page still loading) counts as no answer yet. A `timeout` above the
    deadline lengthens it (waits that are long by nature); below it, it is
    ignored, so no wait is shorter than the one deadline."""
    limit = DEADLINE if timeout is None else max(timeout, DEADLINE)
    met, last = _poll(fn, limit, interval)
    if not met:
        raise AssertionError(f"condition not met in {limit:.0f}s (last: {last!r})")
    return last


def wait_for_exit(pid, timeout=None):
    """Until the process has ended (a zombie not yet reaped counts as ended)."""
    def ended():
        try:
            with open(f"/proc/{pid}/stat") as f:
                return f.read().rsplit(")", 1)[1].split()[0] == "Z"
        except OSError:
            return True
    try:
        wait_until(ended, timeout)
    except AssertionError:
        raise AssertionError(f"process {pid} still running after the deadline") from None


# ---- the WebDriver client ----------------------------------------------------------

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriverError(Exception):
    pass


ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


class Driver:
    """Starts WebKitWebDriver on loopback and one session of the given app binary."""

    def __init__(self, binary, args=(), env=None, timeout=60):
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        # The app inherits the driver's standard error: kept, so that a session
        # that dies says why.
        logs = os.environ.get("VELMORA_E2E_DRIVER_LOGS") or os.path.join(OUT, "logs")
        os.makedirs(logs, exist_ok=True)
        self.log_path = os.path.join(logs, f"driver-{os.getpid()}-{self.port}.log")
        self._log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}", "--host=local"],
            env=env, stdout=subprocess.DEVNULL, stderr=self._log)
        if not within(lambda: self._request("GET", "/status", timeout=5) is not None or True, 20, interval=0.1):
            self.proc.kill()
            self.proc.wait()
            self._log.close()
            raise WebDriverError("WebKitWebDriver did not start") from None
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

    def _script(self, path, body, timeout=60, reads=False):
        # Now and then, on a loaded machine, WebKitWebDriver gets no readable
        # answer for a script ("Could not parse script result"). A script that
        # only reads is asked again while the session answers; one that may
        # have clicked, typed or sent something is never run twice.
        for attempt in range(3):
            try:
                return self._request("POST", self.s(path), body, timeout=timeout)
            except WebDriverError as e:
                if not reads or "Could not parse script result" not in str(e) or attempt == 2:
                    raise
                print(f"e2e: WebKitWebDriver could not read a script's answer (attempt {attempt + 1}); "
                      "asking again", file=sys.stderr)
                self.url()

    def execute_async(self, script, *args, timeout=60, reads=False):
        """Runs script with `done` as its last argument; returns what it passes to done.
        `reads`: the script changes nothing, so an unreadable answer is asked for again."""
        self._request("POST", self.s("/timeouts"), {"script": timeout * 1000})
        return self._script("/execute/async", {"script": script, "args": list(args)},
                            timeout=timeout + 10, reads=reads)

    def execute(self, script, *args, reads=False):
        """Runs script; `reads`: it changes nothing (see execute_async)."""
        return self._script("/execute/sync", {"script": script, "args": list(args)}, reads=reads)

    def read(self, script, *args):
        """A script that only reads the page."""
        return self.execute(script, *args, reads=True)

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

    def send_keys(self, element, text):
        """Keys typed into the element, as a user's."""
        return self._request("POST", self.s(f"/element/{element}/value"), {"text": text})

    def switch_to_frame(self, element=None):
        """Into the frame element (None: back to the top frame)."""
        frame = None if element is None else {ELEMENT: element}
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
        """The processes the driver started (the app and what it runs), each by id and start time:
        ids come round again quickly on a busy machine, and a later process under an old id is
        another run's, never to be waited for or signalled."""
        return [(pid, _started(pid)) for pid in descendants(self.proc.pid)]

    def quit(self):
        launched = self._launched()
        try:
            self._request("DELETE", self.s(""), timeout=20)
            # The app closes with its session; its web processes write what they
            # hold (the page's storage) on the way out. Killed before they have
            # ended, the last writes of the page would be lost.
            within(lambda: not any(_running(p) for p in launched), 10)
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
                for pid, started in alive:
                    if _started(pid) != started:
                        continue
                    try:
                        os.kill(pid, sig)
                    except OSError:
                        pass
                if within(lambda: not any(_running(p) for p in alive), 5):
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


def _started(pid):
    """When the process of that id started (clock ticks since boot), or None when there is none."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[19])
    except (OSError, ValueError, IndexError):
        return None


def _running(pid):
    """Whether the process runs (a zombie does not); `pid` may be an (id, start time) pair, which
    counts only while that id still names the process that started then."""
    if isinstance(pid, tuple):
        pid, started = pid
        if started is None or _started(pid) != started:
            return False
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


# ---- the app -------------------------------------------------------------------------

INVOKE = """
const [cmd, args, done] = arguments;
window.__VELMORA_IPC__.invoke(cmd, args).then(
  v => done({ok: true, value: v}), e => done({ok: false, error: e}));
"""

# Calls a function of one group of the page's test surface and answers its result.
PAGE_GROUP_CALL = """
const [group, name, args, done] = arguments;
Promise.resolve(window.__velmoraTest[group][name](...args)).then(done, e => done({ok: false, error: String(e)}));
"""

# Calls a function of the page's test surface (window.__velmoraTest) and answers its result.
PAGE_CALL = """
const [name, args, done] = arguments;
Promise.resolve(window.__velmoraTest[name](...args)).then(done, e => done({ok: false, error: String(e)}));
"""


def user_env(home):
    env = dict(os.environ)
    env.update({"HOME": home, "XDG_DATA_HOME": f"{home}/data", "XDG_CONFIG_HOME": f"{home}/config",
                "XDG_CACHE_HOME": f"{home}/cache", "XDG_STATE_HOME": f"{home}/state",
                # Our own runtime folder, so a copy the developer runs is not mistaken for this one.
                "XDG_RUNTIME_DIR": f"{home}/run"})
    os.makedirs(f"{home}/run", mode=0o700, exist_ok=True)
    return env


def start_app(env, *extra_args, attempts=3, binary=None):
    for attempt in range(1, attempts + 1):
        try:
            d = Driver(binary or APP, ["--automation", *extra_args], env=env)
        except (TimeoutError, WebDriverError) as e:
            # The same fault seen one step earlier: the new session never comes.
            if attempt == attempts:
                raise
            print(f"e2e: the web driver gave no session ({e!r}, attempt {attempt}); starting the app again",
                  file=sys.stderr)
            continue
        try:
            wait_until(lambda: d.read("return document.readyState === 'complete' && !!window.__VELMORA_IPC__"))
            # The app is usable once its first screen has taken the boot splash away.
            wait_until(lambda: d.read("return !document.getElementById('app-splash')"))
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


def edited_clip(home, name, size, byte):
    """A clip of `size` bytes (byte(i) & 0xFF at offset i) in the app's cache
    folder of edited clips, where the video editor leaves them; its path."""
    folder = os.path.join(home, "cache", APP_ID, "edited")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(bytes(byte(i) & 0xFF for i in range(size)))
    return path


def invoke(driver, cmd, args=None):
    return driver.execute_async(INVOKE, cmd, args if args is not None else {})


def app_data_dir(home):
    return os.path.join(home, "data", APP_ID)


def app_local_data_dir(home):
    return os.path.join(home, "state", APP_ID)


# ---- the fake back end ---------------------------------------------------------------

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
FAKE_BACKEND_MAIN = os.path.abspath(os.path.join(HERE, "..", "fakes", "backend", "main.mjs"))


class FakeBackend:
    """The one fake back end (tests/fakes/backend, Node) as a child process on the
    test build's addresses: the API on localhost:7071, the blob store on
    127.0.0.1:10000, the product website on 127.0.0.1:7080. Scripts are per path (the query is not part of it); the last
    reply of a path repeats. A reply is a tuple (status, body, content type) or a
    dict in the fake's own form (status, body, headers, delayMs, etag, drop, passThrough,
    hold: answered once `release` names it)."""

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

    # The frame asks for these at every start: the health check and the joint calibration.
    FRAME_REQUESTS = {("GET", "/api/health"), ("GET", "/api/calibration/joints")}

    def api(self, method, path, body=None, token=None):
        """The fake's API asked directly, as another device of the user's would:
        for what a test puts at the back end before the app reads it."""
        req = urllib.request.Request(f"http://127.0.0.1:{self.api_port}/api{path}", method=method,
                                     data=None if body is None else json.dumps(body).encode(),
                                     headers={"content-type": "application/json",
                                              **({"authorization": f"Bearer {token}"} if token else {})})
        with _DIRECT.open(req, timeout=10) as res:
            return json.loads(res.read() or b"{}")

    def sign_in(self, account):
        """The token of a sign-in with the account's email and password (see `api`)."""
        return self.api("POST", "/login-with-email", {"email": account["email"],
                                                      "password": account["password"]})["token"]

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

    def release(self, name):
        """Lets the answers held as `name` (a reply's "hold") go, and every later one at once."""
        self._call("release", {"name": name})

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


# ---- the page, as a user sees it -----------------------------------------------------

SHOWN = "return !!document.querySelector(arguments[0])"
TEXT = "const el = document.querySelector(arguments[0]); return el ? el.innerText : ''"
BODY = "return document.body.innerText"
# Sets an input's value as typing or pasting would, past any maxlength.
TYPE = """
const [selector, text] = arguments;
const input = document.querySelector(selector);
const proto = input instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
Object.getOwnPropertyDescriptor(proto, 'value').set.call(input, text);
input.dispatchEvent(new Event('input', {bubbles: true}));
return input.value;
"""

# The first shown element that a user would name so: by CSS, by role and
# accessible name, by label, or by its text (the innermost element holding it).
FIND = """
const [q] = arguments;
const shown = el => { const r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== 'hidden'; };
const squash = s => (s || '').replace(/\\s+/g, ' ').trim();
const byId = ids => ids.split(/\\s+/).map(id => document.getElementById(id)?.innerText || '').join(' ');
const name = el => squash(el.getAttribute('aria-label')
  || (el.getAttribute('aria-labelledby') && byId(el.getAttribute('aria-labelledby')))
  || (el.labels && el.labels.length ? [...el.labels].map(l => l.innerText).join(' ') : '')
  || el.innerText || el.value || el.getAttribute('placeholder') || el.getAttribute('title') || '');
const IMPLICIT = {button: 'button,input[type=button],input[type=submit],input[type=reset]',
  link: 'a[href]', textbox: 'textarea,input:not([type]),input[type=text],input[type=email],input[type=password],'
  + 'input[type=search],input[type=tel],input[type=url],input[type=number]', checkbox: 'input[type=checkbox]',
  radio: 'input[type=radio]', combobox: 'select', heading: 'h1,h2,h3,h4,h5,h6', dialog: 'dialog',
  img: 'img[alt]', list: 'ul,ol', listitem: 'li', table: 'table', row: 'tr'};
const scope = q.within ? document.querySelector(q.within) : document;
if (!scope) return null;
let all;
if (q.css) all = [...scope.querySelectorAll(q.css)];
else if (q.role) all = [...scope.querySelectorAll(`[role="${q.role}"]` + (IMPLICIT[q.role] ? ',' + IMPLICIT[q.role] : ''))]
  .filter(el => !el.getAttribute('role') || el.getAttribute('role') === q.role);
else if (q.label) all = [...scope.querySelectorAll('input,select,textarea,[role=textbox],[role=combobox],[role=checkbox],[role=switch],[role=slider]')];
else all = [...scope.querySelectorAll('body *')].filter(el => squash(el.innerText).includes(q.text)
  && ![...el.children].some(c => squash(c.innerText).includes(q.text)));
const wanted = q.name ?? q.label;
const hit = all.filter(el => shown(el) && (wanted == null || (q.exact === false ? name(el).includes(wanted) : name(el) === wanted)));
return hit[0] || null;
"""


def _query(css=None, role=None, name=None, label=None, text=None, within=None, exact=True):
    q = {k: v for k, v in (("css", css), ("role", role), ("name", name), ("label", label), ("text", text),
                           ("within", within)) if v is not None}
    if not q.keys() & {"css", "role", "label", "text"}:
        raise ValueError("find by css, role, label or text")
    q["exact"] = exact
    return q


def find(driver, css=None, **how):
    """The element id of the first shown element found so (see FIND), waited for."""
    q = _query(css, **how)
    found = wait_until(lambda: driver.read(FIND, q))
    return found[ELEMENT]


# Two painted frames after the last change, and no animation or transition still running.
SETTLED = """
const done = arguments[0];
requestAnimationFrame(() => requestAnimationFrame(() =>
  done(document.getAnimations().every(a => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity))));
"""


def settled(driver):
    """Until the page has painted with nothing moving (toasts sliding in, menus opening)."""
    wait_until(lambda: driver.execute_async(SETTLED, reads=True))


def shot(driver, name):
    """A screenshot under tests/e2e/out/ once the page has settled."""
    settled(driver)
    os.makedirs(OUT, exist_ok=True)
    return driver.screenshot(os.path.join(OUT, name))


def click(driver, css=None, **how):
    """A real pointer click on the element, once it shows and nothing (a closing
    dialog's overlay) lies over it; an element that went stale is found again."""
    def once():
        element = find(driver, css, **how)
        try:
            driver.click(element)
            return True
        except WebDriverError as e:
            if any(s in str(e) for s in ("not interactable", "intercepted", "stale element", "no such element")):
                return False
            raise
    wait_until(once)


def type_into(driver, css, text, keys=False):
    """The field's value set as typing or pasting would (with `keys`, key by key through WebDriver);
    answers the value the field kept (its own filtering applied), unless typed by `keys`."""
    if keys:
        driver.send_keys(find(driver, css), text)
        return None
    wait_until(lambda: driver.read(SHOWN, css))
    return driver.execute(TYPE, css, text)


class AppCase(unittest.TestCase):
    """One fake back end for the class (reset before each test), a fresh home
    and user environment per test, and the app started there on demand."""
    HOME_PREFIX = "velmora-e2e-"
    # The executable to start (None: the build's); a suite may start a link to it elsewhere.
    APP_BINARY = None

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
        self.driver = start_app(self.env, binary=self.APP_BINARY)
        if wait_for_test_surface:
            wait_until(lambda: self.driver.read("return !!window.__velmoraTest"))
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

    def hook(self, group, name, *args):
        """A function of one group of the page's test surface (window.__velmoraTest[group])."""
        return self.driver.execute_async(PAGE_GROUP_CALL, group, name, list(args))

    def kill_app(self):
        """Ends the app at once (SIGKILL), as a crash or a pulled plug would; the
        driver's session goes with it."""
        pid = app_pid(self.driver)
        os.kill(pid, signal.SIGKILL)
        wait_for_exit(pid)
        try:
            self.driver.quit()
        except Exception:  # the driver's session went with the app
            pass
        self.driver = None

    def quit_app(self):
        """Quits the app through the driver; back once its process has ended."""
        pid = app_pid(self.driver)
        self.driver.quit()
        self.driver = None
        wait_for_exit(pid)

    def store_session(self, token, user_id, api_base, refresh_token="R-1"):
        """A session stored through the host as a sign-in leaves it, the guide tour
        seen, and the page loaded again so that it restores the session."""
        stored = invoke(self.driver, "store_auth_tokens", {"request": {
            "token": token, "refreshToken": refresh_token, "userId": user_id, "apiBaseUrl": api_base}})
        self.assertTrue(stored["ok"], stored)
        self.driver.execute("localStorage.setItem('velmora_app_first_launch', 'true')")
        self.driver.navigate("app://localhost/")
        wait_until(lambda: self.driver.execute("return !!window.__velmoraTest"), timeout=20)

    def report_online(self):
        """The page told the device is online: a namespace with loopback only
        reports it offline, and these runs play one with a network."""
        self.driver.execute("Object.defineProperty(Navigator.prototype, 'onLine', {configurable: true, get: () => true});")

    def resize_window(self, width, height=900):
        """The window set to that size; back once the page has the width (give or take its frame)."""
        self.driver._request("POST", self.driver.s("/window/rect"), {"width": width, "height": height})
        wait_until(lambda: abs(self.js("return window.innerWidth") - width) < 40, timeout=10)

    def open(self, path, ready):
        """Loads an app page afresh; back once `ready` (a CSS selector) shows and the splash is gone."""
        self.driver.navigate(f"app://localhost{path}")
        self.wait_shown(ready)
        wait_until(lambda: self.driver.read("return !document.getElementById('app-splash')"))

    # -- reading the page ------------------------------------------------------
    def js(self, script, *args):
        return self.driver.execute(script, *args)

    def shown(self, css):
        return self.driver.read(SHOWN, css)

    def text(self, css):
        return self.driver.read(TEXT, css)

    def path(self):
        return self.driver.read("return location.pathname")

    def find(self, css=None, **how):
        return find(self.driver, css, **how)

    # -- acting as a user --------------------------------------------------------
    def click(self, css=None, **how):
        click(self.driver, css, **how)

    def type(self, css, text, keys=False):
        return type_into(self.driver, css, text, keys)

    # -- waiting for what the user would see, or for the fake to be asked ------
    def wait_shown(self, css):
        wait_until(lambda: self.shown(css))

    def wait_gone(self, css):
        wait_until(lambda: not self.shown(css))

    def wait_text(self, text, css=None):
        wait_until(lambda: text in (self.text(css) if css else self.driver.read(BODY)))

    def wait_path(self, path):
        wait_until(lambda: self.path() == path)

    def wait_request(self, path, method=None, server="api", after=0):
        """The requests to `path` at the fake beyond the first `after`, once there is one."""
        return wait_until(lambda: [r for r in self.backend.taken(path, server=server)[after:]
                                   if method is None or r["method"] == method])

    def settled(self):
        settled(self.driver)

    def shot(self, name):
        """A screenshot under tests/e2e/out/, once the page has settled."""
        return shot(self.driver, name)


# The name the suites have always used.
BackendAppCase = AppCase


def mark_guides_seen(home):
    """Both guide tours marked seen in the app's preferences, as on a returning user's device."""
    os.makedirs(app_data_dir(home), exist_ok=True)
    with open(os.path.join(app_data_dir(home), "app-preferences.json"), "w") as f:
        json.dump({"hasSeenGuide": True, "hasSeenVideoGuide": True}, f)


class SignedInCase(AppCase):
    """AppCase for a returning user: ACCOUNT is at the fake back end and the
    device has seen both guide tours (so neither opens over the screens)."""
    ACCOUNT = None

    def setUp(self):
        super().setUp()
        self.backend.add_account(**self.ACCOUNT)
        mark_guides_seen(self.home)
