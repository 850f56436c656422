"""A horse's diary and expenses in the real app against the fake back end: a vet
visit with a next appointment and a price is added (after a save the back end
refuses, which keeps what was typed), shows in the diary and, in the account's
currency, in the expenses with its trend and forecast; it is then edited and
deleted. An entry added while the back end is down shows at once and is sent
by the change queue when it is back."""
import datetime
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from kit import BODY, SHOWN, TEXT, TYPE, SignedInCase  # noqa: E402
from webdriver import wait_until  # noqa: E402

ANNA = {"userId": "u-anna", "email": "anna@example.com", "username": "anna", "password": "Secret1!",
        "firstName": "Anna", "lastName": "Lind", "isActive": True, "preferredCurrency": "CHF"}

VALUE = "const el = document.querySelector(arguments[0]); return el ? el.value : null"
# Whether the element's centre is its own (a pop-over still moving into place is not).
ON_TOP = """
const el = document.querySelector(arguments[0]);
if (!el) return false;
const r = el.getBoundingClientRect();
const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
return !!hit && (hit === el || el.contains(hit));
"""
EDITOR = '[data-slot="diary-editor"]'


def month_start(day, n):
    """The first day of the month n months after the day's."""
    index = day.year * 12 + day.month - 1 + n
    return datetime.date(index // 12, index % 12 + 1, 1)


class Diary(SignedInCase):
    HOME_PREFIX = "velmora-e2e-diary-"
    ACCOUNT = ANNA

    def setUp(self):
        super().setUp()
        self.today = datetime.date.today()

    # ---- helpers ---------------------------------------------------------------

    def click(self, css, timeout=15):
        """Clicks once nothing covers the element (a toast, a closing dialog, a pop-over still moving)."""
        wait_until(lambda: self.js(SHOWN, css), timeout=timeout)
        self.js("document.querySelector(arguments[0]).scrollIntoView({block: 'center'})", css)
        wait_until(lambda: self.js(ON_TOP, css), timeout=timeout)
        self.driver.click(self.driver.find(css))

    def wait_text(self, text, timeout=15):
        wait_until(lambda: text in self.js(BODY), timeout=timeout)

    def seed_horse(self, entries):
        """A horse with diary entries, made from another device of the owner's."""
        token = self.backend.sign_in(ANNA)
        horse = self.backend.api("POST", "/horses", {"name": "Stella", "gender": "mare"}, token)
        for entry in entries:
            self.backend.api("POST", f"/horses/{horse['horseId']}/diaries", {"horseId": horse["horseId"], **entry}, token)
        return horse["horseId"]

    def open_records(self, horse_id, tab="diary"):
        self.open(f"/app/dev/horse-records?horse={horse_id}&tab={tab}", '[data-slot="horse-records"] [role="tablist"]')

    def pick_date(self, field, day):
        """Opens a date field's calendar, steps to the day's month and picks the day."""
        self.click(f'{EDITOR} [data-field="{field}"] [data-slot="date-field"]')
        wait_until(lambda: self.js(SHOWN, "[data-bits-day]"), timeout=10)
        cell = f'[data-value="{day.isoformat()}"] [data-bits-day]'
        for _ in range(3):
            if self.js(SHOWN, cell):
                break
            self.click('[data-calendar-next-button]')
        self.click(cell)
        wait_until(lambda: not self.js(SHOWN, "[data-bits-day]"), timeout=5)

    def go_offline(self):
        for path, server in (("/api/health", "api"), ("/", "api"), ("/", "blob")):
            self.backend.script(path, {"drop": True}, server=server)
        wait_until(lambda: self.hook("data", "checkConnection")["value"]["isOnline"] is False, timeout=20)

    def go_online(self):
        self.backend.script("/api/health", (200, '{"status": "ok"}'))
        for server in ("api", "blob"):
            self.backend.script("/", (404, "{}"), server=server)
        wait_until(lambda: self.hook("data", "checkConnection")["value"]["isOnline"] is True, timeout=40)

    def posts(self, horse_id):
        return [json.loads(r["body"]) for r in self.backend.taken(f"/api/horses/{horse_id}/diaries") if r["method"] == "POST"]

    # ---- the road of one entry -------------------------------------------------

    def test_a_vet_visit_is_added_shown_in_the_expenses_edited_and_deleted(self):
        t = self.today
        three_back = month_start(t, -3)
        horse_id = self.seed_horse([
            {"category": "boarding", "field1": "Oak Yard", "field2": "full_livery", "field3": three_back.isoformat(),
             "field5": "450", "field6": "hay,bedding,turnout"},
            {"category": "shoeing", "field1": "normal", "field2": month_start(t, 0).isoformat(), "field5": "90",
             "field3": month_start(t, 2).replace(day=10).isoformat(), "field4": "Tom Smith"},
            {"category": "vaccinations", "field1": "influenza", "field2": month_start(t, -1).isoformat(), "field6": "65"},
        ])
        self.start_signed_in(ANNA["email"], ANNA["password"])
        self.open_records(horse_id)
        wait_until(lambda: self.js("return document.querySelectorAll('[data-slot=\"diary-count\"]').length") == 3, timeout=20)
        self.click('[data-slot="diary-section"][data-category="boarding"] button[data-state]')
        wait_until(lambda: "Oak Yard" in self.js(TEXT, '[data-slot="diary-section"][data-category="boarding"]'), timeout=10)
        boarding = self.js(TEXT, '[data-slot="diary-section"][data-category="boarding"]')
        for text in ("Full livery", "CHF", "450", "Ongoing", "Hay, Bedding, Turnout"):
            self.assertIn(text, boarding)
        self.js("document.querySelector('[data-slot=\"diary-section\"][data-category=\"boarding\"]').scrollIntoView({block: 'end'})")
        self.shot("diary-tab.png")

        # The add menu lists the eleven categories; the vet visit opens its form on today's date.
        self.click('[data-slot="diary-add-menu"]')
        wait_until(lambda: self.js(SHOWN, '[data-slot="diary-add-menu-list"] [data-category="boarding"]'), timeout=10)
        self.assertEqual(self.js("return document.querySelectorAll('[data-slot=\"diary-add-menu-list\"] [data-category]').length"), 11)
        self.shot("diary-add-menu.png")
        self.click('[data-slot="diary-add-menu-list"] [data-category="veterinary"]')
        wait_until(lambda: self.js(SHOWN, f'{EDITOR}[data-category="veterinary"]'), timeout=10)
        self.assertIn("(CHF)", self.js(TEXT, f'{EDITOR} [data-field="field7"] label'))

        self.js(TYPE, "#diary-veterinary-field2", "Dr. " + "Hoof" * 300)
        self.js(TYPE, "#diary-veterinary-field3", "Lameness check")
        self.js(TYPE, "#diary-veterinary-field7", "120")
        next_visit = month_start(t, 1).replace(day=15)
        self.pick_date("field5", next_visit)

        # The back end refuses the first save (a name past its limit): the form stays with what was typed.
        self.click(f'{EDITOR} [data-action="save"]')
        wait_until(lambda: self.js(SHOWN, '[data-slot="diary-editor-error"]'), timeout=15)
        self.assertIn("Failed to save entry", self.js(TEXT, '[data-slot="diary-editor-error"]'))
        self.assertEqual(self.js(VALUE, "#diary-veterinary-field3"), "Lameness check")
        self.assertEqual(self.js(VALUE, "#diary-veterinary-field7"), "120")
        self.shot("diary-editor-error.png")

        self.js(TYPE, "#diary-veterinary-field2", "Dr. Hoof")
        self.click(f'{EDITOR} [data-action="save"]')
        self.wait_text("Entry added successfully")
        wait_until(lambda: not self.js(SHOWN, EDITOR), timeout=10)
        [refused, sent] = self.posts(horse_id)[-2:]
        self.assertEqual(len(refused["field2"]), 1204)
        self.assertEqual({k: sent[k] for k in ("category", "field1", "field2", "field3", "field5", "field7", "field4")},
                         {"category": "veterinary", "field1": t.isoformat(), "field2": "Dr. Hoof", "field3": "Lameness check",
                          "field5": next_visit.isoformat(), "field7": "120", "field4": None})
        vet = '[data-slot="diary-section"][data-category="veterinary"]'
        wait_until(lambda: "Dr. Hoof" in self.js(TEXT, vet), timeout=10)
        self.assertIn("CHF", self.js(TEXT, f'{vet} [data-field="field7"]'))

        # Expenses: this month holds the visit, the shoeing, the boarding; next month the visit's next appointment.
        self.click('[data-tab="expenses"]')
        wait_until(lambda: self.js(SHOWN, '[data-slot="expenses-trend"]'), timeout=15)
        total = self.js(TEXT, '[data-slot="expenses-month-total"]')
        self.assertIn("CHF", total)
        self.assertIn("660", total)
        self.assertEqual(self.js("return document.querySelectorAll('[data-slot=\"expenses-bar\"]').length"), 15)
        self.assertEqual(self.js("return document.querySelectorAll('[data-slot=\"expenses-bar\"][data-planned]').length"), 3)
        # Last month held the boarding and a 65 vaccination: 660 against 515.
        self.assertIn("+28% vs", self.js(TEXT, '[data-slot="expenses-change"]'))
        # Toasts gone, the chart in view.
        wait_until(lambda: not self.js(SHOWN, "[data-sonner-toast]"), timeout=15)
        self.js("document.querySelector('[data-slot=\"expenses-trend\"]').scrollIntoView({block: 'end'})")
        self.shot("expenses-tab.png")
        self.click(f'[data-slot="expenses-bar"][data-month="{month_start(t, 1).strftime("%Y-%m")}"]')
        wait_until(lambda: "Planned for" in self.js(TEXT, '[data-slot="expenses-month"]'), timeout=10)
        self.assertIn("570", self.js(TEXT, '[data-slot="expenses-month-total"]'))

        # Edit, then delete.
        self.click('[data-tab="diary"]')
        self.click('[data-slot="diary-section"][data-category="veterinary"] button[data-state]')
        self.click(f'{vet} [data-action="edit"]')
        wait_until(lambda: self.js(VALUE, "#diary-veterinary-field3") == "Lameness check", timeout=10)
        self.js(TYPE, "#diary-veterinary-field3", "Follow-up")
        self.click(f'{EDITOR} [data-action="save"]')
        self.wait_text("Entry updated successfully")
        wait_until(lambda: "Follow-up" in self.js(TEXT, vet), timeout=10)
        [put] = [r for r in self.backend.taken() if r["method"] == "PUT"]
        self.assertEqual(json.loads(put["body"])["fieldsVersion"], 2)
        self.assertEqual(json.loads(put["body"])["field5"], next_visit.isoformat())

        self.click(f'{vet} [data-action="delete"]')
        self.click('[data-action="confirm-delete"]')
        self.wait_text("Entry deleted successfully")
        wait_until(lambda: "No Veterinary visits recorded yet" in self.js(TEXT, vet), timeout=10)
        self.assertEqual(len([r for r in self.backend.taken() if r["method"] == "DELETE"]), 1)

    def test_an_entry_added_while_the_back_end_is_down_is_sent_when_it_is_back(self):
        horse_id = self.seed_horse([])
        self.start_signed_in(ANNA["email"], ANNA["password"])
        self.open_records(horse_id)
        wait_until(lambda: self.js(SHOWN, '[data-slot="diary-section"][data-category="shoeing"]'), timeout=20)
        self.go_offline()

        self.click('[data-slot="diary-section"][data-category="shoeing"] [data-action="add"]')
        wait_until(lambda: self.js(SHOWN, f'{EDITOR}[data-category="shoeing"]'), timeout=10)
        self.js(TYPE, "#diary-shoeing-field4", "Tom Smith")
        self.click(f'{EDITOR} [data-action="save"]')
        self.wait_text("Entry added successfully")
        shoeing = '[data-slot="diary-section"][data-category="shoeing"]'
        wait_until(lambda: "Tom Smith" in self.js(TEXT, shoeing), timeout=10)
        temp = self.js(f"return document.querySelector('{shoeing} [data-slot=\"diary-entry\"]').dataset.diaryId")
        self.assertTrue(temp.startswith("temp_"), temp)
        self.assertEqual(self.posts(horse_id), [])

        self.go_online()
        posts = wait_until(lambda: self.posts(horse_id), timeout=40)
        self.assertEqual(len(posts), 1)
        self.assertEqual((posts[0]["category"], posts[0]["field1"], posts[0]["field2"], posts[0]["field4"]),
                         ("shoeing", "normal", self.today.isoformat(), "Tom Smith"))
        # The card takes the back end's record.
        entry = f"{shoeing} [data-slot=\"diary-entry\"]"
        wait_until(lambda: not self.js(f"return document.querySelector('{entry}').dataset.diaryId").startswith("temp_"), timeout=20)
        self.assertEqual(self.js(f"return document.querySelectorAll('{entry}').length"), 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
