"""Helpers for the host-feature end-to-end tests: finding the app's process and
windows, deep links, second launches and tokens. Starting the app, calling it
and the fake back end live in the kit (kit.py); their old names stay here."""
import base64
import json
import os
import subprocess
import tempfile
import time

from kit import (APP, APP_ID, app_pid, FAKE_BACKEND_MAIN, INVOKE, OUT, PAGE_CALL, AppCase, BackendAppCase,  # noqa: F401
                 Driver, FakeBackend, WebDriverError, app_data_dir, app_local_data_dir, free_port, invoke,
                 loopback_port_is_free, start_app, start_fake_backend, user_env, wait_for_exit, wait_until)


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
