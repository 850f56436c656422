"""The sign-in page in the real app against the fake back end: a wrong password
shows its text, and the right one signs the user in from the form; Google and
Apple through the host's real loopback servers, the test playing the browser."""
import base64
import hashlib
import http.client
import json
import os
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(__file__))
from hostkit import BackendAppCase, make_jwt  # noqa: E402
from test_smoke import OUT  # noqa: E402
from webdriver import wait_until  # noqa: E402

ANNA = {"userId": "u-anna", "email": "anna@example.com", "username": "anna", "password": "Secret1!",
        "firstName": "Anna", "userRoles": [{"roleName": "Admin"}], "googleCode": "g-code-1"}
SETTINGS = json.load(open(os.path.join(os.path.dirname(__file__), "..", "..", "config", "build-settings.json")))["common"]

# Types into a field the way the web view's input does, so the page's bindings see it.
TYPE = """
const [selector, text] = arguments;
const input = document.querySelector(selector);
Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, text);
input.dispatchEvent(new Event('input', {bubbles: true}));
"""
BOX = "return document.querySelector('[data-slot=\"general-error\"] p')?.textContent ?? ''"



def claims_of(token):
    """The claims of an unsigned-looking token."""
    part = token.split(".")[1]
    return json.loads(base64.urlsafe_b64decode(part + "=" * (-len(part) % 4)))

