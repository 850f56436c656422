"""The signed-in frame in the real app against the fake back end: after an
e-mail sign-in the /app area shows the sidebar, the top bar and the bell; the
guide tour opens by itself the first time; a notification the fake hub pushes
over its WebSocket raises the bell's count, and a dropped hub connection comes
back and delivers again."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from hostkit import BackendAppCase  # noqa: E402
from webdriver import wait_until  # noqa: E402

ANNA = {"userId": "u-anna", "email": "anna@example.com", "username": "anna", "password": "Secret1!",
        "firstName": "Anna", "lastName": "Berg", "userRoles": [{"roleName": "User"}]}

TEXT = "const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null;"


def pushed(notification_id, title):
    return {"NotificationId": notification_id, "Type": "analysis_completed", "Title": title,
            "Message": "Bella's trot analysis is ready", "CreatedAt": "2026-12-19T09:00:00Z", "IsRead": False,
            "AnalysisId": f"a-{notification_id}", "HorseId": "h1", "HorseName": "Bella"}


class SignedInFrame(BackendAppCase):
    HOME_PREFIX = "velmora-e2e-frame-"

    def setUp(self):
        super().setUp()
        self.backend.add_account(**ANNA)
        self.backend.add_notifications({"notificationId": "n0", "type": "diary_reminder", "title": "Farrier tomorrow",
                                        "message": "Bella at 9:00", "createdAt": "2026-12-18T08:00:00Z",
                                        "isRead": False, "horseId": "h1", "horseName": "Bella"})
        self.start(wait_for_test_surface=True)

    def text(self, css):
        return self.driver.execute(TEXT, css)

    def open_connections(self):
        return [c for c in self.backend.hub_connections() if c["open"] and c["handshaken"]]

    def test_a_pushed_notification_raises_the_bell_count_in_the_signed_in_frame(self):
        d = self.driver
        self.assertEqual(self.page("loginUser", "anna@example.com", "Secret1!"),
                         {"ok": True, "value": {"success": True}})
        # First time on this device: the sign-in page moves on to /app and the tour
        # opens there by itself; only "Get started" ends it. It opens after a delay
        # and a read of the preferences file, which queues behind the start-up's
        # other host work on a busy (or sanitized) run. The tour is walked before
        # the full load below: it is marked seen the moment it opens, so a load
        # that raced it would never see it.
        wait_until(lambda: d.execute("return !!document.querySelector('[data-testid=guide-tour]')"), timeout=60)
        self.assertIn("Step 1 of 11", self.text("[data-testid=guide-tour]"))
        wait_until(lambda: d.execute("return !document.getElementById('app-splash')"))
        wait_until(lambda: self.text("[data-testid=notification-count]") == "1")
        self.shot("signed-in-guide-tour.png")
        d.execute("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))")
        self.assertTrue(d.execute("return !!document.querySelector('[data-testid=guide-tour]')"))
        for _ in range(10):
            d.execute("[...document.querySelectorAll('[data-testid=guide-tour] button')].at(-1).click()")
        wait_until(lambda: "Step 11 of 11" in (self.text("[data-testid=guide-tour]") or ""))
        d.execute("[...document.querySelectorAll('[data-testid=guide-tour] button')].at(-1).click()")
        wait_until(lambda: not d.execute("return !!document.querySelector('[data-testid=guide-tour]')"))

        # A full load of /app: the session comes back from the host's token store,
        # and the tour, seen once, stays shut.
        d.execute("window.location.assign('/app')")
        wait_until(lambda: d.execute("return !!document.querySelector('[data-testid=notification-bell]')"), timeout=30)
        wait_until(lambda: self.text("[data-testid=notification-count]") == "1")

        wait_until(lambda: len(self.open_connections()) == 1, timeout=30)
        # Every attempt negotiates afresh, and the page left by the load may have
        # begun one too (on a loaded machine its request goes out first): each
        # carries the session.
        negotiates = self.backend.taken("/api/signalr/negotiate")
        self.assertTrue(negotiates)
        for negotiate in negotiates:
            self.assertTrue(negotiate["headers"]["authorization"].startswith("Bearer "))

        self.assertEqual(self.backend.hub_push("newNotification", pushed("n1", "Analysis ready")), 1)
        wait_until(lambda: self.text("[data-testid=notification-count]") == "2")

        # The connection drops and the old hub tokens stop working: it comes back with a new one.
        first = self.open_connections()[0]["token"]
        self.assertEqual(self.backend.hub_drop(revoke_tokens=True), 1)
        wait_until(lambda: len(self.open_connections()) == 1, timeout=30)
        self.assertNotEqual(self.open_connections()[0]["token"], first)
        self.assertEqual(self.backend.hub_push("newNotification", pushed("n2", "Second analysis ready")), 1)
        wait_until(lambda: self.text("[data-testid=notification-count]") == "3")

        d.execute("document.querySelector('[data-testid=notification-bell]').click()")
        wait_until(lambda: d.execute("return document.querySelectorAll('[data-testid=notification-list] li').length") == 3)
        rows = d.execute("return [...document.querySelectorAll('[data-testid=notification-list] li')]"
                         ".map(li => li.textContent.replace(/\\s+/g, ' ').trim())")
        self.assertEqual([r.split(" Bella")[0] for r in rows], ["Second analysis ready", "Analysis ready", "Farrier tomorrow"])
        self.assertIn("Horse: Bella", rows[0])
        self.assertEqual(self.text("[data-slot=sidebar] a[data-active=true]"), "Home")
        self.assertFalse(d.execute("return !!document.querySelector('[data-testid=guide-tour]')"))
        self.shot("signed-in-frame.png")


if __name__ == "__main__":
    unittest.main()
