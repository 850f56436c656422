"""A horse's page, its files and the calendar in the real app against the fake
back end: each tab of a horse opened; a 15 MB PDF and a photo uploaded through
the "Add files" dialog (the fake reads them and finds a date), the page
answering while the PDF goes out; the found date turned into a diary entry
from the calendar; the files page searched and a file opened with the system's
default application from the app's own copy."""
import base64
import io
import json
import os
import sys
import unittest
from datetime import date, timedelta

from PIL import Image

sys.path.insert(0, os.path.dirname(__file__))
from kit import BODY, SHOWN, TEXT, AppCase, app_data_dir, mark_guides_seen, wait_until  # noqa: E402
from test_horses import ANNA, BEN  # noqa: E402
from test_profile_picture import multipart_file  # noqa: E402


# Puts files made in the page into the dialog's file input, as a user's choice would.
CHOOSE = """
const [wanted, done] = [arguments[0], arguments[arguments.length - 1]];
(async () => {
  const transfer = new DataTransfer();
  for (const want of wanted) {
    let bytes;
    if (want.kind === 'pdf') {
      bytes = new Uint8Array(want.size);
      bytes.set(new TextEncoder().encode('%PDF-1.4\\n% Velmora test\\n'));
      for (let i = 32; i < want.size; i++) bytes[i] = (i * 31 + want.seed) & 0xff;
    } else {
      const canvas = document.createElement('canvas');
      canvas.width = want.width; canvas.height = want.height;
      const ctx = canvas.getContext('2d');
      ctx.fillStyle = '#2a6'; ctx.fillRect(0, 0, want.width, want.height);
      ctx.fillStyle = '#c33'; ctx.fillRect(0, 0, want.width / 2, want.height);
      bytes = new Uint8Array(await (await new Promise((r) => canvas.toBlob(r, 'image/png'))).arrayBuffer());
    }
    transfer.items.add(new File([bytes], want.name, { type: want.type }));
  }
  const input = document.querySelector('[data-testid="document-upload-dialog"] input[type=file]');
  input.files = transfer.files;
  input.dispatchEvent(new Event('change', { bubbles: true }));
  done(true);
})().catch((e) => done(String(e)));
"""

