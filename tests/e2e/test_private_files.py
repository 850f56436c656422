"""Every file and folder the app makes is its user's alone: the offline
database with its -wal and -shm files, the caches, the web view's data and
what the page writes, whatever the umask of the session that started it."""
import os
import stat
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from hostkit import APP_ID, BackendAppCase  # noqa: E402
from webdriver import wait_until  # noqa: E402


class PrivateFiles(BackendAppCase):
    HOME_PREFIX = "velmora-e2e-private-"

    def test_what_the_app_makes_is_private(self):
        old = os.umask(0o022)  # the app is started with the usual wide umask
        try:
            self.start(wait_for_test_surface=True)
        finally:
            os.umask(old)
        got = self.driver.execute_async("""
const done = arguments[0];
const ipc = window.__VELMORA_IPC__;
const db = 'sqlite:offline.db';
(async () => {
  await ipc.invoke('plugin:sql|load', {db});
  await ipc.invoke('plugin:sql|execute', {db, query: 'CREATE TABLE IF NOT EXISTS t (x INTEGER)', values: []});
  await ipc.invoke('offline_db_transaction', {dbPath: db, statements: [{query: 'INSERT INTO t VALUES (1)', values: []}]});
  await ipc.invoke('plugin:fs|mkdir', {path: 'page-folder/inner', options: {baseDir: 'AppCache', recursive: true}});
  await ipc.invoke('plugin:fs|write_text_file', {path: 'page-note.txt', data: 'n', options: {baseDir: 'AppData'}});
  done('ok');
})().catch(e => done(String(e)));
""")
        self.assertEqual(got, "ok")
        config = os.path.join(self.home, "config", APP_ID)
        wait_until(lambda: os.path.exists(os.path.join(config, "offline.db-wal")))
        made = []
        for top in ("data", "config", "cache", "state"):
            root = os.path.join(self.home, top, APP_ID)
            for folder, dirs, files in os.walk(root):
                made += [os.path.join(folder, n) for n in [""] + dirs + files]
        self.assertIn(os.path.join(config, "offline.db-shm"), made)
        self.assertIn(os.path.join(self.home, "cache", APP_ID, "page-folder", "inner", ""), made)
        wide = [f"{oct(stat.S_IMODE(os.lstat(p).st_mode))} {p}" for p in made
                if not os.path.islink(p) and os.lstat(p).st_mode & 0o077]
        self.assertEqual(wide, [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
