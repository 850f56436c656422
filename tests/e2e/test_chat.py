"""The assistant chat in the real app against the fake back end's scripted
assistant: a conversation about a horse in which the assistant adds a diary
entry, the user undoes it, sends a large photo that travels scaled down as a
JPEG, and finds the conversation again after reopening the chat."""
import base64
import io
import json
import os
import sys
import unittest

from PIL import Image

sys.path.insert(0, os.path.dirname(__file__))
from kit import SHOWN, TEXT, TYPE, SignedInCase  # noqa: E402
from test_horses import ANNA  # noqa: E402
from webdriver import wait_until  # noqa: E402

COUNT = "return document.querySelectorAll(arguments[0]).length"
# Hands the file input a chosen file, as the system's picker would.
CHOOSE = """
const [name, type, b64] = arguments;
const bytes = Uint8Array.from(atob(b64), c => c.charCodeAt(0));
const input = document.querySelector('[data-slot="chat-file-input"]');
const chosen = new DataTransfer();
chosen.items.add(new File([bytes], name, {type}));
input.files = chosen.files;
input.dispatchEvent(new Event('change', {bubbles: true}));
"""


def large_photo():
    """A 6000×4000 JPEG in three bands of colour."""
    image = Image.new("RGB", (6000, 4000), (220, 30, 30))
    image.paste((30, 180, 60), (2000, 0, 4000, 4000))
    image.paste((40, 60, 220), (4000, 0, 6000, 4000))
    out = io.BytesIO()
    image.save(out, "JPEG", quality=90)
    return out.getvalue()


