"""The page's API client inside the real app against the fake back end: a call
through the HTTP plugin (apiRequest) and one through the host (hostApiRequest)."""
import json
import os
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from hostkit import start_fake_backend, invoke, make_jwt, start_app  # noqa: E402
from test_smoke import user_env  # noqa: E402
from webdriver import wait_until  # noqa: E402

BASE = "http://localhost:7071/api"

PAGE_CALL = """
const [name, a, b, done] = arguments;
window.__velmoraTest[name](a, b).then(done, e => done({ok: false, error: String(e)}));
"""


class ApiClient(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.backend = start_fake_backend()
        cls.home = tempfile.mkdtemp(prefix="velmora-e2e-api-")
        cls.driver = start_app(user_env(cls.home))
        wait_until(lambda: cls.driver.execute("return !!window.__velmoraTest"))

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.backend.close()
        shutil.rmtree(cls.home, ignore_errors=True)

    def setUp(self):
        self.backend.reset()

    def page(self, name, *args):
        padded = list(args) + [None] * (2 - len(args))
        return self.driver.execute_async(PAGE_CALL, name, *padded)

    def test_api_request_sends_the_page_header_set_and_returns_the_reply(self):
        self.backend.script("/api/e2e/echo", {"status": 201, "body": {"echo": "Ästrid"},
                                              "headers": {"etag": '"e1"', "x-total-count": "3"}})
        answer = self.page("apiRequest", "/e2e/echo", {"method": "POST", "body": {"name": "Ästrid"},
                                                       "requiresAuth": False, "correlationId": "e2e-c1"})
        self.assertTrue(answer["ok"], answer)
        self.assertEqual(answer["value"]["data"], {"echo": "Ästrid"})
        self.assertEqual((answer["value"]["status"], answer["value"]["etag"]), (201, '"e1"'))
        self.assertEqual(answer["value"]["headers"].get("x-total-count"), "3")

        [sent] = self.backend.taken("/api/e2e/echo")
        self.assertEqual(sent["method"], "POST")
        headers = sent["headers"]
        self.assertEqual(headers.get("x-app-platform"), "desktop-linux")
        self.assertEqual(headers.get("x-app-version"), "1.4.2")
        self.assertEqual(headers.get("x-correlation-id"), "e2e-c1")
        self.assertEqual(headers.get("content-type"), "application/json")
        self.assertEqual(headers.get("accept"), "application/json")
        self.assertNotIn("authorization", headers)
        self.assertEqual(json.loads(sent["body"]), {"name": "Ästrid"})

        # A failed reply reaches the page as ApiClientError with the server's fields.
        self.backend.script("/api/e2e/form", (422, json.dumps({
            "message": "Check the form", "code": "VALIDATION_ERROR", "validationErrors": {"email": "taken"}})))
        failed = self.page("apiRequest", "/e2e/form", {"method": "PUT", "body": {}, "requiresAuth": False})
        self.assertFalse(failed["ok"])
        self.assertEqual({k: failed["error"].get(k) for k in ("name", "message", "status", "code", "validationErrors")},
                         {"name": "ApiClientError", "message": "Check the form", "status": 422,
                          "code": "VALIDATION_ERROR", "validationErrors": {"email": ["taken"]}})
        # Signed out: an authorised call is refused before anything is sent.
        refused = self.page("apiRequest", "/e2e/private")
        self.assertEqual(refused["error"]["message"], "Authentication required")
        self.assertEqual(self.backend.taken("/api/e2e/private"), [])

    def test_host_api_request_goes_through_the_host_with_the_stored_token(self):
        token = make_jwt({"sub": "u-1", "exp": int(time.time()) + 3600})
        stored = invoke(self.driver, "store_auth_tokens",
                        {"request": {"token": token, "refreshToken": "R-1", "userId": "u-1", "apiBaseUrl": BASE}})
        self.assertTrue(stored["ok"], stored)
        try:
            self.backend.script("/api/e2e/horses", (200, '[{"horseId":"h1"}]'))
            answer = self.page("hostApiRequest", "/e2e/horses")
            self.assertEqual(answer, {"ok": True, "value": [{"horseId": "h1"}]})
            [sent] = self.backend.taken("/api/e2e/horses")
            self.assertEqual(sent["headers"].get("authorization"), f"Bearer {token}")
            self.assertEqual(sent["headers"].get("x-app-platform"), "linux")
            self.assertTrue(sent["headers"].get("x-correlation-id", "").startswith("native-"), sent["headers"])

            # The host's error text reaches the page through the one mapping.
            self.backend.script("/api/e2e/missing", (404, '{"error":"Horse not found"}'))
            failed = self.page("hostApiRequest", "/e2e/missing", {"method": "DELETE"})
            self.assertEqual(failed["error"]["message"], "Horse not found")
            self.assertEqual(failed["error"]["status"], 404)
            self.assertEqual(failed["error"]["data"], {"error": "Horse not found"})
        finally:
            invoke(self.driver, "clear_auth_tokens")


if __name__ == "__main__":
    unittest.main(verbosity=2)
