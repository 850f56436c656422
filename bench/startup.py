"""Start-up of the app for a first-time user, side by side with a bare WebKitGTK
program (bench/bare_webkit.c) that shows the same splash (web/src/app.html
without the page's modules). Both are launched the same way, by WebKitWebDriver,
in fresh homes, alternating, against the fake back end (nothing saved, so the
app shows its sign-in page). Run by hand, in the tests' network namespace (with
loopback alone WebKit reports no network, and the app would be measured with
its offline banner):

  scripts/isolated env VELMORA_BUILD_DIR=$PWD/build \\
      xvfb-run -a -s "-screen 0 1280x1024x24" /usr/bin/python3 bench/startup.py [pairs]

A third program, the same bare WebKitGTK program showing a static copy of the
app's built sign-in page (its document and styles as the app shows them, no
scripts), is the baseline for memory (apples to apples); the bare splash stays
the baseline for first paint. Each pair runs the app and the two bare programs,
alternating who goes first.

Prints per program the median of: launch to the splash's first frame, and the
resident (RSS) and proportional (PSS) memory of the program with all its web
processes 6 s after launch (BENCH_PARTS=1 also prints it per process); for the app also first paint to its sign-in page
(in the document, under the splash) and to the splash gone (which stays at
least 1,610 ms after its start mark, then fades in 300 ms).
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
import benchkit  # noqa: E402
from hostkit import start_fake_backend  # noqa: E402
from test_smoke import BUILD, user_env  # noqa: E402
from webdriver import Driver, descendants  # noqa: E402

SETTLED_S = 6.0
# The splash's CSS animations get their start time on the first frame that
# shows the splash: the first paint of both pages (the first contentful paint
# would wait for the logo's lead-in, or in the bare page for the 8 s notice).
FIRST_PAINT = """
const splash = document.getElementById('app-splash');
if (!splash) return null;
const starts = document.getAnimations()
  .filter(a => a.effect && a.effect.target && splash.contains(a.effect.target) && a.startTime !== null)
  .map(a => Number(a.startTime));
return starts.length ? performance.timeOrigin + Math.min(...starts) : null;
"""


class TimedDriver(Driver):
    """A driver that notes when it asked for the session, i.e. launched the program."""
    launched = None

    def _request(self, method, path, body=None, timeout=60):
        if method == "POST" and path == "/session":
            self.launched = time.time()
        return super()._request(method, path, body, timeout)


def build_bare(workdir):
    out = os.path.join(workdir, "bare_webkit")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "webkit2gtk-4.1"], check=True,
                           capture_output=True, text=True).stdout.split()
    subprocess.run(["cc", "-O2", os.path.join(ROOT, "bench", "bare_webkit.c"), *flags, "-o", out], check=True)
    return out


def splash_page(workdir):
    with open(os.path.join(ROOT, "web", "src", "app.html")) as f:
        html = f.read()
    for placeholder, value in (("%sveltekit.head%", ""), ("%sveltekit.body%", ""), ("%sveltekit.assets%", ".")):
        html = html.replace(placeholder, value)
    path = os.path.join(workdir, "splash.html")
    with open(path, "w") as f:
        f.write(html)
    return "file://" + path


# The app's sign-in page as shown, with its styles inlined and its scripts dropped.
SNAPSHOT = """
const css = [...document.styleSheets].map(s => { try { return [...s.cssRules].map(r => r.cssText).join('\\n'); }
  catch { return ''; } }).join('\\n');