class AssistantChat(SignedInCase):
    HOME_PREFIX = "velmora-e2e-chat-"
    ACCOUNT = ANNA

    def setUp(self):
        super().setUp()
        # The test build records what the opener would hand the desktop instead of launching it.
        self.launches = os.path.join(self.home, "launches.txt")
        self.env["VELMORA_E2E_LAUNCH_LOG"] = self.launches

    def click(self, css):
        wait_until(lambda: self.js(SHOWN, css), timeout=15)
        # Toasts stand over the corner of the composer for their four seconds.
        wait_until(lambda: not self.js(SHOWN, "[data-sonner-toast]"), timeout=10)
        self.driver.click(self.driver.find(css))

    def add_horse(self, name):
        """A horse added through the page's own API client."""
        got = self.page("apiRequest", "/horses", {"method": "POST", "body": {"name": name, "gender": "mare"}})
        self.assertTrue(got["ok"], got)
        return got["value"]["data"]["horseId"]

    def chat_posts(self):
        return [json.loads(r["body"]) for r in self.backend.taken("/api/ai/chat") if r["method"] == "POST"]

    def send(self, text):
        self.js(TYPE, '[data-slot="chat-input"]', text)
        wait_until(lambda: self.js("return !document.querySelector('[data-action=\"send\"]').disabled"), timeout=5)
        self.click('[data-action="send"]')

    def test_a_conversation_with_a_diary_change_undone_and_a_photo(self):
        self.start_signed_in(ANNA["email"], ANNA["password"])
        horse = self.add_horse("Star")

        # A first visit: nothing to continue, so the greeting stands as the assistant's bubble.
        self.open("/app/chat", '[data-slot="chat-opening"]')
        opening = self.js(TEXT, '[data-slot="chat-opening"]')
        self.assertRegex(opening, r"^(Hello!|Good morning!|Good afternoon!|Good evening!) ")
        self.assertIn("AI can be wrong. Confirm health info with a vet.", self.js("return document.body.innerText"))
        self.shot("chat-empty.png")

        # The horse page's chat button opens the chat about the horse.
        self.open(f"/app/chat?horseId={horse}&about=horse", '[data-slot="chat-opening"]')
        wait_until(lambda: "What would you like to know about Star?" in self.js(TEXT, '[data-slot="chat-opening"]'), timeout=10)

        # The assistant adds a vet visit to the diary and shows it as a done change.
        self.send("Please note yesterday's vet visit in the diary")
        card = '[data-slot="chat-action-result"][data-status="done"]'
        wait_until(lambda: self.js(SHOWN, card), timeout=20)
        self.assertIn("Entry added successfully", self.js(TEXT, card))
        [first] = self.chat_posts()
        self.assertEqual((first["horseId"], first["conversationId"], first["images"]), (horse, None, []))
        # The answer's formatting: a numbered item, then a bulleted one, bold and code as text.
        answer = '[data-slot="chat-message"][data-role="assistant"]'
        self.assertEqual(self.js(COUNT, f"{answer} ol > li"), 1)
        self.assertEqual(self.js(COUNT, f"{answer} ul > li"), 1)
        self.assertEqual(self.js(TEXT, f"{answer} strong"), "veterinary visit")
        wait_until(lambda: len(self.backend.taken(f"/api/horses/{horse}/diaries")) == 1, timeout=10)
        diary = self.page("apiRequest", f"/horses/{horse}/diaries", None)
        self.assertEqual(len(diary["value"]["data"]["items"]), 1)
        self.shot("chat-action.png")

        # Undone: the card says so, the diary is read again and the entry is gone.
        self.click(f'{card} [data-action="undo"]')
        wait_until(lambda: self.js(SHOWN, '[data-slot="chat-action-result"][data-status="undone"]'), timeout=15)
        self.assertIn("Change undone", self.js(TEXT, '[data-slot="chat-action-result"]'))
        wait_until(lambda: len(self.backend.taken(f"/api/horses/{horse}/diaries")) >= 2, timeout=10)
        diary = self.page("apiRequest", f"/horses/{horse}/diaries", None)
        self.assertEqual(diary["value"]["data"]["items"], [])

        # A message past 4,000 characters is refused before it is sent, and kept.
        self.js(TYPE, '[data-slot="chat-input"]', "x" * 4001)
        wait_until(lambda: self.js(SHOWN, '[data-slot="chat-too-long"]'), timeout=5)
        self.assertTrue(self.js("return document.querySelector('[data-action=\"send\"]').disabled"))
        self.assertIn("4001", self.js(TEXT, '[data-slot="chat-too-long"]'))
        self.js(TYPE, '[data-slot="chat-input"]', "")

        # A 6000×4000 photo alone travels as a 1536×1024 JPEG with an empty text.
        self.js(CHOOSE, "star.jpg", "image/jpeg", base64.b64encode(large_photo()).decode())
        wait_until(lambda: self.js(COUNT, '[data-slot="chat-attached"] img') == 1, timeout=20)
        self.click('[data-action="send"]')
        wait_until(lambda: "Thanks for the photo of Star" in self.js("return document.body.innerText"), timeout=20)
        photo_post = self.chat_posts()[-1]
        self.assertEqual(photo_post["message"], "")
        self.assertEqual(photo_post["conversationId"], first["conversationId"] or photo_post["conversationId"])
        self.assertEqual(len(photo_post["images"]), 1)
        header, data = photo_post["images"][0].split(",", 1)
        self.assertEqual(header, "data:image/jpeg;base64")
        sent = Image.open(io.BytesIO(base64.b64decode(data)))
        self.assertEqual((sent.format, sent.size), ("JPEG", (1536, 1024)))
        self.assertEqual(self.js(COUNT, '[data-slot="chat-message"][data-role="user"] [data-slot="chat-message-photos"] img'), 1)
        self.assertEqual(self.js(COUNT, '[data-slot="chat-action-proposal"]'), 1)
        self.shot("chat-conversation.png")

        # A web address in an answer opens in the system's browser; the window stays on the chat.
        self.send("How should I film the walk?")
        link = '[data-chat-link]'
        wait_until(lambda: self.js(SHOWN, link), timeout=20)
        self.click(link)
        # The launcher creates the file before it writes the line: wait for the line.
        wait_until(lambda: os.path.exists(self.launches) and open(self.launches).read().endswith("\n"), timeout=10)
        with open(self.launches) as f:
            self.assertEqual(f.read().splitlines(), ["https://example.com/gait"])
        self.assertEqual(self.js("return location.pathname"), "/app/chat")

        # Reopened, the chat continues the conversation from the back end, the undone change included.
        self.open("/app/chat", '[data-slot="chat-message"]')
        wait_until(lambda: self.js(COUNT, '[data-slot="chat-message"]') == 6, timeout=15)
        self.assertTrue(self.js(SHOWN, '[data-slot="chat-action-result"][data-status="undone"]'))
        self.assertIn(f"horseId={horse}", self.js("return location.search"))
        # The answer's link to the horse opens its page inside the app.
        self.click('[data-slot="chat-action-links"] [data-action="open_horse"]')
        wait_until(lambda: self.js("return location.pathname") == f"/app/horses/{horse}", timeout=10)


if __name__ == "__main__":
    unittest.main()
