"""The analyses list, the comparison and the shared-analysis viewer in the real
app against the fake back end: thirty analyses paged, searched and sorted by
the back end; two analyses of one horse compared side by side; an analysis
shared with the user opened from the list, and a share link opened signed out."""
import os
import subprocess
import sys
import unittest
from urllib.parse import parse_qs

sys.path.insert(0, os.path.dirname(__file__))
from kit import SignedInCase  # noqa: E402
from webdriver import wait_until  # noqa: E402
from kit import SHOWN, TEXT  # noqa: E402

ANNA = {"userId": "u-anna", "email": "anna@example.com", "username": "anna", "password": "Secret1!",
        "firstName": "Anna", "lastName": "Lind", "isActive": True, "createdAt": "2024-03-05T09:30:00Z"}
TOKEN = "0123456789abcdefABCDEF0123456789abcdef0123456789abcdef0123456789"
SHARE = "3f2b8c1e-1a2b-4c3d-8e9f-0a1b2c3d4e5f"

ROWS = "return [...document.querySelectorAll('[data-analysis-row]')].map(r => r.dataset.analysisRow)"
TYPE = """
const [selector, text] = arguments;
const input = document.querySelector(selector);
Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, text);
input.dispatchEvent(new Event('input', {bubbles: true}));
"""
GAITS = ["walk", "trot"]
# How long the list's search waits for the typing to rest before it asks the back end.
QUERY_DELAY_MS = 300


def analyses(stella, orion):
    """Thirty analyses, newest first: a1 on 1 April 2025, one a day before; every third one Orion's."""
    out = []
    for i in range(30):
        horse = (orion, "Orion") if i % 3 == 2 else (stella, "Stella")
        out.append({"analysisId": f"a{i + 1:02d}", "horseId": horse[0], "horseName": horse[1],
                    "status": "completed", "gait": GAITS[i % 2] if horse[1] == "Orion" else "walk",
                    "createdAt": f"2025-{3 if i else 4:02d}-{(31 - i + 1) if i else 1:02d}T10:00:00Z",
                    "videoLength": 10 + i, "anomaliesDetected": i % 4, "findingLevel": "watch" if i % 4 else "none",
                    "analysisQualityScore": 60 + i, "analysisQualityLabel": "good", "direction": "left_to_right",
                    "note": "after shoeing" if i == 7 else ""})
    return out


