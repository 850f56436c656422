"""Opens the result page of a ten-minute analysis (two passes of 8,950 frames at
30 fps, every body point of every frame: a ~24 MB result document) served by
the fake back end, and prints the time from the in-app navigation to the
charts drawn beside the time the page needs to parse and prepare the same
document without drawing (downloaded beforehand, untimed), pairs alternated,
with the app's memory. The aim is the page <= 2 x that baseline in every pair.

  scripts/isolated env VELMORA_BUILD_DIR=$PWD/build \\
      xvfb-run -a -s "-screen 0 1280x1024x24" /usr/bin/python3 bench/result_page.py [pairs]
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
import benchkit  # noqa: E402
from hostkit import PAGE_CALL, app_pid, start_app, start_fake_backend  # noqa: E402
from test_smoke import user_env  # noqa: E402
from webdriver import wait_until  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
ACCOUNT = {"userId": "u-b", "email": "b@example.com", "username": "bench", "password": "Secret1!"}
DIRECT = urllib.request.build_opener(urllib.request.ProxyHandler({}))
# The general tab drawn: its three leg diagrams and the insight summary.
DRAWN = ("return document.querySelector('[data-testid=result-tabs]')?.dataset.activeTab === 'general'"
         " && document.querySelectorAll('[data-overview] svg').length === 3"
         " && !document.querySelector('[data-testid=tab-pending]')")
# The head tab's charts drawn: every frame-by-frame chart on it has its rows.
HEAD_DRAWN = ("const c = [...document.querySelectorAll('[data-tab-content] [data-chart-type]')];"
              "return document.querySelector('[data-testid=result-tabs]')?.dataset.activeTab === 'head-bobbing'"
              " && c.length > 0 && [...document.querySelectorAll('[data-tab-content] [data-rows]')].every(e => +e.dataset.rows > 0)")


def timed(condition):
    """Runs the page's __benchGo and answers the milliseconds until the condition holds, checked every frame."""
    return ("const done = arguments[0]; const start = performance.now();"
            f"const holds = () => {{ {condition} }};"
            "const tick = () => { if (holds()) done(performance.now() - start); else requestAnimationFrame(tick); };"
            "window.__benchGo(); tick();")


def rss_mib(pid):
    """Resident memory of the app and its web processes."""
    out = subprocess.run(["ps", "-e", "-o", "pid=,ppid=,rss="], capture_output=True, text=True).stdout
    rows = [tuple(int(v) for v in line.split()) for line in out.splitlines() if line.strip()]
    tree, grew = {pid}, True
    while grew:
        grew = False
        for p, pp, _ in rows:
            if pp in tree and p not in tree:
                tree.add(p)
                grew = True
    return sum(r for p, _, r in rows if p in tree) / 1024


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    backend = start_fake_backend()
    home = tempfile.mkdtemp(prefix="velmora-bench-result-")
    driver = None
    try:
        doc_path = os.path.join(home, "long.json")
        subprocess.run(["node", os.path.join(ROOT, "tools", "gen_gait_result.mjs"), doc_path, "--body-points",
                        "--pass-frames=8950"], check=True)
        with open(doc_path) as f:
            result = json.load(f)
        size_mb = os.path.getsize(doc_path) / 1e6
        backend.add_account(**ACCOUNT)
        backend.script("/api/health", (200, json.dumps({"status": "ok"})))
        req = urllib.request.Request(f"http://127.0.0.1:{backend.api_port}/api/login-with-email", method="POST",
                                     data=json.dumps({"email": ACCOUNT["email"], "password": ACCOUNT["password"]}).encode(),
                                     headers={"content-type": "application/json"})
        token = json.loads(DIRECT.open(req, timeout=10).read())["token"]
        req = urllib.request.Request(f"http://127.0.0.1:{backend.api_port}/api/horses", method="POST",
                                     data=json.dumps({"name": "Longa"}).encode(),
                                     headers={"content-type": "application/json", "authorization": f"Bearer {token}"})
        horse = json.loads(DIRECT.open(req, timeout=10).read())
        record = {"horseId": horse["horseId"], "userId": ACCOUNT["userId"], "status": "completed", "gait": "walk",
                  "direction": "right_to_left", "createdAt": "2026-03-04T10:00:00", "jsonFilePath": "r.json"}
        for i in range(runs + 1):
            backend._call("results", {"analysis": {**record, "analysisId": f"a-long-{i}"}, "result": result})

        driver = start_app(user_env(home))
        wait_until(lambda: driver.execute("return !!window.__velmoraTest"))
        driver.execute_async(PAGE_CALL, "loginUser", [ACCOUNT["email"], ACCOUNT["password"]])
        driver.execute("localStorage.setItem('velmora_app_first_launch', 'true')")
        driver.navigate("app://localhost/app/dev/result-bench")
        wait_until(lambda: driver.execute("return !!window.__velmoraResultBench"), timeout=30)
        url = "http://127.0.0.1:10000/results/a-long-0-v0.json"
        head, opened, memory = [], iter(range(1, runs + 1)), [0.0]

        def baseline():
            return driver.execute_async(
                "const [u, r, done] = arguments; window.__velmoraResultBench.prepare(u, r).then(done);",
                url, {**record, "analysisId": "a-long-0"}, timeout=300)

        def page():
            # An in-app navigation, as from the analyses list; each run opens an analysis not yet cached.
            i = next(opened)
            driver.execute("window.__benchGo = () => { const a = document.createElement('a');"
                           f" a.href = '/app/analyses/a-long-{i}'; document.body.append(a); a.click(); }}")
            shown = driver.execute_async(timed(DRAWN), timeout=300)
            driver.execute("window.__benchGo = () => document.querySelector(\"[role=tab][data-tab='head-bobbing']\").click()")
            head.append(driver.execute_async(timed(HEAD_DRAWN), timeout=300))
            memory[0] = rss_mib(app_pid(driver))
            driver.execute("history.back()")
            wait_until(lambda: driver.execute("return !!window.__velmoraResultBench"), timeout=30)
            return shown

        pairs = benchkit.alternate(runs, page, baseline)
        base, shown, tab = (statistics.median(v) for v in ([b for _, b in pairs], [a for a, _ in pairs], head))
        print(f"result document {size_mb:.1f} MB ({result['frameCount']} frames): "
              f"parse and prepare {base:.0f} ms; navigation to charts drawn {shown:.0f} ms; "
              f"head tab charts {tab:.0f} ms; app memory {memory[0]:.0f} MiB")
        benchkit.report("result page ready vs parse and prepare", benchkit.ratios(pairs), 2.0, on_max=True)
    finally:
        if driver:
            driver.quit()
        backend.close()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
