"""The change queue survives a kill in the middle of its replay: horses created
offline are replayed after a restart, and the back end gets every one exactly
once, also when the app was killed while the back end held a create's answer
(the create made, its answer never heard)."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from kit import SignedInCase  # noqa: E402
from hostkit import app_data_dir  # noqa: E402
from webdriver import wait_until  # noqa: E402

ANNA = {"userId": "u-anna", "email": "anna@example.com", "username": "anna", "password": "Secret1!",
        "firstName": "Anna", "lastName": "Lind", "isActive": True, "createdAt": "2024-03-05T09:30:00Z"}
NAMES = ["Alpha", "Bravo", "Charlie"]


class ChangeQueueKill(SignedInCase):
    HOME_PREFIX = "velmora-e2e-queue-kill-"
    ACCOUNT = ANNA

    # ---- helpers ---------------------------------------------------------------

    def queue_file(self):
        return os.path.join(app_data_dir(self.home), "offline-data", "sync-queue.json")

    def stored_queue(self):
        with open(self.queue_file()) as f:
            return json.load(f)

    def write_offline_creates(self):
        """Three horses created while the back end was down, as the queue keeps them."""
        items = []
        for n, name in enumerate(NAMES, 1):
            temp = f"temp_17000000000{n}_abc{n}"
            items.append({"id": f"sq_17000000000{n}_q{n}", "createdAt": 1700000000000 + n, "retries": 0,
                          "userId": ANNA["userId"], "operation": "create", "entityType": "horse", "entityId": temp,
                          "tempId": temp, "endpoint": "/horses", "method": "POST", "body": {"name": name, "gender": "mare"}})
        os.makedirs(os.path.dirname(self.queue_file()), exist_ok=True)
        with open(self.queue_file(), "w") as f:
            json.dump(items, f, separators=(",", ":"))

    def start_returning(self):
        """Starts the app on this home; the session stored by the first sign-in is restored."""
        self.start(wait_for_test_surface=True)
        wait_until(lambda: (self.page("sessionState") or {}).get("status") == "authenticated", timeout=20)
        self.report_online()
        wait_until(lambda: self.hook("data", "checkConnection")["value"]["isOnline"], timeout=20)

    def creates(self):
        return [r for r in self.backend.taken("/api/horses") if r["method"] == "POST"]

    def horses_at_back_end(self):
        token = self.backend.sign_in(ANNA)
        return sorted(h["name"] for h in self.backend.api("GET", "/horses", token=token))

    def prepare(self):
        """Signed in once (the session is stored), then stopped with three offline creates queued."""
        self.start_signed_in(ANNA["email"], ANNA["password"])
        self.quit_app()
        self.write_offline_creates()

    def replay_after_restart(self):
        self.start_returning()
        state = self.hook("data", "sync")
        self.assertTrue(state["ok"], state)
        self.assertEqual(state["value"]["syncErrors"], [])
        self.assertEqual(self.stored_queue(), [])
        self.assertEqual(self.horses_at_back_end(), NAMES)
        # Every repeat named the same create as its first attempt.
        ids = {}
        for r in self.creates():
            body = json.loads(r["body"])
            ids.setdefault(body["name"], set()).add(body["clientRequestId"])
        self.assertEqual(sorted(ids), NAMES)
        self.assertTrue(all(len(v) == 1 for v in ids.values()), ids)

    # ---- paths -----------------------------------------------------------------

    def test_a_kill_while_the_back_end_holds_a_create_s_answer_sends_every_horse_once(self):
        self.prepare()
        # The first create is answered at once; the second is made but its answer is held.
        self.backend.script("/api/horses", {"passThrough": True}, {"passThrough": True, "delayMs": 600000},
                            {"passThrough": True}, method="POST")
        self.start_returning()
        self.driver.execute("window.__velmoraTest.data.sync(); return true;")
        wait_until(lambda: len(self.creates()) == 2, timeout=30)
        # The finished create left the file before the next one went out.
        self.assertEqual([i["body"]["name"] for i in self.stored_queue()], ["Bravo", "Charlie"])
        self.kill_app()
        self.assertEqual(self.horses_at_back_end(), ["Alpha", "Bravo"])

        self.replay_after_restart()
        self.assertEqual([json.loads(r["body"])["name"] for r in self.creates()], ["Alpha", "Bravo", "Bravo", "Charlie"])

    def test_a_kill_as_the_first_answer_comes_in_sends_every_horse_once(self):
        self.prepare()
        self.backend.script("/api/horses", {"passThrough": True}, method="POST")
        self.start_returning()
        self.driver.execute("window.__velmoraTest.data.sync(); return true;")
        # Killed while the page takes the first answer and stores the queue file.
        wait_until(lambda: len(self.creates()) >= 1, timeout=30, interval=0.01)
        self.kill_app()
        with open(self.queue_file()) as f:
            left = json.load(f)  # whole: never an empty or cut file
        self.assertLessEqual(len(left), 3)

        self.replay_after_restart()

if __name__ == "__main__":
    unittest.main()