class AnalysesList(SignedInCase):
    HOME_PREFIX = "velmora-e2e-analyses-"
    ACCOUNT = ANNA

    # ---- helpers ---------------------------------------------------------------

    def api(self, path, data):
        token = self.backend.sign_in(ANNA)
        return self.backend.api("POST", path, data, token)

    def seed(self, **extra):
        stella = self.api("/horses", {"name": "Stella", "gender": "mare"})["horseId"]
        orion = self.api("/horses", {"name": "Orion", "gender": "stallion"})["horseId"]
        self.records = analyses(stella, orion)
        self.backend._call("analyses", {"analyses": self.records, **extra})
        return stella, orion

    def after_the_typing_rests(self):
        """Until a timer of the page set now, longer than the search's rest, has run:
        page timers run in the order they fall due, so the search's has run before."""
        self.driver.execute_async("const [ms, done] = arguments; setTimeout(() => done(true), ms + 100);",
                                  QUERY_DELAY_MS)

    def list_requests(self):
        return [parse_qs(r["query"]) for r in self.backend.taken("/api/analyses") if r["method"] == "GET"]

    def set_width(self, width, height=1000):
        self.driver._request("POST", self.driver.s("/window/rect"), {"width": width, "height": height})
        wait_until(lambda: abs(self.js("return window.innerWidth") - width) < 40, timeout=10)

    def open_list(self, width=1600):
        self.start_signed_in(ANNA["email"], ANNA["password"])
        self.set_width(width)
        self.open("/app/analyses", '[data-slot="analyses-table"]')
        wait_until(lambda: len(self.js(ROWS)) == 5, timeout=20)

    # ---- the list ----------------------------------------------------------------

    def test_thirty_analyses_are_paged_searched_and_sorted_by_the_back_end(self):
        self.seed(received=[{"shareId": SHARE, "analysisId": "a03", "ownerName": "Ben Ek"}])
        self.open_list()
        self.assertEqual(self.js(ROWS), ["a01", "a02", "a03", "a04", "a05"])
        pages = "return [...document.querySelectorAll('[data-page]')].map(b => b.innerText)"
        self.assertEqual(self.js(pages), ["1", "2", "6"])
        self.assertIn("Shared with you", self.js(TEXT, '[data-slot="shared-with-you"]'))
        self.assertIn("Shared by Ben Ek", self.js(TEXT, '[data-slot="shared-with-you"]'))
        self.shot("analyses-list.png")
        # A narrow window: the compact columns, the same rows.
        self.set_width(760)
        wait_until(lambda: self.js("return document.querySelector('[data-slot=\"analyses-table\"]').dataset.compact") == "true",
                   timeout=10)
        self.assertEqual(self.js(ROWS), ["a01", "a02", "a03", "a04", "a05"])
        self.shot("analyses-narrow.png")
        self.set_width(1600)
        # The wide layout's pager is a new element: click it once it is there.
        wait_until(lambda: self.js("return document.querySelector('[data-slot=\"analyses-table\"]').dataset.compact") != "true",
                   timeout=10)

        # Clicked again if the first click met the narrow pager on its way out.
        last_page = ["a26", "a27", "a28", "a29", "a30"]

        def on_last_page():
            if self.js(ROWS) != last_page:
                self.click('[data-page="6"]')
            return self.js(ROWS) == last_page
        wait_until(on_last_page, interval=1)

        # A search goes to the back end once the typing rests, and comes back to page 1.
        before = len(self.list_requests())
        self.js(TYPE, '[data-slot="analyses-search"]', "or")
        self.js(TYPE, '[data-slot="analyses-search"]', "orion")
        # A search for "or" would have gone before the one for "orion".
        wait_until(lambda: ["orion"] in [q.get("search") for q in self.list_requests()[before:]])
        searches = self.list_requests()[before:]
        self.assertEqual([q.get("search") for q in searches], [["orion"]])
        self.assertEqual(searches[0]["pageSize"], ["50"])
        wait_until(lambda: self.js(ROWS) == ["a03", "a06", "a09", "a12", "a15"], timeout=10)
        self.assertEqual(self.js(pages), ["1", "2"])
        self.shot("analyses-search.png")

        # Gait ascending: Orion's trots first, newest first among them (ties by id on the fake).
        self.click('[data-sort="gait"]')
        wait_until(lambda: self.list_requests()[-1].get("sortBy") == ["gait"], timeout=10)
        self.assertEqual(self.list_requests()[-1]["sortDirection"], ["asc"])
        wait_until(lambda: self.js(ROWS)[0] in ("a06", "a12", "a18", "a24", "a30"), timeout=10)
        self.assertEqual(self.js("return document.querySelector('[data-sort=\"gait\"] [data-sort-mark]').dataset.sortMark"), "asc")
        self.shot("analyses-sorted.png")

        # Clearing the search with the default order again gives the store's list back without a request.
        self.click('[data-sort="gait"]')
        self.click('[data-sort="gait"]')
        wait_until(lambda: self.list_requests()[-1].get("sortBy") == ["createdAt"], timeout=10)
        count = len(self.list_requests())
        self.js(TYPE, '[data-slot="analyses-search"]', "")
        wait_until(lambda: self.js(ROWS) == ["a01", "a02", "a03", "a04", "a05"], timeout=10)
        self.after_the_typing_rests()
        self.assertEqual(len(self.list_requests()), count)

        # The share opens in the viewer, read-only, with the way to take it off the list.
        self.click(f'[data-share="{SHARE}"]')
        wait_until(lambda: self.js(SHOWN, '[data-slot="shared-horse"]'), timeout=20)
        self.assertEqual(self.js(TEXT, '[data-slot="shared-horse"]'), "Orion")
        self.assertTrue(self.js(SHOWN, '[data-action="remove-share"]'))
        self.shot("shared-from-list.png")

    # ---- comparing -----------------------------------------------------------------

    def test_two_analyses_of_one_horse_are_compared_side_by_side(self):
        video = os.path.join(self.home, "clip.mp4")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30",
                        "-t", "2", "-pix_fmt", "yuv420p", "-c:v", "libx264", video], check=True, timeout=60)
        stella, _ = self.seed(results={"a01": {"leftHeadDrop": 38}, "a02": {"leftHeadDrop": 20}}, videos={"a01": video})
        self.open_list()
        self.click('[data-action="compare-mode"]')
        wait_until(lambda: self.js(SHOWN, '[data-slot="compare-hint"]'), timeout=10)
        self.click('[data-analysis-row="a01"] td:nth-child(2)')
        # Orion's row is dimmed and inert now.
        wait_until(lambda: self.js("return document.querySelector('[data-analysis-row=\"a03\"]').dataset.inert") == "true",
                   timeout=10)
        self.click('[data-analysis-row="a03"] td:nth-child(2)')
        self.click('[data-analysis-row="a02"] td:nth-child(2)')
        self.assertIn("2 Compare · Walk only", self.js(TEXT, '[data-slot="compare-hint"]'))
        self.shot("analyses-compare-mode.png")
        self.click('[data-action="compare-selected"]')

        wait_until(lambda: self.js("return location.pathname") == f"/app/horses/{stella}/compare", timeout=15)
        self.assertEqual(parse_qs(self.js("return location.search.slice(1)"))["ids"], ["a01,a02"])
        wait_until(lambda: self.js(SHOWN, '[data-slot="measurements-table"]'), timeout=30)
        page = self.js(TEXT, '[data-slot="compare-page"]')
        self.assertIn("Compare: Stella", page)
        self.assertIn("2 analyses", page)
        self.assertIn("Side by side", page)
        self.assertFalse(self.js(SHOWN, '[data-slot="over-time"]'))
        self.js("window.scrollTo(0, 0); document.querySelector('[data-slot=\"sidebar-inset\"]')?.scrollTo?.(0, 0)")
        self.shot("compare-page.png")
        # The earlier one (a02, 31 March) has no video: its box offers a retry while the other plays.
        wait_until(lambda: self.js(SHOWN, '[data-video="a02"] [data-slot="video-unavailable"]'), timeout=30)
        wait_until(lambda: self.js(SHOWN, '[data-video="a01"] video'), timeout=30)
        # The later one's video plays in place: its length is known once the file is read.
        wait_until(lambda: self.js("return document.querySelector('[data-video=\"a01\"] video').duration > 1.5"), timeout=30)
        self.click('[data-video="a02"] [data-action="retry-video"]')
        wait_until(lambda: self.js(SHOWN, '[data-video="a02"] [data-slot="video-unavailable"]'), timeout=30)
        self.assertGreaterEqual(len(self.backend.taken("/api/analyses/a02/video")), 2)
        self.js("document.querySelector('[data-video=\"a02\"]').scrollIntoView({block: 'center'})")
        self.shot("compare-videos.png")

        # Three analyses: the set over time, the two newest compared, a click on the oldest column takes the two oldest.
        self.open(f"/app/horses/{stella}/compare?ids=a04,a01,a02", '[data-slot="over-time"]')
        wait_until(lambda: self.js(SHOWN, '[data-slot="measurements-table"]'), timeout=30)
        label = "return document.querySelector('[data-action=\"choose-earlier\"]').innerText + ' > ' + document.querySelector('[data-action=\"choose-later\"]').innerText"
        self.assertEqual(self.js(label).split(" > "), ["Mar 31", "Apr 1"])
        self.assertIn("3 analyses", self.js(TEXT, '[data-slot="compare-page"]'))
        self.click('[data-column="0"]')
        wait_until(lambda: self.js(label).split(" > ") == ["Mar 29", "Mar 31"], timeout=10)
        self.js("window.scrollTo(0, 0)")
        self.shot("compare-over-time.png")

        # A bad address is the router's error page.
        self.open(f"/app/horses/{stella}/compare?ids=a01", "body")
        wait_until(lambda: "At least 2 analysis IDs are required" in self.js("return document.body.innerText"), timeout=15)

    # ---- shared link, signed out --------------------------------------------------------

    def test_a_share_link_opens_the_viewer_while_signed_out(self):
        self.seed(shares=[{"token": TOKEN, "analysisId": "a01"}])
        self.start(wait_for_test_surface=True)
        self.open(f"/shared-analysis#token={TOKEN}", '[data-slot="shared-analysis"]')
        wait_until(lambda: self.js(SHOWN, '[data-slot="shared-horse"]'), timeout=20)
        self.assertEqual(self.js(TEXT, '[data-slot="shared-horse"]'), "Stella")
        self.assertTrue(self.js(SHOWN, '[data-slot="shared-report"]'))
        self.assertTrue(self.js(SHOWN, '[data-slot="joint-motion"]'))
        self.assertIn("Sign in to keep it in your analyses.", self.js(TEXT, '[data-slot="shared-footer"]'))
        self.assertEqual(self.js("return document.title"), "Shared analysis | Velmora")
        [asked] = self.backend.taken("/api/shared-analyses")
        self.assertEqual(asked["headers"]["x-analysis-share-token"], TOKEN)
        self.assertNotIn("authorization", asked["headers"])
        self.assertEqual(asked["headers"]["cache-control"], "no-store")
        self.shot("shared-signed-out.png")

        # A token one digit short asks nothing and tells the same as a revoked one.
        self.open(f"/shared-analysis?token={TOKEN[:63]}", '[data-slot="shared-unavailable"]')
        self.open(f"/shared-analysis?share={SHARE}", '[data-slot="shared-unavailable"]')
        self.assertEqual(len(self.backend.taken("/api/shared-analyses")), 1)
        self.assertEqual(self.backend.taken(f"/api/shared-analyses/received/{SHARE}"), [])
        self.assertIn("This link is unavailable, revoked or expired.", self.js(TEXT, '[data-slot="shared-unavailable"]'))
        self.shot("shared-unavailable.png")


if __name__ == "__main__":
    unittest.main(verbosity=2)
