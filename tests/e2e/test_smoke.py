"""End-to-end: the real executable under Xvfb, driven through WebKitWebDriver."""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from kit import APP, BUILD, INVOKE, OUT, Driver, user_env, wait_until  # noqa: E402,F401 (the others import them from here)


class Smoke(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="velmora-e2e-")
        cls.env = user_env(cls.home)
        os.makedirs(OUT, exist_ok=True)
        cls.driver = Driver(APP, ["--automation"], env=cls.env)
        wait_until(lambda: cls.driver.execute("return document.readyState === 'complete' && !!window.__VELMORA_IPC__"))

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.home, ignore_errors=True)

    def invoke(self, cmd, args=None):
        return self.driver.execute_async(INVOKE, cmd, args or {})

    def test_page_loads_from_the_app_origin_in_window_main(self):
        self.assertTrue(self.driver.url().startswith("app://localhost/"))
        rect = self.driver.window_rect()
        self.assertEqual((rect["width"], rect["height"]), (1024, 768))
        self.assertEqual(self.driver.title(), "Velmora")
        text = wait_until(lambda: self.driver.execute("return document.body.innerText"))
        self.assertIn("Velmora", text)
        self.assertNotIn("Not Found", text)
        self.driver.screenshot(os.path.join(OUT, "smoke.png"))

    def test_window_main_cannot_shrink_below_its_minimum(self):
        before = self.driver.window_rect()
        try:
            self.driver._request("POST", self.driver.s("/window/rect"), {"width": 100, "height": 100})
            rect = wait_until(lambda: self.driver.window_rect())
            self.assertGreaterEqual(rect["width"], 320)
            self.assertGreaterEqual(rect["height"], 400)
        finally:
            self.driver._request("POST", self.driver.s("/window/rect"),
                                 {"width": before["width"], "height": before["height"]})

    def test_unknown_and_ungranted_commands_are_refused_with_their_names(self):
        # The test build grants every "e2e_" name, so this one reaches the handlers and none takes it.
        self.assertEqual(self.invoke("e2e_no_such_command"),
                         {"ok": False, "error": "Command e2e_no_such_command not found"})
        self.assertEqual(self.invoke("no_such_command_here"),
                         {"ok": False, "error": "Command no_such_command_here not allowed by ACL"})
        # A mobile-only command is in the table but not granted: refused before its stub runs.
        self.assertEqual(self.invoke("system_share_text", {"text": "hi"}),
                         {"ok": False, "error": "Command system_share_text not allowed by ACL"})

    def test_answer_from_worker_thread_reaches_the_page(self):
        r = self.invoke("e2e_worker_echo", {"value": {"a": [1, "ü</script>"]}})
        self.assertEqual(r, {"ok": True, "value": {"echo": {"a": [1, "ü</script>"]}, "fromMainThread": False}})

    def test_channel_messages_arrive_in_order(self):
        r = self.driver.execute_async("""
const done = arguments[0];
const got = [];
const ipc = window.__VELMORA_IPC__;
const id = ipc.transformCallback(m => got.push(m.current), false);
ipc.invoke('e2e_stream', {onProgress: {__velmoraChannel: id}, count: 10}).then(
  n => setTimeout(() => done({n, got}), 200), e => done({error: String(e)}));
""")
        self.assertEqual(r, {"n": 10, "got": list(range(1, 11))})

    def test_event_reaches_a_page_listener(self):
        r = self.driver.execute_async("""
const done = arguments[0];
const ipc = window.__VELMORA_IPC__;
const id = ipc.transformCallback(e => done(e.payload), true);
ipc.addListener('e2e-ping', id);
ipc.invoke('plugin:event|listen', {event: 'e2e-ping', target: {kind: 'Any'}, handler: id})
  .then(() => ipc.invoke('e2e_emit', {event: 'e2e-ping', payload: {n: 42}}))
  .catch(e => done({error: String(e)}));
""")
        self.assertEqual(r, {"n": 42})

    def test_asset_scheme_serves_ranges_of_local_files(self):
        r = self.invoke("e2e_app_data_dir")
        self.assertTrue(r["ok"], r)
        folder = r["value"]
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "clip.bin")
        with open(path, "wb") as f:
            f.write(bytes(range(256)) * 4)
        got = self.driver.execute_async("""
const [path, done] = arguments;
fetch(window.__VELMORA_IPC__.convertFileSrc(path), {headers: {Range: 'bytes=10-19'}})
  .then(async r => done({status: r.status, range: r.headers.get('Content-Range'),
                        bytes: Array.from(new Uint8Array(await r.arrayBuffer()))}))
  .catch(e => done({error: String(e)}));
""", path)
        self.assertEqual(got, {"status": 206, "range": "bytes 10-19/1024", "bytes": list(range(10, 20))})

    def test_fifty_megabytes_round_trip_through_the_file_plugin_as_raw_bytes(self):
        r = self.driver.execute_async("""
const done = arguments[0];
const ipc = window.__VELMORA_IPC__;
const size = 50 * 1024 * 1024;
const data = new Uint8Array(size);
for (let i = 0; i < size; i++) data[i] = (i * 31 + (i >> 12)) & 255;
const opts = {baseDir: 'AppData'};
(async () => {
  await ipc.invoke('plugin:fs|mkdir', {path: '', options: {baseDir: 'AppData', recursive: true}}).catch(() => {});
  await ipc.invoke('plugin:fs|write_file', data, {args: {path: 'big.bin', options: opts}});
  const back = new Uint8Array(await ipc.invoke('plugin:fs|read_file', {path: 'big.bin', options: opts}));
  let same = back.length === size;
  for (let i = 0; same && i < size; i += 4093) same = back[i] === data[i];
  same = same && back[size - 1] === data[size - 1];
  const denied = await ipc.invoke('plugin:fs|read_file', {path: '/etc/passwd'}).then(() => 'read', e => e);
  done({same, length: back.length, denied});
})().catch(e => done({error: String(e)}));
""", timeout=120)
        self.assertEqual(r.get("length"), 50 * 1024 * 1024, r)
        self.assertTrue(r["same"])
        self.assertTrue(str(r["denied"]).startswith("forbidden path: "), r["denied"])

    def test_page_storage_works_on_the_app_origin(self):
        r = self.driver.execute("""
localStorage.setItem('velmora-e2e', 'kept');
sessionStorage.setItem('s', '1');
return {ls: localStorage.getItem('velmora-e2e'), ss: sessionStorage.getItem('s'),
        uuid: crypto.randomUUID().length, secure: window.isSecureContext};
""")
        self.assertEqual(r, {"ls": "kept", "ss": "1", "uuid": 36, "secure": True})


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=2).result
    failed = len(result.failures) + len(result.errors)
    print(f"e2e: {result.testsRun - failed} passed, {failed} failed")
    sys.exit(1 if failed else 0)
