"""Files that cannot be used say why and offer a way on, in the real app against
the fake back end: a text file renamed .mp4 and a 0-byte file in the
new-analysis wizard's editor, and a 48 MB photo for a horse over the 20 MB limit."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from kit import SHOWN, SignedInCase  # noqa: E402
from hostkit import invoke  # noqa: E402
from webdriver import wait_until  # noqa: E402

ANNA = {"userId": "u-anna", "email": "anna@example.com", "username": "anna", "password": "Secret1!",
        "firstName": "Anna"}
TEXT = "const e = document.querySelector(arguments[0]); return e ? e.innerText : null"
CLICK = "document.querySelector(arguments[0]).click(); return true"


class BadFiles(SignedInCase):
    HOME_PREFIX = "velmora-e2e-bad-files-"
    ACCOUNT = ANNA

    def setUp(self):
        super().setUp()
        self.backend.script("/api/analyses/active/check", (200, json.dumps({"hasActive": False})))
        token = self.backend.sign_in(ANNA)
        self.horse = self.backend.api("POST", "/horses", {"name": "Bella", "breed": "arabian"}, token)["horseId"]
        self.folder = os.path.join(self.home, "Videos")
        os.makedirs(self.folder, exist_ok=True)

    def file(self, name, data=b"", size=None):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as f:
            f.write(data)
            if size is not None:
                f.truncate(size)
        return path

    def seed_dialog(self, path):
        self.assertEqual(invoke(self.driver, "e2e_seed_dialog", {"path": path}), {"ok": True, "value": None})

    def start_in(self, language, mode):
        self.start_signed_in(ANNA["email"], ANNA["password"])
        self.js("localStorage.setItem('velmora-language', arguments[0]); localStorage.setItem('mode-watcher-mode', arguments[1]);"
                "localStorage.setItem('velmora_video_guide_seen', 'true');"
                "localStorage.setItem('velmora_analysis_quiz_completed:u-anna', 'true')", language, mode)

    def test_a_text_file_and_an_empty_file_say_why_and_offer_another(self):
        text = self.file("notes.mp4", b"This is a shopping list, not a video.\n" * 40)
        empty = self.file("empty.mp4")
        for language, mode in (("en", "light"), ("de", "dark")):
            self.start_in(language, mode)
            self.open(f"/app/analyses/new?horse={self.horse}", "[data-testid=upload-button]")
            self.seed_dialog(text)
            self.js(CLICK, "[data-testid=upload-button]")
            wait_until(lambda: self.js(SHOWN, "[data-testid=load-problem][data-problem=notVideo]"), timeout=30)
            if language == "en":
                self.assertIn("This file is not a video.", self.js(TEXT, "[data-testid=load-problem]"))
            self.assertTrue(self.js(SHOWN, "[data-testid=load-problem-choose-another]"))
            self.shot(f"bad-file-not-a-video-{language}-{mode}.png")

            # "Choose another video" opens the dialog again: an empty file says so.
            self.seed_dialog(empty)
            self.js(CLICK, "[data-testid=load-problem-choose-another]")
            wait_until(lambda: self.js(SHOWN, "[data-testid=load-problem][data-problem=empty]"), timeout=30)
            if language == "en":
                self.assertIn("This file is empty (0 bytes).", self.js(TEXT, "[data-testid=load-problem]"))
            else:
                self.assertIn("Diese Datei ist leer", self.js(TEXT, "[data-testid=load-problem]"))
            self.shot(f"bad-file-empty-{language}-{mode}.png")

    def test_a_photo_over_20_mb_says_so_and_offers_another_file(self):
        big = self.file("huge.jpg", b"\xff\xd8\xff\xe0", size=48 * 1024 * 1024)
        small = self.file("not-a-picture.png", b"plain text")
        self.start_in("en", "light")
        self.open(f"/app/horses/{self.horse}", "[data-action=choose-photo]")
        self.seed_dialog(big)
        self.js(CLICK, "[data-action=choose-photo]")
        toast = "[data-sonner-toast]"
        wait_until(lambda: "under 20 MB" in (self.js(TEXT, toast) or ""), timeout=20)
        self.assertIn("Choose another file", self.js(TEXT, toast))
        self.assertNotIn("Please try again", self.js(TEXT, toast))
        self.shot("bad-photo-too-large-en-light.png")
        # The toast's button opens the dialog again.
        self.seed_dialog(small)
        # The refusal of the second file is a toast of its own, with the same text:
        # the first is marked, as it may still be leaving (or be gone before the new one shows).
        self.js("document.querySelectorAll('[data-sonner-toast]').forEach(t => { t.dataset.first = ''; })")
        self.js("[...document.querySelectorAll('[data-sonner-toast] button')].find(b => b.innerText.includes('Choose another file')).click(); return true")
        wait_until(lambda: any("PNG or JPEG" in t for t in self.js(
            "return [...document.querySelectorAll('[data-sonner-toast]:not([data-first])')].map(t => t.innerText)")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
