"""The signed-in home, settings, badges and administration pages in the real app
against the fake back end and the fake website: what a user sees on each, with
a screenshot of every screen under tests/e2e/out/."""
import json
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from hostkit import BackendAppCase, app_data_dir  # noqa: E402
from webdriver import wait_until  # noqa: E402
from kit import SHOWN  # noqa: E402

ANNA = {"userId": "u-anna", "email": "anna@example.com", "username": "anna", "password": "Secret1!",
        "firstName": "Anna", "userRoles": [{"roleName": "Admin"}]}
HORSES = [
    {"horseId": "h-1", "name": "Stella", "breed": "hANOVERIAN", "color": "Bay", "gender": "Mare",
     "dateOfBirth": "2016-04-02", "ownerId": "u-anna", "createdAt": "2024-01-02T10:00:00"},
    {"horseId": "h-2", "name": "Orion", "breed": "Friesian", "color": "Black", "gender": "Stallion",
     "ownerId": "u-anna", "createdAt": "2023-05-01T10:00:00"},
    {"horseId": "h-3", "name": "Pippa", "ownerId": "someone", "isShared": True, "createdAt": "2022-01-01T10:00:00"},
]
ANALYSES = [
    {"analysisId": "a-1", "horseId": "h-1", "horseName": "Stella", "status": "completed", "gait": "trot",
     "createdAt": "2025-03-04T09:30:00", "anomaliesDetected": 2, "findingLevel": "watch"},
    {"analysisId": "a-2", "horseId": "h-1", "status": "failed", "gait": "walk", "createdAt": "2025-03-05T09:30:00"},
]
HORSE_OF_THE_WEEK = {"horseName": "Bella Notte", "breed": "ARABIAN", "age": 0, "color": "Chestnut", "gender": "Mare"}

TEXT = "const el = document.querySelector(arguments[0]); return el ? el.innerText : null"


