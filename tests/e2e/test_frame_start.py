"""The page's start: the boot splash, its hand-over to the first screen, and
links of later launches opening the shared-analysis viewer in the running window."""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from hostkit import launch_again, start_app, start_fake_backend  # noqa: E402
from test_smoke import OUT, user_env  # noqa: E402
from webdriver import wait_until  # noqa: E402

TOKEN = "0123456789abcdefABCDEF0123456789abcdef0123456789abcdef0123456789"[:64]

# Notes when the splash leaves, measured from the boot script's start mark.
WATCH_SPLASH = """
const splash = document.getElementById('app-splash');
if (!splash) return null;
window.__splashSeen = {
  start: window.__velmoraSplashStart,
  dark: document.documentElement.classList.contains('splash-dark'),
  background: getComputedStyle(splash).backgroundColor,
  role: splash.getAttribute('role'),
  hideAt: null, goneAt: null
};
new MutationObserver(() => {
  const s = window.__splashSeen;
  if (s.hideAt === null && splash.classList.contains('app-splash-hide')) s.hideAt = Date.now() - s.start;
  if (s.goneAt === null && !splash.isConnected) s.goneAt = Date.now() - s.start;
}).observe(document.documentElement, {subtree: true, childList: true, attributes: true});
return window.__splashSeen;
"""


# The splash's word mark has faded in: the last step of the logo's drawing.
LOGO_DRAWN = """
const splash = document.getElementById('app-splash');
const fades = splash ? splash.getAnimations({subtree: true}).filter(a => a.animationName === 'vl-fade-in') : [];
return fades.length > 0 && fades.every(a => a.playState === 'finished');
"""


# Notes every in-page move (the router's history entries) from now on.
RECORD_MOVES = """
window.__moves = [];
for (const name of ['pushState', 'replaceState']) {
  const original = history[name].bind(history);
  history[name] = (state, title, url) => { window.__moves.push(String(url)); return original(state, title, url); };
}
"""


class FrameStart(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="velmora-e2e-frame-")
        self.env = user_env(self.home)
        os.makedirs(OUT, exist_ok=True)

    def tearDown(self):
        shutil.rmtree(self.home, ignore_errors=True)

    def reload_and_watch_splash(self, driver):
        driver.navigate("app://localhost/")
        seen = driver.execute(WATCH_SPLASH)
        self.assertIsNotNone(seen, "the splash was already gone when the page had loaded")
        # Until the logo has drawn itself (it is blank during its lead-in), which is inside the minimum time.
        wait_until(lambda: driver.read(LOGO_DRAWN))
        return seen

    def test_the_splash_shows_then_leaves_once_the_first_screen_claims_it(self):
        # A first start claims the splash at once only when the service answers.
        backend = start_fake_backend()
        self.addCleanup(backend.close)
        driver = start_app(self.env)
        try:
            seen = self.reload_and_watch_splash(driver)
            driver.screenshot(os.path.join(OUT, "splash.png"))
            self.assertEqual(seen["background"], "rgb(255, 255, 255)")
            self.assertEqual(seen["role"], "status")
            seen = wait_until(lambda: (s := driver.execute("return window.__splashSeen")) and s["goneAt"] and s,
                              timeout=10)
            # Never before the minimum of 1,610 ms, then a 300 ms fade; well before the 12 s watchdog.
            self.assertGreaterEqual(seen["hideAt"], 1610)
            self.assertGreaterEqual(seen["goneAt"] - seen["hideAt"], 290)
            self.assertLess(seen["goneAt"], 8000)
            text = driver.execute("return document.body.innerText")
            self.assertIn("Velmora", text)
            self.assertIsNone(driver.execute("return document.getElementById('app-splash')"))
            driver.screenshot(os.path.join(OUT, "first-screen.png"))

            # A stored dark theme paints the splash dark from its first frame.
            driver.execute("localStorage.setItem('mode-watcher-mode', 'dark')")
            seen = self.reload_and_watch_splash(driver)
            driver.screenshot(os.path.join(OUT, "splash-dark.png"))
            self.assertTrue(seen["dark"])
            self.assertEqual(seen["background"], "rgb(9, 9, 11)")
        finally:
            driver.quit()

    def test_links_open_the_shared_analysis_viewer_in_the_running_window(self):
        start_link = f"velmora://shared-analysis?token={TOKEN.lower()}"
        driver = start_app(self.env, start_link)
        try:
            # The link the app was started with is routed once the page is up, to the viewer itself:
            # with no back end to ask, it tells that the link is unavailable.
            wait_until(lambda: driver.url().endswith(f"/shared-analysis?token={TOKEN.lower()}"), timeout=15)
            wait_until(lambda: driver.execute("return !!document.querySelector('[data-slot=\"shared-unavailable\"]')"),
                       timeout=20)
            viewer = driver.execute("return document.querySelector('[data-slot=\"shared-analysis\"]').innerText")
            self.assertIn("Shared analysis", viewer)
            self.assertIn("This link is unavailable, revoked or expired.", viewer)
            self.assertEqual(driver.execute("return document.title"), "Shared analysis | Velmora")
            driver.screenshot(os.path.join(OUT, "shared-link-started.png"))

            rc, _, windows, err = launch_again(self.env, f"velmora://shared-analysis?token={TOKEN}")
            self.assertEqual(rc, 0, err)
            self.assertEqual(windows, 1)
            wait_until(lambda: driver.url().endswith(f"/shared-analysis?token={TOKEN}"), timeout=15)

            # Links that are not ours open nothing: the window stays where it is. Links are
            # handled in the order they come, so once a good link sent after them has
            # landed, every move the page made since is that one's.
            driver.execute(RECORD_MOVES)
            for link in (f"velmora://shared-analysis?token={TOKEN[:63]}", f"velmora://transfer-horse?token={TOKEN}"):
                rc, _, _, err = launch_again(self.env, link)
                self.assertEqual(rc, 0, err)
            rc, _, _, err = launch_again(self.env, start_link)
            self.assertEqual(rc, 0, err)
            wait_until(lambda: driver.url().endswith(f"/shared-analysis?token={TOKEN.lower()}"))
            moves = driver.read("return window.__moves")
            self.assertTrue(moves and all(m.endswith(f"/shared-analysis?token={TOKEN.lower()}") for m in moves), moves)
        finally:
            driver.quit()


if __name__ == "__main__":
    unittest.main(verbosity=2)
