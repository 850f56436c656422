"""The horses screens in the real app against the fake back end: a horse added
with a photo (chosen through the file dialog, answered by the test), listed,
edited, shared with a second account and handed over to it through the
transfer link, which the new owner opens while signed out, accepts after
signing in and then deletes the horse; and a horse added while the back end is
down, shown at once and sent by the change queue once the back end is back."""
import datetime
import io
import json
import os
import struct
import sys
import unittest
import urllib.request

from PIL import Image

sys.path.insert(0, os.path.dirname(__file__))
from hostkit import BackendAppCase, app_data_dir, invoke  # noqa: E402
from test_profile_picture import multipart_file  # noqa: E402
from webdriver import wait_until  # noqa: E402
from kit import BODY, SHOWN, TEXT, TYPE  # noqa: E402

ANNA = {"userId": "u-anna", "email": "anna@example.com", "username": "anna", "password": "Secret1!",
        "firstName": "Anna", "lastName": "Lind", "isActive": True, "createdAt": "2024-03-05T09:30:00Z"}
BEN = {"userId": "u-ben", "email": "ben@example.com", "username": "ben", "password": "Secret2!",
       "firstName": "Ben", "lastName": "Ek", "isActive": True, "createdAt": "2024-04-05T09:30:00Z"}

ROWS = "return [...document.querySelectorAll('[data-horse-row]')].map(r => r.dataset.horseRow)"
DATA_CALL = """
const [name, done] = arguments;
window.__velmoraTest.data[name]().then(done, e => done({ok: false, error: String(e)}));
"""
_DIRECT = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def bands(path):
    """An 800×400 PNG in three colours."""
    image = Image.new("RGB", (800, 400))
    for x in range(800):
        colour = (220, 30, 30) if x < 267 else (30, 180, 60) if x < 533 else (40, 60, 220)
        for y in range(400):
            image.putpixel((x, y), colour)
    image.save(path, "PNG")


