"""Draws a long series (36,000 points: ten minutes at 60 fps) in the running
app's chart kit and prints the time to the first paint and to a hover tooltip,
beside a bare canvas that draws the same points in the same page, pairs
alternated. The aim is chart paint <= 1.5 x the canvas.

  scripts/isolated env VELMORA_BUILD_DIR=$PWD/build \\
      xvfb-run -a -s "-screen 0 1280x1024x24" /usr/bin/python3 bench/chart_series.py [points] [pairs]
"""
import json
import os
import shutil
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
import benchkit  # noqa: E402
from hostkit import PAGE_CALL, start_app, start_fake_backend  # noqa: E402
from test_smoke import user_env  # noqa: E402
from webdriver import wait_until  # noqa: E402

CALL = "const [what, n, done] = arguments; window.__velmoraChartBench[what](n).then(done);"


def main():
    points = int(sys.argv[1]) if len(sys.argv) > 1 else 36_000
    backend = start_fake_backend()
    home = tempfile.mkdtemp(prefix="velmora-bench-chart-")
    driver = None
    try:
        backend.add_account(userId="u-b", email="b@example.com", username="bench", password="Secret1!")
        backend.script("/api/health", (200, json.dumps({"status": "ok"})))
        driver = start_app(user_env(home))
        wait_until(lambda: driver.execute("return !!window.__velmoraTest"))
        driver.execute_async(PAGE_CALL, "loginUser", ["b@example.com", "Secret1!"])
        driver.execute("localStorage.setItem('velmora_app_first_launch', 'true')")
        driver.navigate("app://localhost/app/dev/charts?points=2")
        wait_until(lambda: driver.execute("return !!window.__velmoraChartBench"), timeout=20)
        pairs = benchkit.alternate(int(sys.argv[2]) if len(sys.argv) > 2 else 5,
                                   lambda: driver.execute_async(CALL, "draw", points, timeout=120),
                                   lambda: driver.execute_async(CALL, "canvas", points, timeout=120))
        driver.execute_async(CALL, "draw", points, timeout=120)
        hover = statistics.median(driver.execute_async(CALL, "hover", 0) for _ in range(10))
        chart, canvas = statistics.median(a for a, _ in pairs), statistics.median(b for _, b in pairs)
        print(f"{points} points: chart first paint {chart:.1f} ms, bare canvas {canvas:.1f} ms, "
              f"hover tooltip {hover:.1f} ms")
        benchkit.report(f"chart of {points} points first paint vs bare canvas", benchkit.ratios(pairs), 1.5)
    finally:
        if driver:
            driver.quit()
        backend.close()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