class HomePages(BackendAppCase):
    HOME_PREFIX = "velmora-e2e-home-"

    def setUp(self):
        super().setUp()
        self.backend.add_account(**ANNA)
        self.backend.script("/api/health", (200, json.dumps({"status": "ok"})))
        self.backend.script("/api/horses", (200, HORSES))
        self.backend.script("/api/analyses", {"status": 200, "body": ANALYSES, "headers": {"x-total-count": "2"}})
        self.backend.script("/api/get-current-horse-of-the-week", (200, {"success": True, "data": HORSE_OF_THE_WEEK}))
        self.start_signed_in(ANNA["email"], ANNA["password"])

    def text(self, css):
        return self.driver.execute(TEXT, css) or ""

    def saved_preferences(self):
        try:
            with open(os.path.join(app_data_dir(self.home), "app-preferences.json")) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def cached_profile_currency(self):
        """The currency of the profile in the page's disk cache: None without one, "" without a currency."""
        try:
            with open(os.path.join(app_data_dir(self.home), "cache", "u-anna_user-profile.cache.json")) as f:
                return json.load(f)["data"].get("preferredCurrency", "")
        except OSError:
            return None
        except ValueError:
            return ""

    def currency_reports(self):
        sent = [(r["method"], json.loads(r["body"] or "{}")) for r in self.backend.taken("/api/users/me/locale")]
        return [s for s in sent if "currency" in s[1]]

    def test_home_shows_the_cards_and_the_blog_carousel_of_the_website(self):
        feed = "/feeds/blog/en.json"
        image = "/feeds/blog/images/reading-a-trot-analysis.webp"
        pictures_in = ("const imgs = [...document.querySelectorAll('[data-slot=\"blog-carousel\"] img')];"
                       "return imgs.length > 0 && imgs.every(i => i.complete)")
        # The sign-in in setUp goes on to the home page by itself, at a moment of its own:
        # that load is let finish (its picture asked for after its feed), so that this one is counted alone.
        self.wait_path("/app")
        wait_until(lambda: self.driver.execute(pictures_in))
        feeds, images = len(self.backend.taken(feed, server="site")), len(self.backend.taken(image, server="site"))
        self.open("/app", '[data-slot="blog-carousel"] img')
        wait_until(lambda: "Stella" in self.text('[data-slot="horse-in-evidence"]'))
        wait_until(lambda: self.driver.execute(pictures_in))
        evidence = self.text('[data-slot="horse-in-evidence"]')
        self.assertIn("Hanoverian", evidence)
        self.assertIn("years", evidence)
        last = self.text('[data-slot="last-analysis"]')
        self.assertIn("Stella on", last)
        self.assertIn("Trot", last)
        week = self.text('[data-slot="horse-of-the-week"]')
        self.assertIn("Bella Notte", week)
        self.assertIn("N/A", week)
        blog = self.text('[data-slot="blog-carousel"]')
        self.assertIn("Reading a trot analysis", blog)
        # This page asked for the first image once, and for the feed (through the host) once with it.
        asked = self.driver.read("return performance.getEntriesByType('resource').map(e => new URL(e.name).pathname)")
        self.assertEqual(asked.count(image), 1, asked)
        self.assertEqual((len(self.backend.taken(feed, server="site")) - feeds,
                          len(self.backend.taken(image, server="site")) - images), (1, 1))
        # The carousel moves on by itself: held still (as under the pointer) and at rest on a slide for the picture.
        self.driver.execute("document.querySelector('[data-slot=\"blog-carousel\"]').dispatchEvent(new MouseEvent('mouseenter'))")
        wait_until(lambda: not self.shown('[data-slot="blog-carousel"][data-moving]'))
        self.shot("home.png")

    def test_settings_show_the_currency_and_the_disk_use_and_clearing_keeps_the_session(self):
        self.open("/app/settings", '[data-slot="disk-usage"]')
        # Both show before they are known: the use once the folder is measured, the currency once the profile is in.
        wait_until(lambda: re.match(r"^\d+(\.\d)? MB / 500 MB$", self.text('[data-slot="disk-usage"]')))
        wait_until(lambda: self.text('[data-slot="currency-trigger"]').strip() == "EUR")
        self.shot("settings.png")

        # A report waiting in an outbox: the page asks before it is dropped.
        self.driver.execute("localStorage.setItem('velmora-analysis-quiz-outbox', JSON.stringify([{score: 1}]));"
                            "localStorage.setItem('velmora-language', 'en');")
        self.driver.execute("document.querySelector('[data-slot=\"clear-cache\"]').click()")
        wait_until(lambda: self.driver.execute(SHOWN, '[data-testid="unsent-items-dialog"]'))
        self.assertIn("Waiting to be sent: 1 ", self.text('[data-testid="unsent-items-dialog"]'))
        self.shot("settings-unsent.png")
        self.driver.execute("[...document.querySelectorAll('[data-testid=\"unsent-items-dialog\"] button')]"
                            ".find(b => b.innerText.trim() === 'Clear anyway').click(); window.__beforeReload = true;")
        wait_until(lambda: self.driver.execute("return !window.__beforeReload && !!window.__velmoraTest"), timeout=15)
        # Only the session's profile survives (the theme watcher writes its own keys again on load).
        keys = self.driver.execute("return Object.keys(localStorage)")
        self.assertIn("velmora_user", keys)
        self.assertFalse({"velmora-analysis-quiz-outbox", "velmora-language"} & set(keys))
        self.assertEqual(self.driver.execute("return location.pathname"), "/app/settings")
        wait_until(lambda: self.saved_preferences() == {"hasSeenGuide": False, "hasSeenVideoGuide": False})

    def test_a_chosen_currency_goes_to_the_account_and_is_still_chosen_after_a_restart(self):
        trigger = '[data-slot="currency-trigger"]'
        self.open("/app/settings", trigger)
        wait_until(lambda: self.text(trigger).strip() == "EUR")
        self.driver.click(self.driver.find(trigger))
        wait_until(lambda: self.driver.execute(SHOWN, '[data-slot="select-item"][data-value="JPY"]'))
        self.assertEqual(self.driver.execute(
            "return [...document.querySelectorAll('[data-slot=\"select-item\"]')].slice(0, 3).map(e => e.innerText.trim())"),
            ["EUR · Euro", "GBP · British Pound", "USD · US Dollar"])
        self.shot("settings-currency-list.png")
        self.driver.click(self.driver.find('[data-slot="select-item"][data-value="JPY"]'))
        wait_until(lambda: self.text(trigger).strip() == "JPY")
        # The same address also gets the language report of the signed-in frame.
        wait_until(lambda: self.currency_reports())
        self.assertEqual(self.currency_reports(), [("PATCH", {"currency": "JPY"})])
        # The file is written beside the request, not before it.
        wait_until(lambda: self.saved_preferences().get("currency") == "JPY")
        # After the request the page drops the profile it cached (without a currency); a restart
        # before that would read the old profile and send the saved choice once more.
        wait_until(lambda: self.cached_profile_currency() in (None, "JPY"))

        self.start(wait_for_test_surface=True)
        self.open("/app/settings", trigger)
        wait_until(lambda: self.text(trigger).strip() == "JPY")
        self.assertEqual(self.currency_reports(), [("PATCH", {"currency": "JPY"})])
        self.shot("settings-currency-restart.png")

    def test_badges_are_awarded_from_the_data_and_kept_in_the_app_data_folder(self):
        self.open("/app/user/badges", '[data-badge-id="winner-horse"]')
        # The badges show before the data has awarded them, and the file is written after that.
        achieved = "return [...document.querySelectorAll('[data-badge-id][data-achieved=\"true\"]')].map(e => e.dataset.badgeId)"
        wait_until(lambda: self.driver.execute(achieved) == ["stable-keeper", "first-stride"])
        self.assertEqual(self.driver.execute("return document.querySelectorAll('[data-badge-id]').length"), 14)

        def stored():
            try:
                with open(os.path.join(app_data_dir(self.home), "badges.json")) as f:
                    return {b["id"]: b["achieved"] for b in json.load(f)["badges"]}
            except (OSError, ValueError):
                return None
        wait_until(lambda: stored() == {"onboarding-master": False, "stable-keeper": True, "first-stride": True,
                                        "loyal-companion": False, "stride-specialist": False})
        # The hand-award helpers exist in this (test) build.
        self.assertTrue(self.driver.execute("return typeof window.testBadgeAchievement === 'function'"))
        self.shot("badges.png")

    def test_the_administration_page_shows_its_form_to_an_administrator(self):
        self.open("/app/admin", '[data-slot="horse-of-the-week-form"]')
        self.assertIn("Select Horse of the Week", self.text('[data-slot="admin-page"]'))
        self.shot("admin.png")


if __name__ == "__main__":
    unittest.main(verbosity=2)