def oversized_png(path):
    """A PNG header that declares 20,000 × 20,000 pixels, and nothing behind it worth decoding."""
    ihdr = struct.pack(">IIBBBBB", 20000, 20000, 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR" + ihdr + b"\0\0\0\0" + b"\0" * 64)


class Horses(BackendAppCase):
    HOME_PREFIX = "velmora-e2e-horses-"

    def setUp(self):
        super().setUp()
        self.backend.add_account(**ANNA)
        self.backend.add_account(**BEN)
        os.makedirs(app_data_dir(self.home), exist_ok=True)
        with open(os.path.join(app_data_dir(self.home), "app-preferences.json"), "w") as f:
            json.dump({"hasSeenGuide": True, "hasSeenVideoGuide": True}, f)

    # ---- helpers ---------------------------------------------------------------

    def wait_text(self, text, timeout=15):
        wait_until(lambda: text in self.js(BODY), timeout=timeout)

    def choose(self, field, value):
        """Opens a select of the editor and picks one value, as a user would."""
        self.click(f'[data-field="{field}"]')
        item = f'[data-slot="select-item"][data-value="{value}"]'
        wait_until(lambda: self.js(SHOWN, item), timeout=10)
        self.click(item)
        wait_until(lambda: not self.js(SHOWN, '[data-slot="select-item"]'), timeout=5)

    def api_horse(self, account, body):
        """A horse the account added on another device of theirs."""
        def call(path, data, token=None):
            headers = {"content-type": "application/json"}
            if token:
                headers["authorization"] = f"Bearer {token}"
            req = urllib.request.Request(f"http://127.0.0.1:{self.backend.api_port}/api{path}",
                                         data=json.dumps(data).encode(), headers=headers, method="POST")
            with _DIRECT.open(req, timeout=10) as res:
                return json.loads(res.read() or b"{}")
        token = call("/login-with-email", {"email": account["email"], "password": account["password"]})["token"]
        return call("/horses", body, token)

    def set_width(self, width, height=900):
        self.driver._request("POST", self.driver.s("/window/rect"), {"width": width, "height": height})
        wait_until(lambda: abs(self.js("return window.innerWidth") - width) < 40, timeout=10)

    def sign_in_on_page(self, account):
        wait_until(lambda: self.js(SHOWN, "#identifier"), timeout=20)
        self.js(TYPE, "#identifier", account["email"])
        self.js(TYPE, "#password", account["password"])
        self.js("document.querySelector('button[type=\"submit\"]').click()")

    def switch_account(self, account):
        """Signs out and in again as the account, then opens the horses list."""
        self.driver.execute("window.__velmoraTest.logout()")
        wait_until(lambda: self.js(SHOWN, "#identifier"), timeout=20)
        wait_until(lambda: not self.js("return !!document.getElementById('app-splash')"), timeout=15)
        self.sign_in_on_page(account)
        wait_until(lambda: self.js("return location.pathname") == "/app", timeout=20)
        self.click('nav a[href="/app/horses"]')
        wait_until(lambda: self.js(SHOWN, '[data-slot="horses-table"]'), timeout=15)

    # ---- the road of one horse -------------------------------------------------

    def test_a_horse_is_added_with_a_photo_edited_shared_and_handed_over_to_its_new_owner(self):
        d = self.start_signed_in(ANNA["email"], ANNA["password"])
        self.open("/app/horses", '[data-slot="horses-table"]')
        wait_until(lambda: self.js(SHOWN, '[data-slot="no-results"]'), timeout=15)
        self.assertIn("No results found", self.js(TEXT, '[data-slot="horses-table"]'))
        self.shot("horses-empty.png")

        # The editor refuses an empty form, a bad UELN and a name past its limit, in the form's order.
        self.click('[data-slot="horses-table"] [data-action="add-horse"]')
        wait_until(lambda: self.js(SHOWN, '[data-slot="edit-horse-dialog"] #horse-name'), timeout=10)
        self.assertEqual(self.js(TYPE, "#horse-ueln", "250 001-j1234 5678 9"), "250001J12345678")
        self.assertEqual(self.js(TYPE, "#horse-microchip", "0000 0000 0000 0009"), "000000000000000")
        self.js(TYPE, "#horse-ueln", "abc")
        self.click('[data-action="save-horse"]')
        wait_until(lambda: self.js(SHOWN, '[data-error="gender"]'), timeout=10)
        self.assertEqual(self.js(TEXT, '[data-error="name"]'), "Name is required")
        self.assertEqual(self.js(TEXT, '[data-error="gender"]'), "Gender is required")
        self.assertEqual(self.js(TEXT, '[data-error="ueln"]'),
                         "UELN must be 15 letters or digits, starting with the 3-digit country code")
        self.shot("horse-editor-errors.png")
        self.js(TYPE, "#horse-name", "N" * 61)
        self.click('[data-action="save-horse"]')
        wait_until(lambda: self.js(TEXT, '[data-error="name"]') == "Name must be at most 60 characters", timeout=10)
        self.assertEqual([r for r in self.backend.taken("/api/horses") if r["method"] == "POST"], [])

        # A picture whose header is past the pixel limits is refused before anything decodes it.
        huge = os.path.join(self.home, "huge.png")
        oversized_png(huge)
        self.assertEqual(invoke(d, "e2e_seed_dialog", {"path": huge}), {"ok": True, "value": None})
        self.click('[data-action="choose-photo"]')
        # Refused with its reason, and a way on.
        self.wait_text("Please choose a PNG or JPEG file under 20 MB.")
        self.wait_text("Choose another file")
        self.assertFalse(self.js(SHOWN, ".cropper-frame"))

        picture = os.path.join(self.home, "nova.png")
        bands(picture)
        self.assertEqual(invoke(d, "e2e_seed_dialog", {"path": picture}), {"ok": True, "value": None})
        self.click('[data-action="choose-photo"]')
        wait_until(lambda: self.js("return document.querySelector('.cropper-frame')?.dataset.ready === 'true'"), timeout=15)
        self.click('[data-action="save-photo"]')
        wait_until(lambda: self.js("return !!document.querySelector('[data-slot=\"edit-horse-dialog\"] img[data-horse-picture]')"
                                   " && !document.querySelector('.cropper-frame')"), timeout=15)

        self.js(TYPE, "#horse-name", "Nova")
        self.js(TYPE, "#horse-ueln", "250001J12345678")
        self.choose("gender", "mare")
        self.choose("color", "bay")
        self.click('[data-action="save-horse"]')
        self.wait_text("Horse created with image!", timeout=20)
        self.wait_text("Horse added successfully")
        [created] = [r for r in self.backend.taken("/api/horses") if r["method"] == "POST"]
        body = json.loads(created["body"])
        self.assertEqual({k: body.get(k) for k in ("name", "ueln", "gender", "color", "ownerName", "horseOfTheWeekConsent", "isActive")},
                         {"name": "Nova", "ueln": "250001J12345678", "gender": "mare", "color": "bay",
                          "ownerName": "Anna Lind", "horseOfTheWeekConsent": True, "isActive": True})
        wait_until(lambda: len(self.js(ROWS)) == 1, timeout=15)
        [horse_id] = self.js(ROWS)
        [upload] = [r for r in self.backend.taken(f"/api/horses/{horse_id}/image") if r["method"] == "POST"]
        head, data = multipart_file(upload)
        self.assertIn(f'filename="horse-{horse_id}.png"', head)
        self.assertEqual(Image.open(io.BytesIO(data)).size, (400, 400))
        row = f'[data-horse-row="{horse_id}"]'
        # The full column set needs room for the longest breed and colour names.
        self.set_width(1600)
        wait_until(lambda: self.js("return document.querySelector('[data-slot=\"horses-table\"]').dataset.compact") == "false")
        self.assertIn("Nova", self.js(TEXT, row))
        self.assertIn("Mare", self.js(TEXT, row))
        self.assertIn("Bay", self.js(TEXT, row))

        # Five more horses from another device, seen at the next start: two pages of five, newest first.
        # The fake stamps a horse to the millisecond: the next one is added once that has gone by.
        stamped = None
        for name in ("Aster", "Bella", "Comet", "Dune", "Ember"):
            if stamped:
                wait_until(lambda: datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%f")[:23] > stamped)
            stamped = self.api_horse(ANNA, {"name": name, "gender": "gelding", "breed": "arabian", "color": "gray"})["createdAt"]
        d = self.start_signed_in(ANNA["email"], ANNA["password"])
        self.open("/app/horses", '[data-slot="horses-table"]')
        wait_until(lambda: self.js(SHOWN, '[data-slot="horses-pages"]'), timeout=15)
        self.wait_text("Ember")
        self.assertNotIn(horse_id, self.js(ROWS))
        self.shot("horses-filled.png")
        self.click('[data-slot="horses-pages"] [data-page="2"]')
        wait_until(lambda: self.js(ROWS) == [horse_id], timeout=10)
        wait_until(lambda: self.js(f"const img = document.querySelector('{row} img[data-horse-picture]');"
                                   "return !!img && img.complete && img.naturalWidth === 400"), timeout=20)

        # Edited through the row's menu.
        self.click(f'{row} [data-action="horse-menu"]')
        self.click('[data-action="edit-horse"]')
        wait_until(lambda: self.js("return document.querySelector('#horse-name')?.value") == "Nova", timeout=10)
        self.js(TYPE, "#horse-name", "Nova Star")
        self.click('[data-action="save-horse"]')
        self.wait_text("Horse updated successfully")
        [put] = [r for r in self.backend.taken(f"/api/horses/{horse_id}") if r["method"] == "PUT"]
        self.assertEqual(json.loads(put["body"])["name"], "Nova Star")
        wait_until(lambda: "Nova Star" in self.js(TEXT, row), timeout=10)

        # A narrow window keeps photo, name and actions.
        rect = d.window_rect()
        self.set_width(480)
        wait_until(lambda: self.js("return document.querySelector('[data-slot=\"horses-table\"]').dataset.compact") == "true")
        self.shot("horses-narrow.png")
        self.set_width(rect["width"], rect["height"])

        # Shared with Ben, then offered to him.
        self.click(f'{row} [data-action="open-horse"]')
        self.click('[data-action="open-share"]')
        wait_until(lambda: self.js(SHOWN, '[data-slot="no-shares"]'), timeout=10)
        self.js(TYPE, "#share-with", "  ben ")
        self.click('[data-action="share"]')
        self.wait_text("Horse shared successfully")
        wait_until(lambda: "Ben Ek" in self.js(TEXT, '[data-slot="share-dialog"]'), timeout=10)
        self.assertEqual(self.js(TEXT, '[data-slot="share-summary"]'), "Analyses · Diary")
        [shared] = [r for r in self.backend.taken(f"/api/horses/{horse_id}/shares") if r["method"] == "POST"]
        self.assertEqual(json.loads(shared["body"]), {
            "emailOrUsername": "ben", "permission": "view",
            "access": {"info": "view", "analyses": "view", "diary": "view", "finance": "none", "files": "none"}})
        self.shot("share-dialog.png")
        self.js("document.querySelector('[data-slot=\"share-dialog\"] [data-slot=\"dialog-close\"]').click()")
        wait_until(lambda: not self.js(SHOWN, '[data-slot="share-dialog"]'), timeout=5)

        self.click('[data-action="open-transfer"]')
        self.js(TYPE, "#transfer-to", "ben@example.com")
        self.click('[data-action="send-transfer"]')
        self.wait_text("Transfer initiated. Waiting for the recipient to accept.")
        wait_until(lambda: "ben@example.com" in self.js(TEXT, '[data-slot="transfer-pending"]'), timeout=10)

        # Ben opens the link while signed out: the token waits in the tab, not in the address.
        d.execute("window.__velmoraTest.logout()")
        wait_until(lambda: self.js(SHOWN, "#identifier"), timeout=20)
        token = f"transfer-{horse_id}"
        d.navigate(f"app://localhost/transfer-horse?token={token}")
        wait_until(lambda: self.js("return location.pathname + location.search") == "/?redirect=%2Ftransfer-horse", timeout=20)
        self.assertEqual(self.js("return sessionStorage.getItem('pendingTransferToken')"), token)
        self.assertEqual(self.js("return localStorage.getItem('pendingTransferToken')"), None)
        wait_until(lambda: not self.js("return !!document.getElementById('app-splash')"), timeout=15)
        self.sign_in_on_page(BEN)
        wait_until(lambda: self.js(SHOWN, '[data-slot="transfer-horse"][data-view="confirm"]'), timeout=25)
        self.assertEqual(self.js("return location.pathname + location.search"), "/transfer-horse")
        self.assertIsNone(self.js("return sessionStorage.getItem('pendingTransferToken')"))
        self.shot("transfer-page.png")
        self.click('[data-field="keep-access"]')
        self.click('[data-slot="transfer-horse"] [data-action="accept-transfer"]')
        wait_until(lambda: self.js(SHOWN, '[data-view="success"]'), timeout=15)
        [accepted] = self.backend.taken("/api/transfer/accept-by-token")
        self.assertEqual(json.loads(accepted["body"]), {"token": token, "keepPreviousOwnerAccess": True})
        self.assertNotIn(token, json.dumps(self.backend.taken("/api/errors")) + json.dumps(self.backend.taken("/api/telemetry/client")))

        # On to Ben's list, where the horse is now his own.
        wait_until(lambda: self.js("return location.pathname") == "/app/horses", timeout=15)
        wait_until(lambda: self.js(SHOWN, f'{row} [data-action="horse-menu"]'), timeout=20)

        # Anna kept access: the horse is listed as shared, managed by Ben, with no edit or delete.
        self.switch_account(ANNA)
        wait_until(lambda: len(self.js(ROWS)) == 5, timeout=20)
        self.js(TYPE, '[data-slot="horses-search"]', "nova")
        wait_until(lambda: self.js(ROWS) == [horse_id], timeout=10)
        wait_until(lambda: "Ben Ek" in self.js(TEXT, row), timeout=20)
        self.assertFalse(self.js(SHOWN, f'{row} [data-action="horse-menu"]'))
        self.assertTrue(self.js(SHOWN, f'{row} [data-action="open-horse"]'))
        # Where the administrator column does not fit, the name says who manages the horse.
        compact = self.js("return document.querySelector('[data-slot=\"horses-table\"]').dataset.compact") == "true"
        self.assertEqual(self.js(SHOWN, f'{row} [data-slot="managed-by"]'), compact)
        # The administrator column joins the full set where the measured columns all fit.
        self.set_width(1600, rect["height"])
        wait_until(lambda: "Administrator" in self.js(TEXT, '[data-slot="horses-table"] thead'), timeout=10)
        self.assertFalse(self.js(SHOWN, f'{row} [data-slot="managed-by"]'))
        self.shot("horses-shared.png")
        self.set_width(rect["width"], rect["height"])

        # Ben deletes it.
        self.switch_account(BEN)
        wait_until(lambda: self.js(SHOWN, f'{row} [data-action="horse-menu"]'), timeout=20)
        self.click(f'{row} [data-action="horse-menu"]')
        self.click('[data-action="delete-horse"]')
        self.click('[data-action="confirm-delete"]')
        self.wait_text("Horse deleted successfully")
        wait_until(lambda: self.js(SHOWN, '[data-slot="no-results"]'), timeout=10)
        self.assertEqual([r["method"] for r in self.backend.taken(f"/api/horses/{horse_id}") if r["method"] == "DELETE"], ["DELETE"])

    def test_a_horse_added_while_the_back_end_is_down_shows_at_once_and_is_sent_when_it_is_back(self):
        self.start_signed_in(ANNA["email"], ANNA["password"])
        self.open("/app/horses", '[data-slot="horses-table"]')
        wait_until(lambda: self.js(SHOWN, '[data-slot="no-results"]'), timeout=15)
        for path, server in (("/api/health", "api"), ("/", "api"), ("/", "blob")):
            self.backend.script(path, {"drop": True}, server=server)
        wait_until(lambda: self.driver.execute_async(DATA_CALL, "checkConnection")["value"]["isOnline"] is False, timeout=20)

        self.click('[data-slot="horses-table"] [data-action="add-horse"]')
        wait_until(lambda: self.js(SHOWN, "#horse-name"), timeout=10)
        self.js(TYPE, "#horse-name", "Offline Pony")
        self.choose("gender", "stallion")
        self.click('[data-action="save-horse"]')
        self.wait_text("Horse added successfully")
        wait_until(lambda: len(self.js(ROWS)) == 1, timeout=10)
        [temp_id] = self.js(ROWS)
        self.assertTrue(temp_id.startswith("temp_"), temp_id)
        self.assertEqual([r for r in self.backend.taken("/api/horses") if r["method"] == "POST"], [])

        # Back: the queue sends the horse by itself and the list takes the back end's id.
        self.backend.script("/api/health", (200, '{"status": "ok"}'))
        for server in ("api", "blob"):
            self.backend.script("/", (404, "{}"), server=server)
        wait_until(lambda: self.driver.execute_async(DATA_CALL, "checkConnection")["value"]["isOnline"] is True, timeout=40)
        posts = wait_until(lambda: [r for r in self.backend.taken("/api/horses") if r["method"] == "POST"], timeout=40)
        self.assertEqual(len(posts), 1)
        self.assertEqual(json.loads(posts[0]["body"])["name"], "Offline Pony")
        wait_until(lambda: len(self.js(ROWS)) == 1 and not self.js(ROWS)[0].startswith("temp_"), timeout=30)
        self.assertIn("Offline Pony", self.js(TEXT, '[data-slot="horses-table"]'))


if __name__ == "__main__":
    unittest.main(verbosity=2)
