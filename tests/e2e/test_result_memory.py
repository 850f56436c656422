"""Result pages give their memory back: twenty different analyses, each with its
video, pose overlay and body-point result document from the fake back end, are
opened one after another from the analyses list by in-app navigation (the
document stays, as a user's session does) and left again; the resident memory
of the app and every process it started (WebKit's web and network processes)
after the last one is within 64 MiB of that after the first."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from hostkit import BackendAppCase  # noqa: E402
import test_result_page as result_page  # its helpers, not its cases
from test_result_page import ANNA, generated_result, make_clip, overlay  # noqa: E402
from webdriver import descendants, wait_until  # noqa: E402

PAGES = 20
LIMIT_MIB = 64
LOADED = ("const v = document.querySelector('[data-testid=result-video] video');"
          "return !!v && v.readyState >= 2"
           " && !!document.querySelector('[data-testid=result-video] canvas[data-pose-overlay]')"
           " && document.querySelector('[data-testid=result-tabs]')?.dataset.activeTab === 'general'"
           " && !document.querySelector('[data-testid=tab-pending]')")
LEFT = ("return !document.querySelector('[data-slot=analysis-result-page]') && !document.querySelector('video')"
        " && !!document.querySelector('[data-slot=analyses-page]')")


STATE = ("const v = document.querySelector('[data-testid=result-video] video');"
         "return {path: location.pathname, page: !!document.querySelector('[data-slot=analysis-result-page]'),"
         " video: !!v, ready: v?.readyState, time: v?.currentTime, src: v?.currentSrc,"
         " overlay: !!document.querySelector('[data-testid=result-video] canvas[data-pose-overlay]'),"
         " tab: document.querySelector('[data-testid=result-tabs]')?.dataset.activeTab,"
         " pending: !!document.querySelector('[data-testid=tab-pending]')}")


def resident_mib(driver):
    """RSS of everything the web driver started (the app and its web processes), in all and by program."""
    parts = {}
    for pid in descendants(driver.proc.pid):
        try:
            name = os.path.basename(os.readlink(f"/proc/{pid}/exe"))
            with open(f"/proc/{pid}/smaps_rollup") as f:
                kib = next(int(line.split()[1]) for line in f if line.startswith("Rss:"))
        except (OSError, StopIteration):
            continue
        parts[name] = parts.get(name, 0) + kib / 1024
    return sum(parts.values()), parts


class ResultMemory(BackendAppCase):
    HOME_PREFIX = "velmora-e2e-result-memory-"

    # Not met yet: each page leaves about 15 MiB in WebKit's web process (767 ->
    # 1,097 MiB over 20 pages, the app's own process +25 MiB). The page releases
    # its <video> (src removed, load()) and overlay canvas when it goes, the
    # web process's thread count stays flat (no media pipeline is left running),
    # and without the video the growth levels off (the result documents are
    # collected); with the video alone about 10 MiB a page still stays.
    @unittest.expectedFailure
    def test_twenty_result_pages_in_a_row_give_their_memory_back(self):
        self.backend.add_account(**ANNA)
        self.backend.script("/api/health", (200, json.dumps({"status": "ok"})))
        self.start_signed_in(ANNA["email"], ANNA["password"])
        result, video, clean = (generated_result(), os.path.join(self.home, "rendered.mp4"),
                                os.path.join(self.home, "clean.mp4"))
        make_clip(video, "red")
        make_clip(clean, "green")
        token = result_page.ResultPage.api(self, "POST", "/login-with-email",
                               {"email": ANNA["email"], "password": ANNA["password"]})["token"]
        horse_id = result_page.ResultPage.api(self, "POST", "/horses", {"name": "Nova"}, token)["horseId"]
        for i in range(PAGES):
            record = {"analysisId": f"a-{i}", "horseId": horse_id, "userId": ANNA["userId"], "status": "completed",
                      "gait": "walk", "direction": "right_to_left", "createdAt": f"2026-03-{i + 1:02d}T10:00:00",
                      "jsonFilePath": f"results/a-{i}.json", "fps": 30}
            self.backend._call("results", {"analysis": record, "result": result, "overlay": overlay(),
                                           "videoPath": video, "cleanVideoPath": clean})
        self.open("/app/analyses", "[data-slot=analyses-page]")
        d = self.driver
        seen = []
        for i in range(PAGES):
            # As from a link of the list: the page's router, the same document.
            d.execute("const a = document.createElement('a'); a.href = arguments[0]; document.body.append(a);"
                      " a.click(); a.remove();", f"/app/analyses/a-{i}")
            try:
                wait_until(lambda: d.execute(LOADED), timeout=60)
            except AssertionError as e:
                raise AssertionError(f"result page {i + 1}: {d.execute(STATE)}") from e
            # Playing, so the page has decoded frames to give back.
            d.execute("document.querySelector('[data-testid=result-video] video').play()")
            wait_until(lambda: d.execute("return document.querySelector('[data-testid=result-video] video')"
                                         ".currentTime > 0.2"), timeout=60)
            d.execute("history.back()")
            wait_until(lambda: d.execute(LEFT), timeout=30)
            total, parts = resident_mib(d)
            seen.append(total)
            print(f"after result page {i + 1}: {total:.0f} MiB ({', '.join(f'{k} {v:.0f}' for k, v in parts.items())})",
                  file=sys.stderr, flush=True)
        self.assertLessEqual(seen[-1] - seen[0], LIMIT_MIB,
                             f"memory after each result page (MiB): {[round(m) for m in seen]}")


if __name__ == "__main__":
    unittest.main()