class SignInPages(BackendAppCase):
    HOME_PREFIX = "velmora-e2e-signin-"

    def setUp(self):
        super().setUp()
        # What the app hands to the system browser is written here instead.
        self.launches = os.path.join(self.home, "launches.txt")
        self.env["VELMORA_E2E_LAUNCH_LOG"] = self.launches
        self.backend.add_account(**ANNA)
        for path in ("/api/analyses", "/api/horses"):
            self.backend.script(path, (200, "[]"))
        self.start()
        wait_until(lambda: self.driver.execute("return !!document.querySelector('#identifier')"), timeout=20)

    def sign_in(self, identifier, password):
        self.driver.execute(TYPE, "#identifier", identifier)
        self.driver.execute(TYPE, "#password", password)
        self.driver.execute("document.querySelector('button[type=\"submit\"]').click()")

    def opened(self, prefix):
        """The one address starting with `prefix` that the page gave the system browser, parsed."""
        def find():
            try:
                with open(self.launches) as f:
                    return [line for line in f.read().splitlines() if line.startswith(prefix)]
            except FileNotFoundError:
                return []
        found = wait_until(find, timeout=15)
        self.assertEqual(len(found), 1, found)
        url = urllib.parse.urlsplit(found[0])
        return url, dict(urllib.parse.parse_qsl(url.query))

    def browser(self, port, method, target, body=None, origin=None):
        """One request as the browser would send it to the loopback server: (status, body)."""
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        headers = {"Host": f"localhost:{port}"}
        if origin:
            headers["Origin"] = origin
        if body is not None:
            headers["Content-Type"] = "text/plain;charset=UTF-8"
        try:
            conn.request(method, target, body=body, headers=headers)
            res = conn.getresponse()
            return res.status, res.read().decode(errors="replace")
        finally:
            conn.close()

    def pending(self, slot):
        return self.driver.execute(f"return document.querySelector('[data-slot=\"{slot}\"]').getAttribute('aria-busy')") == "true"

    def test_google_from_the_button_through_the_loopback_server_to_signed_in(self):
        self.driver.execute("document.querySelector('[data-slot=\"google\"]').click()")
        url, query = self.opened(SETTINGS["google_auth_origin"] + "/o/oauth2/v2/auth?")
        redirect = urllib.parse.urlsplit(query["redirect_uri"])
        self.assertEqual((redirect.scheme, redirect.hostname, redirect.path), ("http", "localhost", ""))
        port, state = redirect.port, query["state"]
        self.assertRegex(state, r"^[0-9a-f]{32}$")
        self.assertIn("&scope=email%20profile%20openid&access_type=offline&", url.query)
        # PKCE: only the verifier's hash goes to the browser.
        self.assertEqual(query["code_challenge_method"], "S256")
        self.assertRegex(query["code_challenge"], r"^[A-Za-z0-9_-]{43}$")
        self.backend.google_authorize("g-code-1", query["code_challenge"], "S256")
        wait_until(lambda: self.pending("google"), timeout=5)
        self.driver.screenshot(os.path.join(OUT, "sign-in-google-pending.png"))

        # Google sends the browser back with the code; the server answers its callback page.
        status, page = self.browser(port, "GET", f"/?code=g-code-1&state={state}&scope=email")
        self.assertEqual(status, 200)
        self.assertIn("fetch('/callback'", page)
        own = f"http://localhost:{port}"
        good = json.dumps({"token": "g-code-1", "type": "code", "state": state})
        # A wrong or stale state, or another origin, is refused and the attempt waits on.
        self.assertEqual(self.browser(port, "POST", "/callback", json.dumps({"token": "g-code-1", "type": "code",
                                                                             "state": "0" * 32}), own)[0], 400)
        self.assertEqual(self.browser(port, "POST", "/callback", good, "http://evil.example")[0], 403)
        self.assertEqual(self.backend.taken("/token"), [])
        self.assertTrue(self.pending("google"))

        self.assertEqual(self.browser(port, "POST", "/callback", good, own)[0], 200)
        wait_until(lambda: self.driver.execute("return location.pathname.startsWith('/app')"), timeout=20)
        [exchange] = self.backend.taken("/token")
        form = urllib.parse.parse_qsl(exchange["body"])
        self.assertEqual(form[:5], [
            ("code", "g-code-1"), ("client_id", SETTINGS["google_desktop_client_id"]),
            ("client_secret", SETTINGS["google_desktop_client_secret"]), ("redirect_uri", own),
            ("grant_type", "authorization_code")])
        self.assertEqual(form[5][0], "code_verifier")
        digest = base64.urlsafe_b64encode(hashlib.sha256(form[5][1].encode()).digest()).rstrip(b"=").decode()
        self.assertEqual(digest, query["code_challenge"])
        [login] = self.backend.taken("/api/login-external")
        body = json.loads(login["body"])
        self.assertEqual(body["provider"], "google")
        self.assertEqual(self.driver.execute("return localStorage.getItem('velmora_block_deeplink')"), "1")
        self.driver.screenshot(os.path.join(OUT, "sign-in-google-done.png"))

    def start_apple(self):
        self.driver.execute("document.querySelector('[data-slot=\"apple\"]').click()")
        url, query = self.opened(SETTINGS["apple_id_origin"] + "/auth/authorize?")
        self.assertEqual(query["redirect_uri"], "http://localhost:7071/api/apple-auth-callback")
        self.assertTrue(query["state"].startswith("port:"))
        self.assertRegex(query["nonce"], r"^[0-9a-f]{32}$")
        return int(query["state"][5:]), query["nonce"]

    def apple_redirect(self, port, claims, state=None):
        """The back end's redirect after Apple posted to it: the loopback GET with the answer."""
        user = json.dumps({"name": {"firstName": "Anna", "lastName": "Berg"}, "email": ANNA["email"]})
        query = urllib.parse.urlencode({"code": "a-code", "id_token": make_jwt(claims),
                                        "state": state or f"port:{port}", "user": user})
        return self.browser(port, "GET", f"/?{query}")

    def test_apple_takes_the_id_token_that_carries_its_nonce(self):
        port, nonce = self.start_apple()
        wait_until(lambda: self.pending("apple"), timeout=5)
        self.driver.screenshot(os.path.join(OUT, "sign-in-apple-pending.png"))
        status, page = self.apple_redirect(port, {"email": ANNA["email"], "nonce": nonce})
        self.assertEqual(status, 200)
        self.assertIn("Login Successful", page)
        wait_until(lambda: self.driver.execute("return location.pathname.startsWith('/app')"), timeout=20)
        [login] = self.backend.taken("/api/login-external")
        body = json.loads(login["body"])
        self.assertEqual((body["provider"], body["firstName"], body["lastName"]), ("apple", "Anna", "Berg"))

    def test_apple_ignores_an_id_token_with_another_nonce(self):
        port, nonce = self.start_apple()
        # The host's server itself refuses another attempt's answer: a token with
        # another nonce, or one routed with another port's state.
        for claims, state in (({"email": ANNA["email"], "nonce": "f" * 32}, None),
                              ({"email": ANNA["email"], "nonce": nonce}, f"port:{port + 1}")):
            status, page = self.apple_redirect(port, claims, state)
            self.assertEqual(status, 200)
            self.assertIn("Login Failed", page)
        self.assertEqual(self.driver.execute("return location.pathname"), "/")
        self.assertTrue(self.pending("apple"))
        self.driver.screenshot(os.path.join(OUT, "sign-in-apple-wrong-nonce.png"))
        # Still waiting for its own answer, which then signs in. Answers are
        # handed on in the order they came: once the right one's sign-in has
        # reached the back end, a refused one would have been there before it.
        status, page = self.apple_redirect(port, {"email": ANNA["email"], "nonce": nonce})
        self.assertIn("Login Successful", page)
        wait_until(lambda: self.driver.execute("return location.pathname.startsWith('/app')"))
        [login] = self.backend.taken("/api/login-external")
        self.assertEqual(claims_of(json.loads(login["body"])["idToken"])["nonce"], nonce)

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