const doc = document.documentElement.cloneNode(true);
doc.querySelectorAll('script, link[rel=stylesheet], link[rel=modulepreload], style').forEach(e => e.remove());
const style = document.createElement('style');
style.textContent = css;
doc.querySelector('head').append(style);
return '<!doctype html>' + doc.outerHTML;
"""
SIGN_IN = "return !!document.querySelector('[data-slot=\"sign-in\"]')"


def sign_in_copy(workdir, binary):
    """One run of the app, not measured: its sign-in page once the splash is gone, as a file."""
    home = tempfile.mkdtemp(prefix="velmora-bench-start-")
    driver = None
    try:
        driver = TimedDriver(binary, ["--automation"], env=user_env(home))
        if poll(driver, SIGN_IN, time.time() + 30)[0] is None or \
                poll(driver, "return !document.getElementById('app-splash')", time.time() + 30)[0] is None:
            raise SystemExit("the app never showed its sign-in page within 30 s")
        path = os.path.join(workdir, "sign-in.html")
        with open(path, "w") as f:
            f.write(driver.execute(SNAPSHOT))
        return "file://" + path
    finally:
        if driver:
            driver.quit()
        shutil.rmtree(home, ignore_errors=True)


def memory_kib(driver):
    """RSS and PSS of everything the driver launched (the program and its web processes)."""
    rss = pss = 0
    parts = {}
    for pid in descendants(driver.proc.pid):
        try:
            name = os.path.basename(os.readlink(f"/proc/{pid}/exe"))
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Rss:"):
                        kib = int(line.split()[1])
                        rss += kib
                        parts[name] = parts.get(name, 0) + kib
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            continue
    if os.environ.get("BENCH_PARTS"):
        print(f"  RSS by process (KiB): {parts}", file=sys.stderr)
    return rss, pss


def poll(driver, script, deadline, step=0.01):
    while time.time() < deadline:
        try:
            value = driver.execute(script)
        except Exception:  # the page is still loading
            value = None
        if value:
            return value, time.time()
        time.sleep(step)
    return None, None


def measure(binary, args, app, splash=True):
    home = tempfile.mkdtemp(prefix="velmora-bench-start-")
    driver = None
    try:
        driver = TimedDriver(binary, args, env=user_env(home))
        launched = driver.launched
        if not splash:  # the sign-in copy: memory only
            if poll(driver, SIGN_IN, launched + 30)[0] is None:
                raise SystemExit(f"{binary}: the sign-in copy never showed within 30 s")
            time.sleep(max(0.0, launched + SETTLED_S - time.time()))
            row = {}
            row["rss_kib"], row["pss_kib"] = memory_kib(driver)
            return row
        paint, _ = poll(driver, FIRST_PAINT, launched + 30)
        if paint is None:
            raise SystemExit(f"{binary}: the splash never painted within 30 s")
        row = {"paint_ms": paint - launched * 1000}
        if app:
            _, at = poll(driver, "return !!document.querySelector('[data-slot=\"sign-in\"]')", launched + 30, 0.005)
            row["sign_in_ms"] = at * 1000 - paint
            _, gone = poll(driver, "return !document.getElementById('app-splash')", launched + 30, 0.005)
            row["splash_gone_ms"] = gone * 1000 - paint
            if driver.execute("return navigator.onLine") is False:
                raise SystemExit("the web view reports no network: run the bench through scripts/isolated")
        time.sleep(max(0.0, launched + SETTLED_S - time.time()))
        row["rss_kib"], row["pss_kib"] = memory_kib(driver)
        return row
    finally:
        if driver:
            driver.quit()
        shutil.rmtree(home, ignore_errors=True)


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    work = tempfile.mkdtemp(prefix="velmora-bench-bare-")
    backend = start_fake_backend()
    try:
        bare = build_bare(work)
        url = splash_page(work)
        app_binary = os.path.join(BUILD, "velmora")
        copy = sign_in_copy(work, app_binary)
        turn = [0]

        def bares():
            # The two bare programs, in turn first.
            sides = [("bare", lambda: measure(bare, ["--automation", url], False)),
                     ("bare_sign_in", lambda: measure(bare, ["--automation", copy], False, splash=False))]
            turn[0] += 1
            return dict((name, run()) for name, run in (sides if turn[0] % 2 else sides[::-1]))

        pairs = benchkit.alternate(rounds, lambda: measure(app_binary, ["--automation"], True), bares)
        rows = {"app": [a for a, _ in pairs], "bare": [b["bare"] for _, b in pairs],
                "bare_sign_in": [b["bare_sign_in"] for _, b in pairs]}
        med = {name: {k: statistics.median(row[k] for row in rs) for k in rs[0]} for name, rs in rows.items()}
        for name, m in med.items():
            print(f"{name:>12}: " + ", ".join(f"{k} {v:.0f}" for k, v in m.items()))
        print(f"sign-in page {med['app']['sign_in_ms']:.0f} ms after first paint (goal <= 1500), "
              f"splash gone after {med['app']['splash_gone_ms']:.0f} ms")
        benchkit.report("first paint vs bare splash", [a["paint_ms"] / b["bare"]["paint_ms"] for a, b in pairs], 1.05)
        benchkit.report("RSS at sign-in vs bare sign-in copy",
                        [a["rss_kib"] / b["bare_sign_in"]["rss_kib"] for a, b in pairs], 1.05)
        benchkit.report("PSS at sign-in vs bare sign-in copy",
                        [a["pss_kib"] / b["bare_sign_in"]["pss_kib"] for a, b in pairs], 1.05)
        benchkit.report("RSS at sign-in vs bare splash", [a["rss_kib"] / b["bare"]["rss_kib"] for a, b in pairs], 1.10)
    finally:
        backend.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
