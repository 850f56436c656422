"""The sign-in page in the real app against the fake back end: a wrong password
shows its text, and the right one signs the user in from the form."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from hostkit import BackendAppCase  # noqa: E402
from test_smoke import OUT  # noqa: E402
from webdriver import wait_until  # noqa: E402

ANNA = {"userId": "u-anna", "email": "anna@example.com", "username": "anna", "password": "Secret1!",
        "firstName": "Anna", "userRoles": [{"roleName": "Admin"}]}

# Types into a field the way the web view's input does, so the page's bindings see it.
TYPE = """
const [selector, text] = arguments;
const input = document.querySelector(selector);
Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, text);
input.dispatchEvent(new Event('input', {bubbles: true}));
"""
BOX = "return document.querySelector('[data-slot=\"general-error\"] p')?.textContent ?? ''"


class SignInPages(BackendAppCase):
    HOME_PREFIX = "velmora-e2e-signin-"

    def setUp(self):
        super().setUp()
        self.backend.add_account(**ANNA)
        for path in ("/api/analyses", "/api/horses"):
            self.backend.script(path, (200, "[]"))
        self.start()
        wait_until(lambda: self.driver.execute("return !!document.querySelector('#identifier')"), timeout=20)
        wait_until(lambda: not self.driver.execute("return !!document.getElementById('app-splash')"), timeout=15)

    def sign_in(self, identifier, password):
        self.driver.execute(TYPE, "#identifier", identifier)
        self.driver.execute(TYPE, "#password", password)
        self.driver.execute("document.querySelector('button[type=\"submit\"]').click()")

    def test_a_wrong_password_shows_its_text_and_the_right_one_signs_in(self):
        self.driver.screenshot(os.path.join(OUT, "sign-in.png"))
        self.sign_in("anna@example.com", "wrong")
        self.assertEqual(wait_until(lambda: self.driver.execute(BOX), timeout=15), "Invalid username or password.")
        self.assertEqual(self.driver.execute("return location.pathname"), "/")
        self.driver.screenshot(os.path.join(OUT, "sign-in-wrong-password.png"))

        self.sign_in("  anna@example.com ", "Secret1!")
        wait_until(lambda: self.driver.execute("return location.pathname.startsWith('/app')"), timeout=20)
        sent = self.backend.taken("/api/login-with-email")
        self.assertEqual(len(sent), 2)
        self.assertIn('"email":"anna@example.com"', sent[1]["body"].replace(" ", ""))

    def test_a_username_signs_in_by_username(self):
        self.sign_in("anna", "Secret1!")
        wait_until(lambda: self.driver.execute("return location.pathname.startsWith('/app')"), timeout=20)
        self.assertEqual(len(self.backend.taken("/api/login-with-username")), 1)

    def test_sign_up_leads_to_the_inbox_page_and_the_link_verifies_the_address(self):
        self.backend.script("/api/register", (200, "{}"))
        self.backend.script("/api/users/verify-email", (200, "{}"))
        self.driver.execute("document.querySelector('a[href=\"/signup\"]').click()")
        wait_until(lambda: self.driver.execute("return !!document.querySelector('#first-name')"), timeout=15)
        for field, value in (("#first-name", "Max"), ("#last-name", "Robinson"), ("#username", "maxr"),
                             ("#email", "max@example.com"), ("#password", "Secret1!"),
                             ("#confirm-password", "Secret1!")):
            self.driver.execute(TYPE, field, value)
        self.driver.screenshot(os.path.join(OUT, "sign-up.png"))
        self.driver.execute("document.querySelector('#terms').click()")
        self.driver.execute("document.querySelector('button[type=\"submit\"]').click()")
        text = wait_until(lambda: self.driver.execute(
            "return document.querySelector('[data-slot=\"sent-to\"]')?.textContent"), timeout=15)
        self.assertIn("max@example.com", text)
        self.driver.screenshot(os.path.join(OUT, "sign-up-check-inbox.png"))
        sent = self.backend.taken("/api/register")
        self.assertEqual(len(sent), 1)

        self.driver.navigate("app://localhost/verify-email?token=t%2B1")
        wait_until(lambda: self.driver.execute(
            "return document.querySelector('[data-slot=\"verify-email\"]')?.dataset.status") == "success", timeout=15)
        self.assertEqual(self.backend.taken("/api/users/verify-email")[0]["query"], "token=t%2B1")
        wait_until(lambda: self.driver.execute("return location.search") == "?email_verified=true", timeout=15)


if __name__ == "__main__":
    unittest.main(verbosity=2)