class HorsePage(AppCase):
    HOME_PREFIX = "velmora-e2e-horse-page-"

    def setUp(self):
        super().setUp()
        self.backend.add_account(**ANNA)
        self.backend.add_account(**BEN)
        mark_guides_seen(self.home)
        # The test build notes what it would hand to the system's default application.
        self.opened_log = os.path.join(self.home, "opened.txt")
        self.env["VELMORA_E2E_LAUNCH_LOG"] = self.opened_log

    def press(self, label):
        """Clicks the upload dialog's button whose text begins with the label."""
        found = self.js("const b = [...document.querySelectorAll('[data-testid=\"document-upload-dialog\"] button')]"
                        ".find(b => b.innerText.trim().startsWith(arguments[0]) && !b.disabled); if (b) b.click(); return !!b;", label)
        self.assertTrue(found, f"no button {label}")

    def api(self, method, path, body=None, account=ANNA):
        return self.backend.api(method, path, body, self.backend.sign_in(account))

    def open_tab(self, tab):
        self.click(f'[data-tab="{tab}"]')
        wait_until(lambda: self.js(f"return document.querySelector('[data-panel]')?.dataset.panel") == tab)

    def test_tabs_files_found_dates_and_the_files_page(self):
        today = date.today()
        born = f"{today.year - 7}-{today.month:02d}-{min(today.day, 28):02d}" if (today.month, today.day) != (2, 29) else f"{today.year - 8}-02-29"
        horse = self.api("POST", "/horses", {"name": "Nova", "gender": "mare", "breed": "arabian", "color": "bay",
                                             "dateOfBirth": born, "microchip": "250269604000001", "ownerName": "Anna Lind"})
        horse_id = horse["horseId"]
        self.start_signed_in(ANNA["email"], ANNA["password"])
        self.resize_window(1280)
        self.open(f"/app/horses/{horse_id}", '[data-slot="horse-page"][data-loaded="true"]')

        # ---- each tab ----------------------------------------------------------
        self.assertEqual(self.js(TEXT, '[data-slot="horse-name"]'), "Nova")
        self.assertEqual([t for t in self.js("return [...document.querySelectorAll('[data-tab]')].map(b => b.dataset.tab)")],
                         ["info", "diary", "costs", "analyses", "documents"])
        info = self.js(TEXT, '[data-slot="info-panel"]')
        for text in ("Information", "Nova", "250269604000001", "Anna Lind"):
            self.assertIn(text, info)
        self.assertEqual(self.js(TEXT, '[data-field="age"]'), "7" if (today.month, today.day) != (2, 29) else "8")
        if today.day <= 28:
            self.assertTrue(self.js(SHOWN, '[data-badge="birthday"]'))
        self.shot("horse-page-info.png")
        for tab in ("diary", "costs", "analyses", "documents"):
            self.open_tab(tab)
            wait_until(lambda: not self.js(SHOWN, '[data-slot="document-placeholder"], [data-testid="analyses-table-skeleton"]'))
            self.shot(f"horse-page-{tab}.png")
        self.wait_text("No files yet.")

        # ---- two files through the upload dialog --------------------------------
        self.click('[data-slot="documents-tab"] [data-action="add-files"]')
        wait_until(lambda: "Nova" in self.js(TEXT, '[data-testid="document-upload-dialog"] [data-slot="horse-select"]'))
        chosen = self.driver.execute_async(CHOOSE, [
            {"kind": "pdf", "name": "vet-visit.pdf", "type": "application/pdf", "size": 15728640, "seed": 7},
            {"kind": "pdf", "name": "too-big.pdf", "type": "application/pdf", "size": 15728641, "seed": 9},
            {"kind": "png", "name": "passport.png", "type": "image/png", "width": 3000, "height": 2000},
        ])
        self.assertTrue(chosen, chosen)
        self.wait_text("too-big.pdf is larger than 15 MB")
        wait_until(lambda: self.js("return document.querySelectorAll('[data-slot=\"document-list\"] li').length") == 2)
        self.wait_text("Upload (2)")
        self.shot("upload-dialog-queued.png")

        # The page must keep answering while the 15 MB file goes out: the fake
        # takes the file and holds its answer until the page has painted a frame
        # and answered a script with the upload still open (a page that waited
        # for the upload would answer neither, and the wait would fail).
        documents = f"/api/horses/{horse_id}/documents"
        self.backend.script(documents, {"passThrough": True, "hold": "first file"}, method="POST")
        self.press("Upload")
        self.wait_request(documents, method="POST")
        uploading = '[data-slot="document-list"] li[data-state="uploading"]'
        self.assertTrue(self.driver.execute_async(
            "const [css, done] = arguments; requestAnimationFrame(() => done(!!document.querySelector(css)));",
            uploading, reads=True), "the page did not paint while the file went out")
        self.wait_text("Uploading and reading…")
        self.assertEqual(self.js("const p = document.querySelector('[data-slot=\"upload-progress\"]'); return p && [p.getAttribute('aria-valuenow'), p.getAttribute('aria-valuemax')]"), ["0", "2"])
        self.shot("upload-dialog-uploading.png")
        self.backend.release("first file")
        wait_until(lambda: self.js("return [...document.querySelectorAll('[data-slot=\"document-list\"] li')].every(li => li.dataset.state === 'done')"))
        outcomes = self.js("return [...document.querySelectorAll('[data-slot=\"outcome\"]')].map(e => e.innerText.trim())")
        self.assertEqual([o.lstrip("✦ ").strip() for o in outcomes], ["Read by Velmora AI and renamed"] * 2)
        self.shot("upload-dialog-done.png")

        posts = [r for r in self.backend.taken(f"/api/horses/{horse_id}/documents") if r["method"] == "POST"]
        self.assertEqual(len(posts), 2)
        head, data = multipart_file(posts[0])
        self.assertIn('filename="vet-visit.pdf"', head)
        self.assertEqual(len(data), 15728640)
        self.assertIn(b'name="aiRead"\r\n\r\ntrue', base64.b64decode(posts[0]["bodyBase64"]))
        head, data = multipart_file(posts[1])
        self.assertIn('filename="passport.jpg"', head)
        self.assertIn("image/jpeg", head)
        self.assertEqual(Image.open(io.BytesIO(data)).size, (2400, 1600))

        # The same PDF again counts as already stored.
        self.press("Add more")
        wait_until(lambda: not self.js(SHOWN, '[data-slot="document-list"]'))
        self.driver.execute_async(CHOOSE, [{"kind": "pdf", "name": "vet-visit.pdf", "type": "application/pdf", "size": 15728640, "seed": 7}])
        self.wait_text("Upload (1)")
        self.press("Upload")
        self.wait_text("Already saved for this horse")

        # "View files" lands on the horse's files, which list both.
        self.press("View files")
        wait_until(lambda: "tab=documents" in self.js("return location.search"))
        wait_until(lambda: self.js("return document.querySelectorAll('[data-slot=\"documents-tab\"] [data-document-id]').length") == 2)
        self.assertEqual(self.js(TEXT, '[data-tab="documents"] [data-slot="count"]'), "2")
        first = self.js("return document.querySelector('[data-slot=\"documents-tab\"] [data-document-id]').dataset.documentId")
        self.click(f'[data-document-id="{first}"] [data-action="document-details"]')
        wait_until(lambda: self.js(SHOWN, '[data-slot="document-details"] [data-slot="document-dates"]'))
        details = self.js(TEXT, '[data-slot="document-details"]').lower()
        for text in ("Sound at walk and trot", "Dates in this file", "Next vaccination", "Planned", "Open in calendar"):
            self.assertIn(text.lower(), details)
        self.shot("horse-page-documents-details.png")

        # ---- the found date from the calendar ----------------------------------
        found = (today + timedelta(days=7)).isoformat()
        self.click('[data-slot="document-details"] [data-action="open-calendar"]')
        wait_until(lambda: self.js(SHOWN, '[data-testid="calendar-day-panel"] [data-section="found"]'))
        self.assertEqual(self.js("return new URL(location.href).searchParams.get('date')"), found)
        self.assertIn("found", self.js(f"return document.querySelector('[data-day=\"{found}\"]')?.dataset.markers ?? ''"))
        panel = self.js(TEXT, '[data-testid="calendar-day-panel"]')
        for text in ("Day Details", "Found in files", "Next vaccination", "Planned", "Add to diary", "Dismiss"):
            self.assertIn(text, panel)
        self.assertEqual(self.js("return document.querySelector('[data-months]').dataset.months"), "3")
        self.shot("calendar-wide-day.png")

        self.click('[data-testid="calendar-day-panel"] [data-action="add-to-diary"]')
        wait_until(lambda: self.js("return location.pathname") == f"/app/horses/{horse_id}")
        query = self.js("return Object.fromEntries(new URL(location.href).searchParams)")
        self.assertEqual({k: query.get(k) for k in ("category", "action", "date", "reminderDate")},
                         {"category": "vaccinations", "action": "add", "date": found, "reminderDate": found})
        self.assertTrue(query.get("fromFileDate"))
        self.assertTrue(query["note"].startswith("Next vaccination (Vet report"))
        wait_until(lambda: self.js("return document.querySelector('[data-panel]')?.dataset.panel") == "diary")
        editor = '[data-slot="diary-editor"][data-category="vaccinations"]'
        wait_until(lambda: self.js(SHOWN, editor))
        self.shot("horse-page-diary-from-file.png")
        self.click(f'{editor} [data-slot="diary-choice"][data-field="field1"]')
        self.click('[role="option"][data-value="influenza"]')
        self.click(f'{editor} [data-action="save"]')
        self.wait_text("Entry added successfully")
        [entry] = [json.loads(r["body"]) for r in self.backend.taken(f"/api/horses/{horse_id}/diaries") if r["method"] == "POST"]
        self.assertEqual((entry["category"], entry["field1"], entry["field2"], entry["field3"]),
                         ("vaccinations", "influenza", found, found))
        self.assertIn("Next vaccination (Vet report", entry["field5"])
        resolved = wait_until(lambda: [json.loads(r["body"]) for r in self.backend.taken() if r["path"].endswith(f"/horse-document-dates/{query['fromFileDate']}/resolve")])
        self.assertEqual(resolved[0]["action"], "added")
        self.assertTrue(resolved[0]["diaryId"])
        wait_until(lambda: "1" == self.js(TEXT, '[data-tab="diary"] [data-slot="count"]'))
        self.shot("horse-page-diary-added.png")

        # The calendar at a narrow window: fewer months.
        self.resize_window(700)
        self.open(f"/app/calendar?date={found}", '[data-testid="calendar-day-panel"]')
        self.js("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))")
        wait_until(lambda: not self.js(SHOWN, '[data-testid="calendar-day-panel"]'))
        wait_until(lambda: self.js("return document.querySelector('[data-months]').dataset.months") == "2")
        self.shot("calendar-narrow.png")
        self.resize_window(1280)

        # ---- the files page ------------------------------------------------------
        self.open("/app/files", '[data-slot="files-page"]')
        wait_until(lambda: self.js("return document.querySelectorAll('[data-slot=\"files-page\"] tbody tr[data-document-id]').length") == 2)
        self.assertEqual(self.js("return document.querySelector('table').dataset.layout"), "desktop")
        self.js("const i = document.querySelector('[data-slot=\"files-search\"]'); i.value = 'nova'; i.dispatchEvent(new Event('input', {bubbles: true}))")
        wait_until(lambda: self.js("return document.querySelectorAll('tbody tr[data-document-id]').length") == 2)
        self.js("const i = document.querySelector('[data-slot=\"files-search\"]'); i.value = 'zebra'; i.dispatchEvent(new Event('input', {bubbles: true}))")
        self.wait_text("No files match your search.")
        self.js("const i = document.querySelector('[data-slot=\"files-search\"]'); i.value = ''; i.dispatchEvent(new Event('input', {bubbles: true}))")
        wait_until(lambda: self.js("return document.querySelectorAll('tbody tr[data-document-id]').length") == 2)
        self.shot("files-page.png")
        self.resize_window(640)
        wait_until(lambda: self.js("return document.querySelector('table')?.dataset.layout") == "compact")
        self.shot("files-page-compact.png")
        self.resize_window(1280)
        wait_until(lambda: self.js("return document.querySelector('table')?.dataset.layout") == "desktop")

        # Opening: the photo from the app's own copy (named by its id, the extension from its content type).
        docs = self.api("GET", "/documents")
        photo = next(d for d in docs if d["contentType"] == "image/jpeg")
        pdf = next(d for d in docs if d["contentType"] == "application/pdf")
        copies = os.path.join(app_data_dir(self.home), "horse-documents")
        # The copy counts once the app's index lists it: the file lands a moment before the index does,
        # and a click in between rightly opens the signed link instead.
        index = os.path.join(copies, "u-anna", "_index.json")

        def listed():
            try:
                return photo["documentId"] in json.load(open(index)).get("files", {})
            except (OSError, ValueError):
                return False
        wait_until(listed)
        # A pointer click lands where the button was measured: nothing may still be moving.
        self.settled()
        self.click(f'tr[data-document-id="{photo["documentId"]}"] [data-action="open-document"]')
        # Opened once the log names it: the log may exist a moment before its line is written.
        wait_until(lambda: os.path.exists(self.opened_log) and open(self.opened_log).read().split())
        self.assertEqual(open(self.opened_log).read().split(),
                         ["file://" + os.path.join(copies, "u-anna", photo["documentId"] + ".jpg")])
        # The 15 MB PDF has no copy and opens by its signed link; the host opens no link to this
        # machine (the test's blob store is on the loopback), so the user is told it failed.
        self.click(f'tr[data-document-id="{pdf["documentId"]}"] [data-action="open-document"]')
        self.wait_text("Could not open the file")
        self.assertEqual(len(open(self.opened_log).read().split()), 1)
        self.assertTrue(self.backend.taken(f"/api/horse-documents/{pdf['documentId']}/url"))

    def test_a_shared_horse_shows_only_what_its_access_allows(self):
        horse = self.api("POST", "/horses", {"name": "Comet", "gender": "gelding", "color": "gray"}, account=BEN)
        access = {"info": "view", "analyses": "edit", "diary": "view", "finance": "none", "files": "none"}
        self.api("POST", f"/horses/{horse['horseId']}/shares", {"emailOrUsername": "anna", "access": access, "permission": "analyze"}, account=BEN)
        self.start_signed_in(ANNA["email"], ANNA["password"])
        self.resize_window(1280)
        # Asking for the files tab of a horse whose files are closed to the user ends on the information.
        self.open(f"/app/horses/{horse['horseId']}?tab=documents", '[data-slot="horse-page"][data-loaded="true"]')
        self.assertEqual(self.js("return [...document.querySelectorAll('[data-tab]')].map(b => b.dataset.tab)"), ["info", "diary", "analyses"])
        wait_until(lambda: self.js("return document.querySelector('[data-panel]')?.dataset.panel") == "info")
        self.assertFalse(self.js(SHOWN, '[data-action="edit-horse"]'))
        self.assertFalse(self.js(SHOWN, '[data-slot="horse-actions"]'))
        self.assertFalse(self.js(SHOWN, '[data-action="choose-photo"]'))
        self.assertIn("Managed by", self.js(BODY))
        self.assertIn("Ben Ek", self.js(BODY))
        self.shot("horse-page-shared.png")
        self.open_tab("analyses")
        wait_until(lambda: self.js(SHOWN, '[data-action="new-analysis"]'))
        self.open_tab("diary")
        wait_until(lambda: self.js(SHOWN, '[data-slot="diary-section"]'))
        self.assertFalse(self.js(SHOWN, '[data-slot="diary-add-menu"]'))
        self.assertFalse(self.js(SHOWN, '[data-slot="diary-section"] [data-action="add"]'))
        # The chosen tab comes back when the user returns through the history.
        self.open_tab("analyses")
        self.click('nav a[href="/app/files"]')
        wait_until(lambda: self.js(SHOWN, '[data-slot="files-page"]'))
        self.js("history.back()")
        wait_until(lambda: self.js(SHOWN, '[data-slot="horse-page"][data-loaded="true"]'))
        wait_until(lambda: self.js("return document.querySelector('[data-panel]')?.dataset.panel") == "analyses")
                # The route's identifier never reaches a request unless it looks like one.
        self.open("/app/horses/x%3Fy", "body")
        wait_until(lambda: "Horse not found" in self.js(BODY) or self.js("return location.pathname") == "/app/horses")
        self.assertFalse([r for r in self.backend.taken() if r["path"].startswith("/api/horses/x")])


if __name__ == "__main__":
    unittest.main()
