"""The page's session service in the real app against the fake back end: e-mail
sign-in, the session kept across a restart, sign-out, and the legacy token
snapshot moved into the host store through the real secret-store plugin."""
import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from hostkit import BackendAppCase, app_data_dir, invoke, make_jwt  # noqa: E402
from webdriver import wait_until  # noqa: E402

SETTINGS = os.path.join(os.path.dirname(__file__), "..", "..", "config", "build-settings.json")
ANNA = {"userId": "u-anna", "email": "anna@example.com", "username": "anna", "password": "Secret1!",
        "firstName": "Anna", "userRoles": [{"roleName": "Admin"}]}


def legacy_password():
    with open(SETTINGS) as f:
        return json.load(f)["common"]["legacy_snapshot_password"]


class Session(BackendAppCase):
    HOME_PREFIX = "velmora-e2e-session-"

    def setUp(self):
        super().setUp()
        self.backend.add_account(**ANNA)
        self.token_file = os.path.join(app_data_dir(self.home), "auth-tokens.json")
        self.start()

    def start(self):
        super().start(wait_for_test_surface=True)

    def state(self):
        return self.driver.execute("return window.__velmoraTest.sessionState()")

    def test_email_sign_in_is_kept_sealed_restored_after_a_restart_and_removed_by_sign_out(self):
        self.assertEqual(self.page("initializeAuth"), {"ok": True, "value": None})
        self.assertEqual(self.state()["status"], "unauthenticated")

        self.assertEqual(self.page("loginUser", "anna@example.com", "Secret1!"), {"ok": True, "value": {"success": True}})
        state = self.state()
        self.assertEqual(state["status"], "authenticated")
        self.assertEqual((state["user"]["userId"], state["user"]["hasToken"]), ("u-anna", True))
        # The host keeps the pair sealed: none of it is readable in the file.
        with open(self.token_file, "rb") as f:
            sealed = f.read()
        for secret in (b"refresh-u-anna", b"anna@example.com", b"refreshToken"):
            self.assertNotIn(secret, sealed)
        self.assertEqual(os.stat(self.token_file).st_mode & 0o077, 0)
        saved = self.driver.execute("return localStorage.getItem('velmora_user')")
        self.assertNotIn("refresh-", saved)

        # A restart restores the session from the host store without signing in again.
        self.start()
        self.assertEqual(self.page("initializeAuth"), {"ok": True, "value": None})
        state = self.state()
        self.assertEqual((state["status"], state["restored"]), ("authenticated", True))
        self.assertEqual(state["user"]["username"], "anna")
        self.assertEqual(state["user"]["userRoles"], [{"roleName": "Admin"}])
        me = self.page("apiRequest", "/users/me")
        self.assertTrue(me["ok"], me)
        self.assertEqual(me["value"]["data"]["userId"], "u-anna")
        self.assertEqual(len(self.backend.taken("/api/login-with-email")), 1)
        self.assertTrue(self.backend.taken("/api/users/me")[0]["headers"]["authorization"].startswith("Bearer "))

        # Sign-out removes the file and ends with a fresh page at "/".
        self.driver.execute("window.__velmoraTest.logout(); window.__beforeSignOut = true;")
        wait_until(lambda: not os.path.exists(self.token_file))
        wait_until(lambda: self.driver.execute("return !window.__beforeSignOut && !!window.__velmoraTest"))
        self.assertEqual(self.driver.execute("return location.pathname"), "/")
        self.assertEqual(invoke(self.driver, "get_stored_auth_tokens"), {"ok": True, "value": None})
        self.assertIsNone(self.driver.execute("return localStorage.getItem('velmora_user')"))

    def test_a_legacy_snapshot_pair_moves_into_the_host_store(self):
        snapshot = os.path.join(app_data_dir(self.home), "auth-tokens.hold")
        # Without a legacy file the step finds nothing and writes none.
        self.assertEqual(self.page("initializeAuth"), {"ok": True, "value": None})
        self.assertEqual(self.state()["status"], "unauthenticated")
        self.assertFalse(os.path.exists(snapshot))

        token = make_jwt({"sub": "u-old", "exp": int(time.time()) + 3600})
        record = json.dumps({"token": token, "refreshToken": "R-legacy", "userId": "old@example.com",
                             "email": "old@example.com"}).encode()
        vault = {"snapshotPath": snapshot}
        for cmd, args in (("plugin:vaultkeep|initialize", {**vault, "password": legacy_password()}),
                          ("plugin:vaultkeep|create_client", {**vault, "client": "velmora-auth"}),
                          ("plugin:vaultkeep|save_store_record", {**vault, "client": "velmora-auth", "key": "tokens",
                                                                  "value": list(record)}),
                          ("plugin:vaultkeep|save", vault)):
            self.assertTrue(invoke(self.driver, cmd, args)["ok"], cmd)
        self.assertTrue(os.path.exists(snapshot))

        self.backend.answer_signed_in_page("u-old")
        self.start()
        self.assertEqual(self.page("initializeAuth"), {"ok": True, "value": None})
        state = self.state()
        self.assertEqual((state["status"], state["user"]["userId"]), ("authenticated", "u-old"))
        stored = invoke(self.driver, "get_stored_auth_tokens")["value"]
        self.assertEqual((stored["token"], stored["refreshToken"], stored["userId"]), (token, "R-legacy", "old@example.com"))

        # The record is gone from the snapshot once the host has the pair.
        self.start()
        self.assertTrue(invoke(self.driver, "plugin:vaultkeep|initialize", {**vault, "password": legacy_password()})["ok"])
        self.assertTrue(invoke(self.driver, "plugin:vaultkeep|load_client", {**vault, "client": "velmora-auth"})["ok"])
        self.assertEqual(invoke(self.driver, "plugin:vaultkeep|get_store_record",
                                {**vault, "client": "velmora-auth", "key": "tokens"}), {"ok": True, "value": None})


if __name__ == "__main__":
    unittest.main(verbosity=2)
