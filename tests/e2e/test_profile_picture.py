"""The profile page in the real app against the fake back end: a picture chosen
through the file dialog (answered by the test), cropped in the square frame and
uploaded as a 400×400 PNG that the back end receives, then shown again."""
import base64
import io
import os
import sys
import unittest

from PIL import Image

sys.path.insert(0, os.path.dirname(__file__))
from kit import SignedInCase  # noqa: E402
from hostkit import invoke  # noqa: E402
from webdriver import wait_until  # noqa: E402

ANNA = {"userId": "u-anna", "email": "anna@example.com", "username": "anna", "password": "Secret1!",
        "firstName": "Anna", "lastName": "Lind", "isActive": True, "createdAt": "2024-03-05T09:30:00Z"}

RED, GREEN, BLUE = (220, 30, 30), (30, 180, 60), (40, 60, 220)


def three_bands(path):
    """800×400: red, green and blue vertical thirds; the square frame covers its middle 400×400."""
    image = Image.new("RGB", (800, 400))
    for x in range(800):
        colour = RED if x < 800 / 3 else GREEN if x < 1600 / 3 else BLUE
        for y in range(400):
            image.putpixel((x, y), colour)
    image.save(path, "PNG")


def multipart_file(request):
    """(headers text, bytes) of the "file" part of a recorded multipart request."""
    boundary = request["headers"]["content-type"].split("boundary=")[1].strip('"')
    body = base64.b64decode(request["bodyBase64"])
    for part in body.split(b"--" + boundary.encode()):
        head, _, rest = part.partition(b"\r\n\r\n")
        if b'name="file"' in head:
            return head.decode(), rest[:-2]
    raise AssertionError("no file part")


def near(pixel, colour, slack=40):
    return all(abs(a - b) <= slack for a, b in zip(pixel[:3], colour))


class ProfilePicture(SignedInCase):
    HOME_PREFIX = "velmora-e2e-profile-"
    ACCOUNT = ANNA

    def js(self, script):
        return self.driver.execute(script)

    def test_a_chosen_picture_is_cropped_and_uploaded_as_a_400_square_png(self):
        # setUp marks the guide tour seen in the preferences file.
        d = self.start_signed_in(ANNA["email"], ANNA["password"], returning=False)
        d.navigate("app://localhost/app/user")
        wait_until(lambda: self.js("return !document.getElementById('app-splash')"), timeout=20)
        wait_until(lambda: "anna" in self.js(
            "return document.querySelector('[data-card=\"basic\"]')?.innerText ?? ''"), timeout=15)
        # No picture yet: the generic icon and the camera button, no remove button.
        wait_until(lambda: self.js("return !!document.querySelector('[data-user-icon]')"), timeout=15)
        self.assertFalse(self.js("return !!document.querySelector('[data-action=\"remove\"]')"))

        before = len(self.backend.host_taken())
        picture = os.path.join(self.home, "pony.png")
        three_bands(picture)
        self.assertEqual(invoke(d, "e2e_seed_dialog", {"path": picture}), {"ok": True, "value": None})
        self.js("document.querySelector('[data-action=\"choose\"]').click()")
        wait_until(lambda: self.js("return document.querySelector('.cropper-frame')?.dataset.ready === 'true'"),
                   timeout=15)
        # The slider appears with the fitted picture at zoom 1.
        wait_until(lambda: self.js("return !!document.querySelector('.cropper-frame [role=\"slider\"]')"), timeout=5)
        self.assertEqual(self.js("return document.querySelector('.cropper-frame [role=\"slider\"]').getAttribute('aria-valuenow')"), "1")
        self.shot("profile-cropping.png")
        self.assertEqual(self.backend.host_taken()[before:], [], "choosing a picture sends nothing")

        self.js("document.querySelector('[data-action=\"save\"]').click()")
        uploads = wait_until(lambda: [r for r in self.backend.taken("/api/users/u-anna/profile-image")
                                      if r["method"] == "POST"], timeout=20)
        self.assertEqual(len(uploads), 1)
        head, data = multipart_file(uploads[0])
        self.assertIn('filename="user-u-anna.png"', head)
        self.assertIn("image/png", head.lower())
        self.assertTrue(uploads[0]["headers"]["authorization"].startswith("Bearer "))
        image = Image.open(io.BytesIO(data))
        self.assertEqual((image.format, image.size), ("PNG", (400, 400)))
        rgba = image.convert("RGBA")
        # The middle square of the bands: a red strip at the left, green in the centre, blue at the right.
        self.assertTrue(near(rgba.getpixel((10, 200)), RED), rgba.getpixel((10, 200)))
        self.assertTrue(near(rgba.getpixel((200, 200)), GREEN), rgba.getpixel((200, 200)))
        self.assertTrue(near(rgba.getpixel((390, 200)), BLUE), rgba.getpixel((390, 200)))

        # The page shows the new picture again, downloaded back into the local copy, with its remove button.
        wait_until(lambda: self.js("const img = document.querySelector('[data-user-picture]');"
                                   "return !!img && img.src.startsWith('asset:') && img.complete && img.naturalWidth === 400"),
                   timeout=20)
        self.assertTrue(self.js("return !!document.querySelector('[data-action=\"remove\"]')"))
        wait_until(lambda: "Profile image uploaded successfully!" in self.js("return document.body.innerText"),
                   timeout=10)
        self.shot("profile.png")


if __name__ == "__main__":
    unittest.main(verbosity=2)
