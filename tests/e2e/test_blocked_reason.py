"""The blocked-reason button in the real app: a click while blocked shows the
reason above the button, focuses the field it points at and scrolls it into
view with the error flash; once nothing blocks it the click goes through. And
the analysis funnel's wiring: a flow left open by the last visit reaches the
fake back end when the signed-in frame starts."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from hostkit import BackendAppCase  # noqa: E402
from webdriver import wait_until  # noqa: E402

ANNA = {"userId": "u-anna", "email": "anna@example.com", "username": "anna", "password": "Secret1!",
        "firstName": "Anna"}
RECT = """const r = document.querySelector(arguments[0]).getBoundingClientRect();
return [r.top, r.bottom, innerHeight];"""
FUNNEL = "/api/telemetry/analysis-funnel"


class BlockedReason(BackendAppCase):
    HOME_PREFIX = "velmora-e2e-blocked-"

    def signed_in(self):
        self.backend.add_account(**ANNA)
        self.backend.script("/api/health", (200, json.dumps({"status": "ok"})))
        self.start_signed_in(ANNA["email"], ANNA["password"])

    def test_a_blocked_click_explains_and_points_at_the_field(self):
        self.signed_in()
        self.open("/app/dev/blocked-reason", "[data-testid=analyze]")
        d = self.driver
        top, bottom, height = d.execute(RECT, "[data-testid=horse-field]")
        self.assertGreater(bottom, height, "the field starts below the fold")
        self.assertEqual(d.execute("return document.querySelector('[data-testid=analyze]').disabled"), False)

        d.execute("document.querySelector('[data-testid=analyze]').click()")
        wait_until(lambda: d.execute("return document.querySelector('[data-testid=horse-field]').classList.contains('reveal-flash-error')"))
        self.shot("blocked-reason.png")
        self.assertEqual(d.execute("return document.querySelector('[data-testid=analyze] [role=status]')?.textContent.trim()"),
                         "Choose a horse first")
        self.assertEqual(d.execute("return document.activeElement.tagName"), "SELECT")
        wait_until(lambda: d.execute(RECT, "[data-testid=horse-field]")[1] <= height)
        self.assertEqual(d.execute("return document.querySelector('[data-testid=started]').textContent"), "0")
        # The bubble stands above the button, inside the window.
        bubble = d.execute(RECT, "[data-testid=analyze] [role=status]")
        button = d.execute(RECT, "[data-testid=analyze]")
        self.assertLess(bubble[1], button[0] + 1)
        self.assertGreaterEqual(bubble[0], 0)
        # The flash ends with its animation; the reason goes after 3.5 s.
        wait_until(lambda: not d.execute("return document.querySelector('[data-testid=horse-field]').classList.contains('reveal-flash-error')"),
                   timeout=5)
        wait_until(lambda: not d.execute("return !!document.querySelector('[role=status]')"), timeout=6)

        d.execute("""const s = document.querySelector('[data-testid=horse-field] select');
            s.value = 'h1'; s.dispatchEvent(new Event('change', {bubbles: true}));""")
        wait_until(lambda: not d.execute("return document.querySelector('[data-testid=analyze]').hasAttribute('data-blocked')"))
        d.execute("document.querySelector('[data-testid=analyze]').click()")
        wait_until(lambda: d.execute("return document.querySelector('[data-testid=started]').textContent") == "1")
        self.assertFalse(d.execute("return !!document.querySelector('[role=status]')"))

    def test_a_flow_left_open_is_sent_when_the_frame_starts(self):
        self.signed_in()
        self.open("/app", "main")
        flow = {"startedAt": 1777700000000, "updatedAt": 1777700042400, "source": "upload", "horseId": "h1",
                "steps": [{"step": "upload_selected", "t": 0, "d": {"fileType": "mov"}},
                          {"step": "video_load_failed", "t": 42400, "d": {"error": "<path>: Invalid data"}}]}
        self.driver.execute("localStorage.setItem('velmora-analysis-flow', arguments[0])", json.dumps(flow))
        self.open("/app/dev/blocked-reason", "[data-testid=analyze]")
        wait_until(lambda: self.backend.taken(FUNNEL), timeout=15)
        [sent] = self.backend.taken(FUNNEL)
        self.assertTrue(sent["headers"]["authorization"].startswith("Bearer "))
        body = json.loads(sent["body"])
        self.assertEqual(body["event"], "flow_summaries")
        self.assertTrue(body["platform"].startswith("desktop-"))
        [sent_flow] = body["flows"]
        # Leaving the page for the reload hid it, which the frame records before it goes.
        steps = sent_flow.pop("steps")
        self.assertEqual(steps[:2], flow["steps"])
        self.assertEqual([s["step"] for s in steps[2:]], ["app_backgrounded"][:len(steps) - 2])
        self.assertEqual(sent_flow, {"source": "upload", "horseId": "h1", "startedAt": "2026-05-02T05:33:20.000Z",
                                     "end": "app_closed"})
        wait_until(lambda: self.driver.execute(
            "return localStorage.getItem('velmora-analysis-flow') === null && localStorage.getItem('velmora-analysis-flow-outbox') === null"))


if __name__ == "__main__":
    unittest.main()
