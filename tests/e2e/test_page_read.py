"""End-to-end: the page's readFile (web/src/lib/host/fs.ts) in the running app.
A large file comes in ranges of the asset scheme and must equal, byte for byte,
both the file on disk and the fs plugin's whole-file answer; a large file the
asset scheme does not serve is still read, whole."""
import hashlib
import os
import shutil
import tempfile
import unittest

from hostkit import app_data_dir, start_app
from pagekit import bundle_page_module
from test_smoke import user_env

READ = """
const [path, done] = arguments;
const fs = window.__velmoraModule;
const realFetch = window.fetch;
const asked = [];
window.fetch = (url, init) => realFetch(url, init).then(r => {
  if (String(url).startsWith('asset:')) asked.push(r.status);
  return r;
});
(async () => {
  const pieced = await fs.readFile(path);
  const whole = new Uint8Array(await window.__VELMORA_IPC__.invoke('plugin:fs|read_file', {path}));
  let same = pieced.length === whole.length;
  for (let i = 0; same && i < whole.length; i++) same = pieced[i] === whole[i];
  const digest = Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', pieced)),
                            b => b.toString(16).padStart(2, '0')).join('');
  return {ok: true, size: pieced.length, same, digest, asked};
})().then(done, e => done({ok: false, error: String((e && e.message) || e), asked}))
  .finally(() => { window.fetch = realFetch; });
"""

PIECE = 8 << 20


def generated_file(path, size):
    """Bytes that differ from one offset to the next, so a piece out of place shows."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    block = hashlib.sha256(b"velmora").digest() * (1 << 15)  # 1 MiB
    digest = hashlib.sha256()
    with open(path, "wb") as f:
        n = 0
        while n < size:
            chunk = hashlib.sha256(n.to_bytes(8, "little")).digest() + block
            chunk = chunk[:min(len(chunk), size - n)]
            f.write(chunk)
            digest.update(chunk)
            n += len(chunk)
    return digest.hexdigest()


class PageRead(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="velmora-e2e-read-")
        cls.module = bundle_page_module("host/fs.ts")
        cls.driver = start_app(user_env(cls.home))
        cls.driver.execute(cls.module)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.home, ignore_errors=True)

    def read(self, path):
        r = self.driver.execute_async(READ, path, timeout=120)
        self.assertTrue(r["ok"], r)
        return r

    def test_a_large_app_file_comes_in_ranges_equal_to_the_whole_answer(self):
        size = 50 * 1000 * 1000 + 123  # six full pieces and a short one
        path = os.path.join(app_data_dir(self.home), "video-cache", "big.mp4")
        digest = generated_file(path, size)
        r = self.read(path)
        self.assertEqual((r["size"], r["same"], r["digest"]), (size, True, digest))
        self.assertEqual(r["asked"], [206] * ((size + PIECE - 1) // PIECE))

    def test_a_file_of_one_piece_is_read_whole(self):
        path = os.path.join(app_data_dir(self.home), "video-cache", "small.mp4")
        digest = generated_file(path, PIECE)
        r = self.read(path)
        self.assertEqual((r["size"], r["same"], r["digest"], r["asked"]), (PIECE, True, digest, []))

    def test_a_large_file_outside_the_asset_scope_is_read_whole(self):
        # The fs scope admits the app's cache folder; the asset scheme serves only
        # the app's data folder and what the user picked.
        path = os.path.join(self.home, "cache", "com.ostrand.velmora", "export.bin")
        digest = generated_file(path, PIECE + 1)
        r = self.read(path)
        self.assertEqual((r["size"], r["same"], r["digest"]), (PIECE + 1, True, digest))
        self.assertTrue(r["asked"] and all(s == 403 for s in r["asked"]), r["asked"])


if __name__ == "__main__":
    unittest.main()
