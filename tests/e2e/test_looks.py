"""What the signed-in screens look like and how they answer the keyboard, in the
real app against the fake back end: the language menu in dark mode and from
the keyboard (one menu open at a time), the narrow-window sidebar sheet as a
focus trap, the profile page at narrow widths in French and German, and dates
written the way the chosen language writes them. Every screen keeps a
screenshot under tests/e2e/out/."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from hostkit import BackendAppCase  # noqa: E402
from webdriver import WebDriverError, wait_until  # noqa: E402
from kit import SHOWN  # noqa: E402

ANNA = {"userId": "u-anna", "email": "anna@example.com", "username": "anna", "password": "Secret1!",
        "firstName": "Anna", "lastName": "Lindqvist-Vandersteen", "isActive": True, "isEmailVerified": True,
        "createdAt": "2024-03-05T09:30:00Z", "lastLoginAt": "2026-12-18T16:00:00Z",
        "userRoles": [{"roleName": "Admin"}]}

ENTER, ESCAPE, TAB, UP, DOWN = "\ue007", "\ue00c", "\ue004", "\ue013", "\ue015"
ACTIVE = ("const a = document.activeElement; return a ? (a.getAttribute('data-testid') || a.getAttribute('data-language')"
          " || a.textContent.trim()) : null")
BACKGROUND = "const e = document.querySelector(arguments[0]); return e ? getComputedStyle(e).backgroundColor : null"


def catalogue_text(language, key):
    with open(os.path.join(os.path.dirname(__file__), "..", "..", "web", "src", "lib", "i18n", "locales", f"{language}.json"),
              encoding="utf-8") as f:
        node = json.load(f)
    for part in key.split("."):
        node = node[part]
    return node


def is_light(css_colour):
    """True for a colour close to white ("rgb(255, 255, 255)" and the like)."""
    parts = [float(p) for p in css_colour[css_colour.index("(") + 1:-1].split(",")[:3]]
    return min(parts) > 200


class Looks(BackendAppCase):
    HOME_PREFIX = "velmora-e2e-looks-"

    def setUp(self):
        super().setUp()
        self.backend.add_account(**ANNA)
        self.start_signed_in(ANNA["email"], ANNA["password"])

    # -- helpers -------------------------------------------------------------
    def open(self, path, ready):
        """Loads an app page afresh; back once `ready` shows on the new document
        (not the old one still on screen) and the splash is gone."""
        d = self.driver
        d.execute("window.__looksOldPage = true")
        d.navigate(f"app://localhost{path}")
        wait_until(lambda: d.execute("return !window.__looksOldPage && !!document.querySelector(arguments[0])"
                                     " && !document.getElementById('app-splash')", ready), timeout=30)

    def keys(self, *keys):
        """Presses and releases each key in turn, as on a real keyboard."""
        actions = []
        for k in keys:
            actions += [{"type": "keyDown", "value": k}, {"type": "keyUp", "value": k}]
        d = self.driver
        d._request("POST", d.s("/actions"), {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})
        self.settled()

    def hover(self, css):
        d = self.driver
        element = {"element-6066-11e4-a52e-4f735466cecf": d.find(css)}
        d._request("POST", d.s("/actions"), {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                                                           "actions": [{"type": "pointerMove", "origin": element, "x": 0, "y": 0}]}]})

    def window(self, width, height=900):
        d = self.driver
        d._request("POST", d.s("/window/rect"), {"width": width, "height": height})
        wait_until(lambda: d.execute("return window.innerWidth") == width)

    def settings(self, language="en", mode="light"):
        self.driver.execute("localStorage.setItem('velmora-language', arguments[0]);"
                            "localStorage.setItem('mode-watcher-mode', arguments[1])", language, mode)

    def shown(self, css):
        return self.driver.execute(SHOWN, css)

    def click(self, css):
        # A sheet or menu that is still sliding in is not yet interactable: try again until it is.
        def clicked():
            try:
                self.driver.click(self.driver.find(css))
                return True
            except WebDriverError as e:
                if "not interactable" not in str(e):
                    raise
                return False
        wait_until(clicked, timeout=10)

    def active(self):
        return self.driver.execute(ACTIVE)

    # -- the language menu ---------------------------------------------------
    def test_the_language_menu_in_dark_mode_and_from_the_keyboard_and_only_one_menu_at_a_time(self):
        d = self.driver
        self.settings("en", "dark")
        self.open("/app", '[data-testid="language-switcher"]')
        wait_until(lambda: d.execute("return document.documentElement.classList.contains('dark')"))
        # The flag button is drawn in the theme's colours, not as a white square.
        self.assertFalse(is_light(d.execute(BACKGROUND, '[data-testid="language-switcher"]')))
        self.click('[data-testid="language-switcher"]')
        wait_until(lambda: self.shown('[data-slot="language-menu"]'))
        self.settled()
        self.assertFalse(is_light(d.execute(BACKGROUND, '[data-slot="language-menu"]')))
        colour = d.execute("return getComputedStyle(document.querySelector('[data-language=\"de\"]')).color")
        self.assertTrue(is_light(colour), colour)
        self.shot("looks-language-menu-dark.png")

        # Opening the user menu closes the language menu: never two menus at once.
        self.click('[data-testid="user-menu"]')
        wait_until(lambda: d.execute("return document.querySelectorAll('[role=menu]').length") == 1)
        self.assertFalse(self.shown('[data-slot="language-menu"]'))
        self.keys(ESCAPE)
        wait_until(lambda: not self.shown('[role=menu]'))

        # From the keyboard: Enter opens on the first entry, the arrows move and
        # wrap, Escape closes and gives the focus back to the flag button.
        d.execute("document.querySelector('[data-testid=\"language-switcher\"]').focus()")
        self.keys(ENTER)
        wait_until(lambda: self.active() == "en")
        self.keys(DOWN, DOWN)
        self.assertEqual(self.active(), "de")
        self.keys(UP, UP, UP)
        self.assertEqual(self.active(), "da")
        self.keys(ESCAPE)
        wait_until(lambda: not self.shown('[data-slot="language-menu"]'))
        self.assertEqual(self.active(), "language-switcher")

        # Enter on an entry chooses it: the page turns French.
        self.keys(DOWN)
        wait_until(lambda: self.active() == "en")
        self.keys(DOWN, DOWN, DOWN, ENTER)
        wait_until(lambda: d.execute("return localStorage.getItem('velmora-language')") == "fr")
        wait_until(lambda: d.execute("return document.querySelector('[data-testid=\"language-switcher\"] img').alt") == "Français")
        self.assertEqual(self.active(), "language-switcher")
        # The icon buttons name themselves in a tooltip, in the chosen language.
        d.execute("document.activeElement.blur()")
        self.hover('[data-testid="notification-bell"]')
        hints = "return [...document.querySelectorAll('[data-slot=\"hint\"]')].map(h => h.textContent.trim())"
        wait_until(lambda: d.execute(hints) == [catalogue_text("fr", "nav.notifications.title")])
        self.shot("looks-topbar-hint.png")
        d.execute("document.querySelector('[data-testid=\"language-switcher\"]').focus()")
        self.keys(ENTER)
        wait_until(lambda: self.shown('[data-slot="language-menu"]'))
        self.keys(DOWN, DOWN)
        self.shot("looks-language-menu-keyboard.png")

    # -- the sidebar sheet -----------------------------------------------------
    def test_the_narrow_window_sidebar_sheet_takes_the_focus_keeps_tab_inside_and_closes_with_escape(self):
        d = self.driver
        self.window(760)
        self.open("/app", '[data-testid="sidebar-toggle"]')
        self.assertFalse(self.shown('[data-slot="sidebar"]'))
        self.click('[data-testid="sidebar-toggle"]')
        wait_until(lambda: self.shown('[data-slot="sidebar"][data-mobile="true"]'))
        inside = "return !!document.activeElement && !!document.activeElement.closest('[data-slot=\"sidebar\"]')"
        wait_until(lambda: d.execute(inside))
        self.shot("looks-sidebar-sheet.png")
        seen = set()
        for _ in range(12):
            self.keys(TAB)
            self.assertTrue(d.execute(inside), f"Tab left the sheet for {self.active()!r}")
            seen.add(self.active())
        # Every entry is reachable; nothing behind the overlay is.
        for label in ("Home", "Horses", "Analyses", "Files", "Calendar", "Help", "Admin"):
            self.assertIn(label, seen)
        self.keys(ESCAPE)
        wait_until(lambda: not self.shown('[data-slot="sidebar"]'))
        self.assertEqual(self.active(), "sidebar-toggle")
        # A chosen entry closes the sheet too.
        self.click('[data-testid="sidebar-toggle"]')
        wait_until(lambda: self.shown('[data-slot="sidebar"]'))
        self.click('[data-slot="sidebar"] nav a[href="/app"]')
        wait_until(lambda: not self.shown('[data-slot="sidebar"]'))

    # -- the profile page at narrow widths ----------------------------------
    FITS = r"""
    const out = [];
    const vw = document.documentElement.clientWidth;
    if (document.documentElement.scrollWidth > vw) out.push('the page scrolls sideways');
    const box = (e) => e.getBoundingClientRect();
    const overlap = (a, b) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > 1 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 1;
    for (const card of document.querySelectorAll('[data-page="profile"] section[data-card]')) {
      const r = box(card);
      if (r.right > vw) out.push(card.dataset.card + ' card beyond the window');
      const title = card.querySelector('h2'), edit = card.querySelector('[data-edit]');
      if (title && edit && overlap(box(title), box(edit))) out.push(card.dataset.card + ': the Edit button covers the title');
      if (title && title.getClientRects().length > 2) out.push(card.dataset.card + ': title on more than two lines');
      for (const el of card.querySelectorAll('span, th, td, h2, button')) {
        const b = box(el);
        if (b.width && (b.right > r.right + 1 || b.left < r.left - 1)) out.push(card.dataset.card + ': "' + el.textContent.trim().slice(0, 30) + '" outside its card');
      }
      for (const th of card.querySelectorAll('th')) {
        const lines = Math.round(box(th).height / parseFloat(getComputedStyle(th).lineHeight || '20'));
        if (lines > 3) out.push(card.dataset.card + ': label "' + th.textContent.trim() + '" on ' + lines + ' lines');
      }
    }
    for (const p of document.querySelectorAll('[data-page="profile"] .rounded-full.whitespace-nowrap')) {
      const b = box(p);
      if (b.width && b.width < b.height * 1.5) out.push('pill "' + p.textContent.trim() + '" squeezed to ' + Math.round(b.width) + 'x' + Math.round(b.height));
    }
    const picture = document.querySelector('[data-card="picture"]');
    if (box(picture).width > 260) out.push('picture ' + Math.round(box(picture).width) + ' px wide');
    return out;
    """

    def test_the_profile_page_fits_at_760_and_800_px_in_french_and_german(self):
        d = self.driver
        for language in ("fr", "de"):
            for width in (760, 800):
                with self.subTest(language=language, width=width):
                    self.settings(language, "light")
                    self.window(width)
                    self.open("/app/user", '[data-card="overview"] table')
                    wait_until(lambda: "anna@example.com" in d.execute(
                        "return document.querySelector('[data-card=\"email\"]').innerText"))
                    self.settled()
                    self.shot(f"looks-profile-{language}-{width}.png")
                    self.assertEqual(d.execute(self.FITS), [])
        # Dark, wide, for the record of the theme's colours on the cards.
        self.settings("de", "dark")
        self.window(1600)
        self.open("/app/user", '[data-card="overview"] table')
        self.settled()
        self.assertEqual(d.execute(self.FITS), [])
        self.shot("looks-profile-de-1600-dark.png")

    # -- dates in the chosen language ----------------------------------------
    def test_dates_follow_the_chosen_language(self):
        d = self.driver
        written = "return document.querySelector('#admin-week').textContent.trim()"
        # The calendar's month and year drop-downs, as a user picks from them.
        choose = ("const s = document.querySelectorAll('[data-calendar-header] select')[arguments[0]];"
                  "s.value = arguments[1]; s.dispatchEvent(new Event('change', {bubbles: true}));")
        month_shown = ("const s = document.querySelector('[data-calendar-header] select');"
                       "return s.options[s.selectedIndex].textContent.trim()")
        for language, december, date, member in (("de", "Dezember", "21. Dezember 2026", "5.3.2024"),
                                                 ("fr", "décembre", "21 décembre 2026", "05/03/2024"),
                                                 ("en", "December", "December 21, 2026", "3/5/2024")):
            with self.subTest(language=language):
                self.settings(language, "light")
                self.open("/app/admin", '#admin-week[data-slot="date-field"]')
                self.click("#admin-week")
                wait_until(lambda: self.shown('[role="grid"]'))
                d.execute(choose, 1, "2026")
                d.execute(choose, 0, "12")
                # The calendar names the month in the language, and the day chosen there is written back in it.
                wait_until(lambda: d.execute(month_shown) == december)
                wait_until(lambda: self.shown('[data-value="2026-12-21"] [data-bits-day]'))
                if language == "de":
                    self.shot("looks-admin-calendar-de.png")
                self.click('[data-value="2026-12-21"] [data-bits-day]')
                wait_until(lambda: d.execute(written) == date)
                self.shot(f"looks-admin-date-{language}.png")
                self.open("/app/user", '[data-card="overview"] table')
                wait_until(lambda: member in d.execute("return document.querySelector('[data-card=\"overview\"]').innerText"))


if __name__ == "__main__":
    unittest.main()
