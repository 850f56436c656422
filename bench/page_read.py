"""Reads a 200 MiB file into the running app's page both ways and prints the
throughput: the fs plugin's whole-file answer, and the page's readFile, which
takes a file of that size in ranges of the asset scheme.

  VELMORA_BUILD_DIR=$PWD/build xvfb-run -a -s "-screen 0 1280x1024x24" \\
      /usr/bin/python3 bench/page_read.py [MiB]
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from hostkit import app_data_dir, start_app  # noqa: E402
from pagekit import bundle_page_module  # noqa: E402
from test_page_read import generated_file  # noqa: E402
from test_smoke import user_env  # noqa: E402

TIMED = """
const [how, path, done] = arguments;
const read = how === 'whole'
  ? () => window.__VELMORA_IPC__.invoke('plugin:fs|read_file', {path}).then(b => new Uint8Array(b))
  : () => window.__velmoraModule.readFile(path);
const started = performance.now();
read().then(bytes => done({ok: true, bytes: bytes.length, ms: performance.now() - started}),
            e => done({ok: false, error: String(e)}));
"""


def main():
    mib = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    home = tempfile.mkdtemp(prefix="velmora-bench-read-")
    driver = None
    try:
        module = bundle_page_module("host/fs.ts")
        path = os.path.join(app_data_dir(home), "video-cache", "bench.mp4")
        generated_file(path, mib << 20)
        driver = start_app(user_env(home))
        driver.execute(module)
        for how in ("whole", "pieces"):
            r = driver.execute_async(TIMED, how, path, timeout=600)
            if not r.get("ok") or r["bytes"] != mib << 20:
                raise SystemExit(f"{how}: {r}")
            print(f"{how:>6}: {mib} MiB in {r['ms'] / 1000:.2f} s = {(mib << 20) / 1e6 / (r['ms'] / 1000):.0f} MB/s")
    finally:
        if driver:
            driver.quit()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
