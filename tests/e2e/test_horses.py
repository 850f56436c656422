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

from PIL import Image

sys.path.insert(0, os.path.dirname(__file__))
from kit import AppCase, invoke, mark_guides_seen, wait_until  # noqa: E402
from test_profile_picture import multipart_file  # noqa: E402

ANNA = {"userId": "u-anna", "email": "anna@example.com", "username": "anna", "password": "Secret1!",
        "firstName": "Anna", "lastName": "Lind", "isActive": True, "createdAt": "2024-03-05T09:30:00Z"}
BEN = {"userId": "u-ben", "email": "ben@example.com", "username": "ben", "password": "Secret2!",
       "firstName": "Ben", "lastName": "Ek", "isActive": True, "createdAt": "2024-04-05T09:30:00Z"}

ROWS = "return [...document.querySelectorAll('[data-horse-row]')].map(r => r.dataset.horseRow)"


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


def online(case):
    """Whether the page's data layer sees the back end."""
    return case.hook("data", "checkConnection")["value"]["isOnline"]


class Horses(AppCase):
    HOME_PREFIX = "velmora-e2e-horses-"

    def setUp(self):
        super().setUp()
        self.backend.add_account(**ANNA)
        self.backend.add_account(**BEN)
        mark_guides_seen(self.home)

    # ---- helpers ---------------------------------------------------------------

    def choose(self, field, value):
        """Opens a select of the editor and picks one value, as a user would."""
        self.click(f'[data-field="{field}"]')
        self.click(f'[data-slot="select-item"][data-value="{value}"]')
        self.wait_gone('[data-slot="select-item"]')

    def api_horse(self, account, body):
        """A horse the account added on another device of theirs."""
        return self.backend.api("POST", "/horses", body, self.backend.sign_in(account))

    def sign_in_on_page(self, account):
        self.type("#identifier", account["email"])
        self.type("#password", account["password"])
        self.click('button[type="submit"]')

    def switch_account(self, account):
        """Signs out and in again as the account, then opens the horses list."""
        self.driver.execute("window.__velmoraTest.logout()")
        self.wait_shown("#identifier")
        self.wait_gone("#app-splash")
        self.sign_in_on_page(account)
        self.wait_path("/app")
        self.click('nav a[href="/app/horses"]')
        self.wait_shown('[data-slot="horses-table"]')

    # ---- the road of one horse -------------------------------------------------

    def test_a_horse_is_added_with_a_photo_edited_shared_and_handed_over_to_its_new_owner(self):
        d = self.start_signed_in(ANNA["email"], ANNA["password"])
        self.open("/app/horses", '[data-slot="horses-table"]')
        self.wait_shown('[data-slot="no-results"]')
        self.assertIn("No results found", self.text('[data-slot="horses-table"]'))
        self.shot("horses-empty.png")

        # The editor refuses an empty form, a bad UELN and a name past its limit, in the form's order.
        self.click('[data-slot="horses-table"] [data-action="add-horse"]')
        self.wait_shown('[data-slot="edit-horse-dialog"] #horse-name')
        self.assertEqual(self.type("#horse-ueln", "250 001-j1234 5678 9"), "250001J12345678")
        self.assertEqual(self.type("#horse-microchip", "0000 0000 0000 0009"), "000000000000000")
        self.type("#horse-ueln", "abc")
        self.click('[data-action="save-horse"]')
        self.wait_shown('[data-error="gender"]')
        self.assertEqual(self.text('[data-error="name"]'), "Name is required")
        self.assertEqual(self.text('[data-error="gender"]'), "Gender is required")
        self.assertEqual(self.text('[data-error="ueln"]'),
                         "UELN must be 15 letters or digits, starting with the 3-digit country code")
        self.shot("horse-editor-errors.png")
        self.type("#horse-name", "N" * 61)
        self.click('[data-action="save-horse"]')
        wait_until(lambda: self.text('[data-error="name"]') == "Name must be at most 60 characters")
        self.assertEqual([r for r in self.backend.taken("/api/horses") if r["method"] == "POST"], [])

        # A picture whose header is past the pixel limits is refused before anything decodes it.
        huge = os.path.join(self.home, "huge.png")
        oversized_png(huge)
        self.assertEqual(invoke(d, "e2e_seed_dialog", {"path": huge}), {"ok": True, "value": None})
        self.click('[data-action="choose-photo"]')
        # Refused with its reason, and a way on.
        self.wait_text("Please choose a PNG or JPEG file under 20 MB.")
        self.wait_text("Choose another file")
        self.assertFalse(self.shown(".cropper-frame"))

        picture = os.path.join(self.home, "nova.png")
        bands(picture)
        self.assertEqual(invoke(d, "e2e_seed_dialog", {"path": picture}), {"ok": True, "value": None})
        self.click('[data-action="choose-photo"]')
        wait_until(lambda: self.js("return document.querySelector('.cropper-frame')?.dataset.ready === 'true'"))
        self.click('[data-action="save-photo"]')
        wait_until(lambda: self.js("return !!document.querySelector('[data-slot=\"edit-horse-dialog\"] img[data-horse-picture]')"
                                   " && !document.querySelector('.cropper-frame')"))

        self.type("#horse-name", "Nova")
        self.type("#horse-ueln", "250001J12345678")
        self.choose("gender", "mare")
        self.choose("color", "bay")
        self.click('[data-action="save-horse"]')
        self.wait_text("Horse created with image!")
        self.wait_text("Horse added successfully")
        [created] = [r for r in self.backend.taken("/api/horses") if r["method"] == "POST"]
        body = json.loads(created["body"])
        self.assertEqual({k: body.get(k) for k in ("name", "ueln", "gender", "color", "ownerName", "horseOfTheWeekConsent", "isActive")},
                         {"name": "Nova", "ueln": "250001J12345678", "gender": "mare", "color": "bay",
                          "ownerName": "Anna Lind", "horseOfTheWeekConsent": True, "isActive": True})
        wait_until(lambda: len(self.js(ROWS)) == 1)
        [horse_id] = self.js(ROWS)
        [upload] = [r for r in self.backend.taken(f"/api/horses/{horse_id}/image") if r["method"] == "POST"]
        head, data = multipart_file(upload)
        self.assertIn(f'filename="horse-{horse_id}.png"', head)
        self.assertEqual(Image.open(io.BytesIO(data)).size, (400, 400))
        row = f'[data-horse-row="{horse_id}"]'
        # The full column set needs room for the longest breed and colour names.
        self.resize_window(1600)
        wait_until(lambda: self.js("return document.querySelector('[data-slot=\"horses-table\"]').dataset.compact") == "false")
        self.assertIn("Nova", self.text(row))
        self.assertIn("Mare", self.text(row))
        self.assertIn("Bay", self.text(row))

        # Five more horses from another device, seen at the next start: two pages of five, newest first.
        # The fake stamps a horse to the millisecond: the next one is added once that has gone by.
        stamped = None
        for name in ("Aster", "Bella", "Comet", "Dune", "Ember"):
            if stamped:
                wait_until(lambda: datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%f")[:23] > stamped)
            stamped = self.api_horse(ANNA, {"name": name, "gender": "gelding", "breed": "arabian", "color": "gray"})["createdAt"]
        d = self.start_signed_in(ANNA["email"], ANNA["password"])
        self.open("/app/horses", '[data-slot="horses-table"]')
        self.wait_shown('[data-slot="horses-pages"]')
        self.wait_text("Ember")
        self.assertNotIn(horse_id, self.js(ROWS))
        self.shot("horses-filled.png")
        self.click('[data-slot="horses-pages"] [data-page="2"]')
        wait_until(lambda: self.js(ROWS) == [horse_id])
        wait_until(lambda: self.js(f"const img = document.querySelector('{row} img[data-horse-picture]');"
                                   "return !!img && img.complete && img.naturalWidth === 400"))

        # Edited through the row's menu.
        self.click(f'{row} [data-action="horse-menu"]')
        self.click('[data-action="edit-horse"]')
        wait_until(lambda: self.js("return document.querySelector('#horse-name')?.value") == "Nova")
        self.type("#horse-name", "Nova Star")
        self.click('[data-action="save-horse"]')
        self.wait_text("Horse updated successfully")
        [put] = [r for r in self.backend.taken(f"/api/horses/{horse_id}") if r["method"] == "PUT"]
        self.assertEqual(json.loads(put["body"])["name"], "Nova Star")
        wait_until(lambda: "Nova Star" in self.text(row))

        # A narrow window keeps photo, name and actions.
        rect = d.window_rect()
        self.resize_window(480)
        wait_until(lambda: self.js("return document.querySelector('[data-slot=\"horses-table\"]').dataset.compact") == "true")
        self.shot("horses-narrow.png")
        self.resize_window(rect["width"], rect["height"])

        # Shared with Ben, then offered to him.
        self.click(f'{row} [data-action="open-horse"]')
        self.click('[data-action="open-share"]')
        self.wait_shown('[data-slot="no-shares"]')
        self.type("#share-with", "  ben ")
        self.click('[data-action="share"]')
        self.wait_text("Horse shared successfully")
        wait_until(lambda: "Ben Ek" in self.text('[data-slot="share-dialog"]'))
        self.assertEqual(self.text('[data-slot="share-summary"]'), "Analyses · Diary")
        [shared] = [r for r in self.backend.taken(f"/api/horses/{horse_id}/shares") if r["method"] == "POST"]
        self.assertEqual(json.loads(shared["body"]), {
            "emailOrUsername": "ben", "permission": "view",
            "access": {"info": "view", "analyses": "view", "diary": "view", "finance": "none", "files": "none"}})
        self.shot("share-dialog.png")
        self.js("document.querySelector('[data-slot=\"share-dialog\"] [data-slot=\"dialog-close\"]').click()")
        self.wait_gone('[data-slot="share-dialog"]')

        self.click('[data-action="open-transfer"]')
        self.type("#transfer-to", "ben@example.com")
        self.click('[data-action="send-transfer"]')
        self.wait_text("Transfer initiated. Waiting for the recipient to accept.")
        wait_until(lambda: "ben@example.com" in self.text('[data-slot="transfer-pending"]'))

        # Ben opens the link while signed out: the token waits in the tab, not in the address.
        d.execute("window.__velmoraTest.logout()")
        self.wait_shown("#identifier")
        token = f"transfer-{horse_id}"
        d.navigate(f"app://localhost/transfer-horse?token={token}")
        wait_until(lambda: self.js("return location.pathname + location.search") == "/?redirect=%2Ftransfer-horse")
        self.assertEqual(self.js("return sessionStorage.getItem('pendingTransferToken')"), token)
        self.assertEqual(self.js("return localStorage.getItem('pendingTransferToken')"), None)
        self.wait_gone("#app-splash")
        self.sign_in_on_page(BEN)
        self.wait_shown('[data-slot="transfer-horse"][data-view="confirm"]')
        self.assertEqual(self.js("return location.pathname + location.search"), "/transfer-horse")
        self.assertIsNone(self.js("return sessionStorage.getItem('pendingTransferToken')"))
        self.shot("transfer-page.png")
        self.click('[data-field="keep-access"]')
        self.click('[data-slot="transfer-horse"] [data-action="accept-transfer"]')
        self.wait_shown('[data-view="success"]')
        [accepted] = self.backend.taken("/api/transfer/accept-by-token")
        self.assertEqual(json.loads(accepted["body"]), {"token": token, "keepPreviousOwnerAccess": True})
        self.assertNotIn(token, json.dumps(self.backend.taken("/api/errors")) + json.dumps(self.backend.taken("/api/telemetry/client")))

        # On to Ben's list, where the horse is now his own.
        self.wait_path("/app/horses")
        self.wait_shown(f'{row} [data-action="horse-menu"]')

        # Anna kept access: the horse is listed as shared, managed by Ben, with no edit or delete.
        self.switch_account(ANNA)
        wait_until(lambda: len(self.js(ROWS)) == 5)
        self.type('[data-slot="horses-search"]', "nova")
        wait_until(lambda: self.js(ROWS) == [horse_id])
        wait_until(lambda: "Ben Ek" in self.text(row))
        self.assertFalse(self.shown(f'{row} [data-action="horse-menu"]'))
        self.assertTrue(self.shown(f'{row} [data-action="open-horse"]'))
        # Where the administrator column does not fit, the name says who manages the horse.
        compact = self.js("return document.querySelector('[data-slot=\"horses-table\"]').dataset.compact") == "true"
        self.assertEqual(self.shown(f'{row} [data-slot="managed-by"]'), compact)
        # The administrator column joins the full set where the measured columns all fit.
        self.resize_window(1600, rect["height"])
        wait_until(lambda: "Administrator" in self.text('[data-slot="horses-table"] thead'))
        self.assertFalse(self.shown(f'{row} [data-slot="managed-by"]'))
        self.shot("horses-shared.png")
        self.resize_window(rect["width"], rect["height"])

        # Ben deletes it.
        self.switch_account(BEN)
        self.wait_shown(f'{row} [data-action="horse-menu"]')
        self.click(f'{row} [data-action="horse-menu"]')
        self.click('[data-action="delete-horse"]')
        self.click('[data-action="confirm-delete"]')
        self.wait_text("Horse deleted successfully")
        self.wait_shown('[data-slot="no-results"]')
        self.assertEqual([r["method"] for r in self.backend.taken(f"/api/horses/{horse_id}") if r["method"] == "DELETE"], ["DELETE"])

    def test_a_horse_added_while_the_back_end_is_down_shows_at_once_and_is_sent_when_it_is_back(self):
        self.start_signed_in(ANNA["email"], ANNA["password"])
        self.open("/app/horses", '[data-slot="horses-table"]')
        self.wait_shown('[data-slot="no-results"]')
        for path, server in (("/api/health", "api"), ("/", "api"), ("/", "blob")):
            self.backend.script(path, {"drop": True}, server=server)
        wait_until(lambda: online(self) is False)

        self.click('[data-slot="horses-table"] [data-action="add-horse"]')
        self.wait_shown("#horse-name")
        self.type("#horse-name", "Offline Pony")
        self.choose("gender", "stallion")
        self.click('[data-action="save-horse"]')
        self.wait_text("Horse added successfully")
        wait_until(lambda: len(self.js(ROWS)) == 1)
        [temp_id] = self.js(ROWS)
        self.assertTrue(temp_id.startswith("temp_"), temp_id)
        self.assertEqual([r for r in self.backend.taken("/api/horses") if r["method"] == "POST"], [])

        # Back: the queue sends the horse by itself and the list takes the back end's id.
        self.backend.script("/api/health", (200, '{"status": "ok"}'))
        for server in ("api", "blob"):
            self.backend.script("/", (404, "{}"), server=server)
        wait_until(lambda: online(self) is True)
        posts = wait_until(lambda: [r for r in self.backend.taken("/api/horses") if r["method"] == "POST"])
        self.assertEqual(len(posts), 1)
        self.assertEqual(json.loads(posts[0]["body"])["name"], "Offline Pony")
        wait_until(lambda: len(self.js(ROWS)) == 1 and not self.js(ROWS)[0].startswith("temp_"))
        self.assertIn("Offline Pony", self.text('[data-slot="horses-table"]'))


if __name__ == "__main__":
    unittest.main(verbosity=2)
