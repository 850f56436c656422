"""The account page and the page-wide frame around it in the real app against
the fake back end: the account menu with the user's picture (also in the top
bar's user menu), its destinations and its sign-out; and a toast raised while
the bottom status banner shows stands above the banner instead of covering it."""
import io
import json
import os
import sys
import unittest
import urllib.request
import uuid

from PIL import Image

sys.path.insert(0, os.path.dirname(__file__))
from hostkit import BackendAppCase, app_data_dir  # noqa: E402
from test_smoke import OUT  # noqa: E402
from webdriver import wait_until  # noqa: E402
from kit import SHOWN, TEXT  # noqa: E402

ANNA = {"userId": "u-anna", "email": "anna@example.com", "username": "anna", "password": "Secret1!",
        "firstName": "Anna", "lastName": "Lind", "isActive": True, "createdAt": "2024-03-05T09:30:00Z"}
TEAL = (20, 150, 140)

# A picture the web view has drawn: loaded, with its real size.
PICTURE_DRAWN = "const img = document.querySelector(arguments[0]); return !!img && img.complete && img.naturalWidth > 0"
RECT = "const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.top, r.bottom, r.left, r.right]"
_DIRECT = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def upload_picture_elsewhere(api_port, account, colour):
    """The user's picture as another device of theirs uploaded it: signed in and
    posted straight to the fake back end, so the app only ever downloads it."""
    def call(path, body, content_type, token=None):
        headers = {"content-type": content_type}
        if token:
            headers["authorization"] = f"Bearer {token}"
        req = urllib.request.Request(f"http://127.0.0.1:{api_port}/api{path}", data=body, headers=headers, method="POST")
        with _DIRECT.open(req, timeout=10) as res:
            return json.loads(res.read() or b"{}")

    token = call("/login-with-email", json.dumps({"email": account["email"], "password": account["password"]}).encode(),
                 "application/json")["token"]
    png = io.BytesIO()
    Image.new("RGB", (64, 64), colour).save(png, "PNG")
    boundary = uuid.uuid4().hex
    body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"me.png\"\r\n"
            f"Content-Type: image/png\r\n\r\n").encode() + png.getvalue() + f"\r\n--{boundary}--\r\n".encode()
    call(f"/users/{account['userId']}/profile-image", body, f"multipart/form-data; boundary={boundary}", token)


class AccountPages(BackendAppCase):
    HOME_PREFIX = "velmora-e2e-account-"

    def setUp(self):
        super().setUp()
        self.backend.add_account(**ANNA)

    def click(self, css):
        self.driver.click(self.driver.find(css))

    def path(self):
        return self.driver.execute("return location.pathname")

    def test_the_account_menu_shows_the_picture_leads_to_the_profile_and_signs_out(self):
        upload_picture_elsewhere(self.backend.api_port, ANNA, TEAL)
        self.start_signed_in(ANNA["email"], ANNA["password"])
        d = self.driver
        self.open("/app/account", '[data-page="account"]')
        # The picture downloaded from the back end, on the page and in the top bar's user menu.
        wait_until(lambda: d.execute(PICTURE_DRAWN, '[data-page="account"] [data-user-picture]'), timeout=20)
        wait_until(lambda: d.execute(PICTURE_DRAWN, '[data-testid="user-menu"] [data-user-picture]'), timeout=20)
        account = self.driver.execute(TEXT, '[data-page="account"]')
        for shown in ("anna", "anna@example.com", "Files", "Profile", "Contact us", "Help", "Settings", "Info", "Logout"):
            self.assertIn(shown, account)
        self.shot("account.png")
        # The picture as drawn, not only loaded: the page's square shows the uploaded colour at its centre.
        top, bottom, left, right = d.execute(RECT, '[data-page="account"] [data-user-image]')
        ratio = d.execute("return window.devicePixelRatio")
        screen = Image.open(os.path.join(OUT, "account.png")).convert("RGB")
        centre = screen.getpixel((int((left + right) / 2 * ratio), int((top + bottom) / 2 * ratio)))
        self.assertTrue(all(abs(a - b) <= 12 for a, b in zip(centre, TEAL)), centre)

        self.click('[data-entry="nav.profileMenu.profile"]')
        wait_until(lambda: self.path() == "/app/user")
        wait_until(lambda: "anna" in d.execute(TEXT, '[data-card="basic"]'), timeout=15)

        self.open("/app/account", '[data-entry="logout"]')
        self.click('[data-entry="logout"]')
        # The sign-out ends on the sign-in page, loaded afresh, with the host's token file gone.
        wait_until(lambda: self.path() == "/" and d.execute(SHOWN, "form"), timeout=20)
        wait_until(lambda: d.execute("return !!window.__velmoraTest"))
        self.assertEqual(self.page("sessionState")["status"], "unauthenticated")
        self.assertFalse(os.path.exists(os.path.join(app_data_dir(self.home), "auth-tokens.json")))

    def test_a_toast_stands_above_the_bottom_status_banner(self):
        # The back end's health check fails: the page counts itself offline and shows the red banner.
        self.backend.script("/api/health", (503, '{"error": "maintenance"}'))
        self.start_signed_in(ANNA["email"], ANNA["password"])
        d = self.driver
        self.open("/app", '[data-slot="status-banners"] [role="status"]')
        # The confirmed e-mail change raises a toast as the profile page opens (an in-app move,
        # so the banner stays).
        wait_until(lambda: d.execute("return typeof window.__velmoraNavigate === 'function'"), timeout=15)
        d.execute("window.__velmoraNavigate('/app/user?email_changed=true')")
        wait_until(lambda: d.execute(SHOWN, '[data-sonner-toast][data-mounted="true"]'), timeout=10)
        self.settled()  # the toast's entrance transition
        self.assertIn("Email address changed successfully!", d.execute(TEXT, "[data-sonner-toast]"))
        self.assertTrue(d.execute(SHOWN, '[data-slot="status-banners"] [role="status"]'))
        self.shot("toast-above-offline-banner.png")
        toast_top, toast_bottom, _, _ = d.execute(RECT, "[data-sonner-toast]")
        banner_top, _, _, _ = d.execute(RECT, '[data-slot="status-banners"] [role="status"]')
        self.assertLessEqual(toast_bottom, banner_top, "the toast covers the banner")


if __name__ == "__main__":
    unittest.main(verbosity=2)
