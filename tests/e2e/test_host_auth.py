"""Sign-in tokens and back-end requests from the page, against a loopback back end
on the test build's back-end origin (http://localhost:7071)."""
import json
import os
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from hostkit import BackendAppCase, app_data_dir, app_local_data_dir, invoke, make_jwt  # noqa: E402

PORT = 7071
BASE = f"http://localhost:{PORT}/api"
AUTH_REQUIRED = {"ok": False, "error": "AUTH_REQUIRED: Authentication required"}
NOT_ALLOWED = "API base URL is not one of the configured back-end origins"


class Listener:
    """A loopback port that counts every connection made to it."""

    def __enter__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.base = f"http://127.0.0.1:{self.port}/api"
        self.connections = 0
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()
        return self

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.connections += 1
            conn.close()

    def __exit__(self, *exc):
        self.sock.close()


class HostAuth(BackendAppCase):
    HOME_PREFIX = "velmora-e2e-auth-"

    def setUp(self):
        super().setUp()
        self.backend.answer_signed_in_page("u-1")
        self.token_file = os.path.join(app_data_dir(self.home), "auth-tokens.json")
        self.start()

    def restart(self):
        self.start()

    def call(self, cmd, args=None):
        return invoke(self.driver, cmd, args)

    def store(self, token, refresh, **extra):
        return self.call("store_auth_tokens", {"request": {"token": token, "refreshToken": refresh, **extra}})

    def assert_app_headers(self, request):
        self.assertEqual(request["headers"].get("x-app-platform"), "linux")
        self.assertEqual(request["headers"].get("x-app-version"), "1.4.2")

    def test_session_is_refreshed_kept_sealed_on_disk_and_restored_after_a_restart(self):
        self.assertEqual(self.call("get_stored_auth_tokens"), {"ok": True, "value": None})
        self.assertEqual(self.call("get_auth_token", {"request": {"apiBaseUrl": BASE}}), AUTH_REQUIRED)

        now_s = int(time.time())
        expired = make_jwt({"sub": "u-1", "exp": now_s - 1})
        stored = self.store(expired, "R-1", userId="u-1", email="rider@example.test", apiBaseUrl=BASE)
        self.assertEqual(stored, {"ok": True, "value": {
            "token": expired, "refreshToken": "R-1", "expiresAt": (now_s - 1) * 1000,
            "userId": "u-1", "email": "rider@example.test", "apiBaseUrl": BASE}})

        # Only this user can read the file, and it holds none of the record in clear.
        with open(self.token_file, "rb") as f:
            sealed = f.read()
        for secret in (expired.encode(), expired.split(".")[1].encode(), b"R-1", b"refreshToken", b"rider@example.test"):
            self.assertNotIn(secret, sealed)
        with self.assertRaises(UnicodeDecodeError):
            sealed.decode("utf-8")
        self.assertEqual(os.stat(self.token_file).st_mode & 0o077, 0)
        key_file = os.path.join(app_local_data_dir(self.home), "auth-tokens.key")
        self.assertEqual(os.stat(key_file).st_mode & 0o077, 0)

        fresh = make_jwt({"sub": "u-1", "exp": now_s + 3600, "jti": "fresh"})
        self.backend.script("/api/refresh-token",
                            (200, json.dumps({"token": fresh, "refreshToken": "R-2", "expiresIn": 3600})))
        # Several parts of the page ask at once: one refresh serves them all.
        answers = self.driver.execute_async("""
const [base, done] = arguments;
const ipc = window.__VELMORA_IPC__;
Promise.allSettled(Array.from({length: 10}, () => ipc.invoke('get_auth_token', {request: {apiBaseUrl: base}})))
  .then(all => done(all.map(a => a.status === 'fulfilled' ? a.value : {error: String(a.reason)})));
""", BASE)
        self.assertEqual(len(answers), 10)
        self.assertTrue(all(a == answers[0] for a in answers), answers)
        renewed = answers[0]
        self.assertEqual((renewed["token"], renewed["refreshToken"], renewed["expiresAt"], renewed["userId"]),
                         (fresh, "R-2", (now_s + 3600) * 1000, "u-1"))
        posts = self.backend.host_taken()
        self.assertEqual([(r["method"], r["path"]) for r in posts], [("POST", "/api/refresh-token")])
        self.assertEqual(json.loads(posts[0]["body"]), {"refreshToken": "R-1"})
        self.assertNotIn("authorization", posts[0]["headers"])
        self.assert_app_headers(posts[0])

        # A restart brings the renewed session back; a token with an hour left is
        # answered without a base URL and without asking the back end.
        self.restart()
        self.assertEqual(self.call("get_stored_auth_tokens"), {"ok": True, "value": renewed})
        self.assertEqual(self.call("get_auth_token", {"request": {}}), {"ok": True, "value": renewed})
        self.assertEqual(len(self.backend.host_taken("/api/refresh-token")), 1)

        self.assertEqual(self.call("clear_auth_tokens"), {"ok": True, "value": None})
        self.assertFalse(os.path.exists(self.token_file))
        self.assertEqual(self.call("get_auth_token", {"request": {"apiBaseUrl": BASE}}), AUTH_REQUIRED)
        self.restart()
        self.assertEqual(self.call("get_stored_auth_tokens"), {"ok": True, "value": None})
        self.assertEqual(len(self.backend.host_taken("/api/refresh-token")), 1)

    def test_a_refused_refresh_signs_the_user_out_for_good(self):
        expired = make_jwt({"sub": "u-1", "exp": int(time.time()) - 1})
        self.assertTrue(self.store(expired, "R-1", userId="u-1", apiBaseUrl=BASE)["ok"])
        self.backend.script("/api/refresh-token", (401, '{"message":"expired"}'))
        self.assertEqual(self.call("host_api_request", {"request": {"endpoint": "/horses", "method": "GET"}}),
                         {"ok": False, "error": "AUTH_SESSION_EXPIRED: Session expired. Please log in again."})
        self.assertEqual([r["path"] for r in self.backend.host_taken()], ["/api/refresh-token"])  # no retry, no request
        self.assertFalse(os.path.exists(self.token_file))
        self.restart()
        self.assertEqual(self.call("get_stored_auth_tokens"), {"ok": True, "value": None})
        self.assertEqual(self.call("get_auth_token", {"request": {"apiBaseUrl": BASE}}), AUTH_REQUIRED)
        self.assertEqual(len(self.backend.host_taken("/api/refresh-token")), 1)

    def test_api_requests_carry_the_bearer_token_the_app_headers_and_map_replies(self):
        def api(endpoint, method="GET", **extra):
            return self.call("host_api_request", {"request": {"endpoint": endpoint, "method": method, **extra}})

        # Signed out: refused before anything is sent.
        self.assertEqual(api("/horses", apiBaseUrl=BASE, requiresAuth=True), AUTH_REQUIRED)
        self.assertEqual(self.backend.host_taken(), [])

        token = make_jwt({"sub": "u-1", "exp": int(time.time()) + 3600})
        self.assertTrue(self.store(token, "R-1", userId="u-1", apiBaseUrl=BASE)["ok"])
        self.backend.script("/api/horses", (201, '{"id":"h-1"}'))
        # No base URL in the call: the stored one is used.
        self.assertEqual(api("/horses", "POST", body={"name": "Ästrid", "legs": [1, 2]}, requiresAuth=True),
                         {"ok": True, "value": {"id": "h-1"}})
        sent = self.backend.taken("/api/horses")
        self.assertEqual(len(sent), 1)
        self.assertEqual(sent[0]["method"], "POST")
        self.assertEqual(sent[0]["headers"].get("authorization"), f"Bearer {token}")
        self.assert_app_headers(sent[0])
        self.assertTrue(sent[0]["headers"].get("content-type", "").startswith("application/json"), sent[0])
        self.assertEqual(json.loads(sent[0]["body"]), {"name": "Ästrid", "legs": [1, 2]})

        self.backend.script("/api/public", (200, "[]"))
        self.assertEqual(api("/public", apiBaseUrl=BASE, requiresAuth=False), {"ok": True, "value": []})
        public = self.backend.taken("/api/public")[0]
        self.assertNotIn("authorization", public["headers"])
        self.assert_app_headers(public)

        cases = [  # (status, reply body, content type, method, what the page gets)
            (204, "", "application/json", "DELETE", {"ok": True, "value": {}}),
            (200, "null", "application/json", "GET", {"ok": True, "value": None}),
            (200, "hello world", "text/plain", "GET", {"ok": True, "value": {"message": "hello world"}}),
            (404, '{"error":"nope"}', "application/json", "GET",
             {"ok": False, "error": 'API error 404: {"error":"nope"}'}),
            (500, "", "application/json", "PUT", {"ok": False, "error": "API error 500: "}),
        ]
        for status, body, ctype, method, expected in cases:
            with self.subTest(status=status, body=body, method=method):
                self.backend.script("/api/case", (status, body, ctype))
                self.assertEqual(api("/case", method, requiresAuth=True), expected)
        self.assertEqual([r["method"] for r in self.backend.taken("/api/case")], [c[3] for c in cases])
        self.assertTrue(all(r["headers"].get("authorization") == f"Bearer {token}"
                            for r in self.backend.taken("/api/case")))

        # A method that is no HTTP token is refused before anything is sent.
        for method in ("", "GET /x"):
            with self.subTest(method=method):
                r = api("/case", method, requiresAuth=True)
                self.assertFalse(r["ok"])
                self.assertTrue(r["error"].startswith("Invalid HTTP method: "), r)
        self.assertEqual(len(self.backend.taken("/api/case")), len(cases))

        self.assertEqual(self.backend.taken("/api/refresh-token"), [])

    def test_a_loopback_listener_named_as_base_receives_nothing(self):
        expired = make_jwt({"sub": "u-1", "exp": int(time.time()) - 1})
        self.assertTrue(self.store(expired, "R-1", userId="u-1", apiBaseUrl=BASE)["ok"])
        with Listener() as listener:
            others = [listener.base, f"http://127.0.0.1:{PORT}/api", f"https://localhost:{PORT}/api",
                      f"http://localhost:{PORT}@127.0.0.1:{listener.port}/api", f"http://localhost:{PORT}/api?"]
            for base in others:
                with self.subTest(base=base):
                    refused = {"ok": False, "error": NOT_ALLOWED}
                    self.assertEqual(self.call("host_api_request", {"request": {
                        "apiBaseUrl": base, "endpoint": "/horses", "method": "GET", "requiresAuth": True}}), refused)
                    for cmd in ("get_auth_token", "refresh_auth_token", "start_auth_refresh_scheduler"):
                        self.assertEqual(self.call(cmd, {"request": {"apiBaseUrl": base}}), refused, cmd)
                    self.assertEqual(self.call("host_upload_analysis_video", {"request": {
                        "apiBaseUrl": base, "localVideoPath": "/nowhere.mp4", "fileName": "v.mp4",
                        "clientUploadId": "c-1", "horseId": "h-1", "direction": "left", "gait": "walk",
                        "fps": None}}), refused)
                    self.assertEqual(self.store(expired, "R-9", userId="u-1", apiBaseUrl=base), refused)
            self.assertEqual(listener.connections, 0)
            self.later_refresh_reaches_only_the_configured_back_end()
            # A refresh or schedule taken up for another base would have been
            # due before this one (the stored token had expired): none came.
            self.assertEqual(listener.connections, 0)

    def later_refresh_reaches_only_the_configured_back_end(self):
        self.assertEqual(self.backend.host_taken(), [])
        # The record still names the configured back end, and still holds the first pair.
        stored = self.call("get_stored_auth_tokens")["value"]
        self.assertEqual((stored["refreshToken"], stored["apiBaseUrl"]), ("R-1", BASE))

        # An odd spelling of the configured origin is the configured origin; the record keeps its own text.
        fresh = make_jwt({"sub": "u-1", "exp": int(time.time()) + 3600, "jti": "fresh"})
        self.backend.script("/api/refresh-token", (200, json.dumps({"token": fresh, "refreshToken": "R-2"})))
        renewed = self.call("refresh_auth_token", {"request": {"apiBaseUrl": f"HTTP://LocalHost:{PORT}/x/../api/"}})
        self.assertTrue(renewed["ok"], renewed)
        self.assertEqual((renewed["value"]["refreshToken"], renewed["value"]["apiBaseUrl"]), ("R-2", BASE))
        self.assertEqual([r["path"] for r in self.backend.host_taken()], ["/api/refresh-token"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
