#!/usr/bin/python3
"""Draws every picture the page ships: the logo, the home hero, the four
instance thumbnails and the default character skin; and the logo as the
desktop icon at every size the package installs.

All of it is generated here from shapes and seeded noise, so the pictures are
our own and can be drawn again exactly: run `tools/art/make_art.py` (Debian's
python3-pil) and commit the files it writes into web/ and packaging/linux/icons/.
"""

import math
import os
import random
import sys

from PIL import Image, ImageDraw, ImageFilter

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "web")

# The sakura palette the page's default theme uses.
PINK = (242, 179, 194)
PINK_LIGHT = (246, 201, 211)
PINK_DEEP = (214, 106, 138)
CREAM = (255, 246, 240)
PLUM = (96, 52, 78)


def lerp(a, b, t):
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(a, b))


def vertical_gradient(size, stops):
    """stops: list of (position 0..1, colour)."""
    w, h = size
    img = Image.new("RGB", size)
    px = img.load()
    for y in range(h):
        t = y / max(1, h - 1)
        for i in range(len(stops) - 1):
            p0, c0 = stops[i]
            p1, c1 = stops[i + 1]
            if p0 <= t <= p1:
                c = lerp(c0, c1, (t - p0) / max(1e-6, p1 - p0))
                break
        else:
            c = stops[-1][1]
        for x in range(w):
            px[x, y] = c
    return img


def blossom(draw, cx, cy, r, fill, centre, rot=0.0):
    """Five round petals with a notch-free soft look and a small centre."""
    for k in range(5):
        a = rot + k * 2 * math.pi / 5
        px, py = cx + math.cos(a) * r * 0.55, cy + math.sin(a) * r * 0.55
        pr = r * 0.48
        draw.ellipse([px - pr, py - pr, px + pr, py + pr], fill=fill)
    cr = r * 0.2
    draw.ellipse([cx - cr, cy - cr, cx + cr, cy + cr], fill=centre)


# ---------------------------------------------------------------- logo

def make_logo():
    S = 4  # drawn large, scaled down for smooth edges
    n = 256 * S
    img = Image.new("RGBA", (n, n), (0, 0, 0, 0))
    # Round badge with a soft pink gradient.
    grad = vertical_gradient((n, n), [(0, (255, 236, 240)), (0.55, PINK_LIGHT), (1, (232, 150, 172))])
    mask = Image.new("L", (n, n), 0)
    ImageDraw.Draw(mask).ellipse([6 * S, 6 * S, n - 6 * S, n - 6 * S], fill=255)
    img.paste(grad, (0, 0), mask)
    d = ImageDraw.Draw(img)
    d.ellipse([6 * S, 6 * S, n - 6 * S, n - 6 * S], outline=(255, 255, 255, 230), width=5 * S)

    # A blossom branch arching over the top.
    branch = [(40, 92), (78, 70), (120, 58), (160, 60), (206, 80)]
    d.line([(x * S, y * S) for x, y in branch], fill=PLUM + (255,), width=6 * S, joint="curve")
    d.line([(120 * S, 58 * S), (132 * S, 40 * S)], fill=PLUM + (255,), width=4 * S)
    for (x, y, r, rot) in [(58, 78, 17, 0.2), (98, 58, 20, 0.9), (140, 46, 15, 0.4),
                           (176, 64, 19, 1.3), (208, 86, 14, 0.1), (132, 38, 11, 0.7)]:
        blossom(d, x * S, y * S, r * S, (255, 255, 255, 255), PINK_DEEP + (255,), rot)
        blossom(d, x * S, y * S, r * S * 0.72, (255, 226, 234, 255), PINK_DEEP + (255,), rot)

    # The bird: a round sparrow body, head, wing and tail, perched below the branch.
    body = (124, 84, 70)
    belly = (250, 232, 214)
    wing = (94, 60, 50)
    cx, cy = 128, 160
    d.polygon([((cx + 38) * S, (cy + 10) * S), ((cx + 78) * S, (cy - 6) * S),
               ((cx + 74) * S, (cy + 14) * S), ((cx + 40) * S, (cy + 26) * S)], fill=wing)  # tail
    d.ellipse([(cx - 52) * S, (cy - 36) * S, (cx + 48) * S, (cy + 44) * S], fill=body)
    d.ellipse([(cx - 44) * S, (cy - 4) * S, (cx + 20) * S, (cy + 42) * S], fill=belly)
    d.ellipse([(cx - 66) * S, (cy - 62) * S, (cx - 6) * S, (cy - 4) * S], fill=body)  # head
    d.ellipse([(cx - 60) * S, (cy - 34) * S, (cx - 22) * S, (cy - 6) * S], fill=belly)  # cheek
    d.pieslice([(cx - 12) * S, (cy - 30) * S, (cx + 50) * S, (cy + 30) * S], 150, 350, fill=wing)
    for k in range(3):  # wing bars
        y = cy - 10 + k * 10
        d.line([((cx + 4) * S, y * S), ((cx + 40) * S, (y - 6) * S)], fill=belly + (255,), width=2 * S)
    d.ellipse([(cx - 44) * S, (cy - 44) * S, (cx - 32) * S, (cy - 32) * S], fill=(30, 20, 24))  # eye
    d.ellipse([(cx - 41) * S, (cy - 42) * S, (cx - 37) * S, (cy - 38) * S], fill=(255, 255, 255))
    d.polygon([((cx - 66) * S, (cy - 36) * S), ((cx - 82) * S, (cy - 28) * S),
               ((cx - 64) * S, (cy - 24) * S)], fill=(240, 170, 60))  # beak
    d.ellipse([(cx - 58) * S, (cy - 22) * S, (cx - 46) * S, (cy - 12) * S], fill=PINK + (255,))  # blush
    for fx in (cx - 18, cx + 2):  # feet
        d.line([(fx * S, (cy + 42) * S), (fx * S, (cy + 54) * S)], fill=(200, 120, 80), width=3 * S)

    img.resize((256, 256), Image.LANCZOS).save(os.path.join(OUT, "logo.png"), optimize=True)
    make_icons(img)


# The desktop's icon theme takes the logo at every common size, each scaled
# from the large drawing so small sizes stay sharp.
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)
APP_ID = "org.quillaven.Quillaven"


def make_icons(drawing):
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging",
                        "linux", "icons")
    for size in ICON_SIZES:
        folder = os.path.join(root, f"{size}x{size}")
        os.makedirs(folder, exist_ok=True)
        drawing.resize((size, size), Image.LANCZOS).save(os.path.join(folder, APP_ID + ".png"),
                                                         optimize=True)


# ---------------------------------------------------------------- hero

def ridge(w, base, amp, seed, octaves=4):
    rnd = random.Random(seed)
    phases = [(rnd.uniform(0, 6.28), rnd.uniform(0.6, 1.4)) for _ in range(octaves)]
    pts = []
    for x in range(0, w + 8, 8):
        y = base
        for i, (ph, f) in enumerate(phases):
            y += amp / (i + 1) * math.sin(x / w * math.pi * (i + 1) * 2 * f + ph)
        pts.append((x, y))
    return pts


def make_hero():
    w, h = 1600, 640
    img = vertical_gradient((w, h), [(0, (250, 214, 222)), (0.45, (255, 236, 228)), (1, (255, 246, 236))])
    d = ImageDraw.Draw(img, "RGBA")
    # Low sun with a soft halo.
    # Transparent pixels carry the layer colour, so blurring leaves no dark fringe.
    glow = Image.new("RGBA", (w, h), (255, 250, 238, 0))
    gd = ImageDraw.Draw(glow)
    for r, a in [(260, 30), (180, 50), (110, 90), (70, 220)]:
        gd.ellipse([1120 - r, 250 - r, 1120 + r, 250 + r], fill=(255, 250, 238, a))
    img.paste(glow.filter(ImageFilter.GaussianBlur(30)), (0, 0), glow.filter(ImageFilter.GaussianBlur(30)))
    # Layered hills, far to near, each a little more saturated.
    layers = [(330, 60, (226, 190, 214), 11, 8), (390, 50, (208, 168, 200), 12, 5),
              (450, 44, (174, 150, 190), 13, 3), (505, 36, (128, 150, 150), 14, 1.5),
              (560, 20, (96, 126, 112), 15, 0)]
    for base, amp, col, seed, blur in layers:
        layer = Image.new("RGBA", (w, h), col + (0,))
        ld = ImageDraw.Draw(layer)
        pts = ridge(w, base, amp, seed)
        ld.polygon(pts + [(w, h), (0, h)], fill=col + (255,))
        if seed == 14:  # blossom trees on the near ridge
            rnd = random.Random(99)
            for _ in range(26):
                x = rnd.uniform(0, w)
                y = min(p[1] for p in pts if abs(p[0] - x) < 10) + rnd.uniform(-6, 10)
                r = rnd.uniform(18, 38)
                ld.rectangle([x - 2, y, x + 2, y + r * 0.9], fill=(90, 64, 70, 255))
                for _ in range(5):
                    ox, oy = rnd.uniform(-r, r) * 0.7, rnd.uniform(-r, 0) * 0.6
                    cr = r * rnd.uniform(0.45, 0.7)
                    c = rnd.choice([PINK, PINK_LIGHT, (236, 163, 182)])
                    ld.ellipse([x + ox - cr, y + oy - cr, x + ox + cr, y + oy + cr], fill=c + (235,))
        if blur:
            layer = layer.filter(ImageFilter.GaussianBlur(blur))
        img.paste(layer, (0, 0), layer)
    # A calm lake reflecting the sky at the bottom.
    lake = vertical_gradient((w, 44), [(0, (236, 200, 214)), (1, (250, 226, 232))])
    img.paste(lake, (0, h - 44))
    for k in range(10):
        y = h - 40 + k * 4
        d.line([(random.Random(k).uniform(0, w * 0.6), y), (random.Random(k + 50).uniform(w * 0.4, w), y)],
               fill=(255, 255, 255, 60), width=1)
    # Drifting petals.
    rnd = random.Random(7)
    for _ in range(60):
        x, y, r = rnd.uniform(0, w), rnd.uniform(0, h * 0.8), rnd.uniform(3, 7)
        d.ellipse([x - r, y - r * 0.6, x + r, y + r * 0.6], fill=PINK_LIGHT + (200,))
    img = img.filter(ImageFilter.GaussianBlur(0.6))
    img.save(os.path.join(OUT, "hero.jpg"), quality=86, optimize=True, progressive=True)


# ---------------------------------------------------------------- thumbnails

def block_scene(seed, sky, ground, under, accents, sun=None, stars=False):
    """A blocky landscape of square cells, in the spirit of a voxel world."""
    w, h, cell = 480, 270, 15
    img = vertical_gradient((w, h), [(0, sky[0]), (1, sky[1])])
    d = ImageDraw.Draw(img)
    rnd = random.Random(seed)
    if stars:
        for _ in range(70):
            x, y = rnd.randrange(w), rnd.randrange(h // 2)
            d.rectangle([x, y, x + 1, y + 1], fill=(255, 255, 240))
    if sun:
        x, y, c = sun
        d.rectangle([x, y, x + 44, y + 44], fill=c)
    cols = w // cell + 1
    height = rnd.randint(6, 8)
    for cx in range(cols):
        height = max(3, min(11, height + rnd.choice([-1, 0, 0, 0, 1])))
        top = h - height * cell
        for cy in range(top, h, cell):
            shade = rnd.uniform(0.9, 1.08)
            base = ground if cy == top else under
            c = tuple(max(0, min(255, int(v * shade))) for v in base)
            d.rectangle([cx * cell, cy, cx * cell + cell - 1, cy + cell - 1], fill=c)
            d.line([(cx * cell, cy), (cx * cell + cell - 1, cy)], fill=lerp(c, (255, 255, 255), 0.18))
        if rnd.random() < 0.22:
            accents(d, cx * cell, top, cell, rnd)
    return img


def tree(colour):
    def draw(d, x, top, cell, rnd):
        trunk = (104, 74, 52)
        for k in range(1, 4):
            d.rectangle([x, top - k * cell, x + cell - 1, top - (k - 1) * cell - 1], fill=trunk)
        for ox in (-1, 0, 1):
            for oy in (4, 5):
                c = tuple(int(v * rnd.uniform(0.9, 1.08)) for v in colour)
                d.rectangle([x + ox * cell, top - oy * cell, x + ox * cell + cell - 1, top - (oy - 1) * cell - 1], fill=c)
    return draw


def cactus(d, x, top, cell, rnd):
    for k in range(1, rnd.randint(2, 4)):
        d.rectangle([x + 3, top - k * cell, x + cell - 4, top - (k - 1) * cell - 1], fill=(70, 140, 70))


def crystal(d, x, top, cell, rnd):
    c = rnd.choice([(160, 120, 230), (110, 200, 230)])
    d.rectangle([x + 4, top - cell, x + cell - 5, top - 1], fill=c)
    d.rectangle([x + 6, top - cell - 6, x + cell - 7, top - cell], fill=lerp(c, (255, 255, 255), 0.4))


def make_thumbs():
    scenes = [
        # Blossom meadow by day.
        block_scene(1, ((168, 214, 246), (232, 244, 252)), (112, 180, 84), (134, 96, 66),
                    tree((240, 170, 190)), sun=(380, 30, (255, 244, 200))),
        # Desert at dusk.
        block_scene(2, ((246, 168, 120), (252, 222, 170)), (232, 206, 140), (214, 180, 112),
                    cactus, sun=(60, 70, (255, 236, 170))),
        # Snowy pines.
        block_scene(3, ((196, 214, 232), (236, 242, 248)), (244, 248, 252), (120, 120, 128),
                    tree((50, 100, 78)), sun=None),
        # Night caves with crystals.
        block_scene(4, ((20, 22, 52), (62, 44, 96)), (80, 72, 96), (52, 46, 64),
                    crystal, sun=(360, 34, (236, 236, 214)), stars=True),
    ]
    for i, img in enumerate(scenes):
        img.save(os.path.join(OUT, f"thumb{i}.jpg"), quality=88, optimize=True)


# ---------------------------------------------------------------- skin

class Skin:
    """A 64 × 64 skin in the standard layout. Each box part is unfolded from
    its origin (u, v) with width w, height h and depth d: top and bottom on the
    first row, then right, front, left and back."""

    def __init__(self):
        self.img = Image.new("RGBA", (64, 64), (0, 0, 0, 0))
        self.px = self.img.load()
        self.rnd = random.Random(17)

    def faces(self, u, v, w, h, d):
        return {
            "top": (u + d, v, w, d), "bottom": (u + d + w, v, w, d),
            "right": (u, v + d, d, h), "front": (u + d, v + d, w, h),
            "left": (u + d + w, v + d, d, h), "back": (u + 2 * d + w, v + d, w, h),
        }

    def fill(self, rect, colour, jitter=0.05):
        x0, y0, w, h = rect
        for y in range(y0, y0 + h):
            for x in range(x0, x0 + w):
                s = 1 + self.rnd.uniform(-jitter, jitter)
                self.px[x, y] = tuple(max(0, min(255, int(c * s))) for c in colour[:3]) + (255,)

    def put(self, rect, x, y, colour):
        x0, y0, w, h = rect
        if 0 <= x < w and 0 <= y < h:
            self.px[x0 + x, y0 + y] = colour + (255,) if len(colour) == 3 else colour

    def box(self, uv, size, colours):
        """colours: a colour for every face, or a dict by face name."""
        f = self.faces(*uv, *size)
        for name, rect in f.items():
            c = colours[name] if isinstance(colours, dict) else colours
            self.fill(rect, c)
        return f


def make_skin():
    s = Skin()
    skin = (246, 214, 190)
    skin_dark = (226, 188, 162)
    hair = (62, 44, 52)
    hair_hi = (92, 66, 76)
    eye = (46, 128, 124)
    coat = (226, 128, 156)
    coat_dark = (196, 98, 128)
    trim = (255, 240, 226)
    shirt = (250, 246, 238)
    trousers = (52, 86, 96)
    boots = (96, 62, 46)

    # Head: hair on top, back and sides, a fringe over the face.
    head = s.box((0, 0), (8, 8, 8), {"top": hair, "bottom": skin_dark, "right": skin,
                                      "front": skin, "left": skin, "back": hair})
    for side in ("right", "left"):
        for y in range(8):
            for x in range(8):
                if y < 3 or (y < 7 and ((side == "right" and x < 5) or (side == "left" and x > 2))):
                    s.put(head[side], x, y, hair if (x + y) % 3 else hair_hi)
    f = head["front"]
    for x in range(8):
        s.put(f, x, 0, hair)
        s.put(f, x, 1, hair if x not in (3, 4) else hair_hi)
    for x in (0, 7):
        for y in range(2, 6):
            s.put(f, x, y, hair)
    s.put(f, 1, 2, hair)
    s.put(f, 6, 2, hair)
    for x, c in ((1, (255, 255, 255)), (2, eye), (5, eye), (6, (255, 255, 255))):
        s.put(f, x, 4, c)
    s.put(f, 2, 3, hair_hi)
    s.put(f, 5, 3, hair_hi)
    s.put(f, 1, 5, (240, 170, 170))
    s.put(f, 6, 5, (240, 170, 170))
    s.put(f, 3, 6, (200, 120, 120))
    s.put(f, 4, 6, (200, 120, 120))
    # Hat layer: longer hair at the back and a blossom pin on the left side.
    hat = s.faces(32, 0, 8, 8, 8)
    for y in range(6, 8):
        for x in range(8):
            s.put(hat["back"], x, y, hair)
    pin = hat["left"]
    for (x, y) in ((4, 1), (3, 2), (5, 2), (4, 3)):
        s.put(pin, x, y, (250, 190, 206))
    s.put(pin, 4, 2, (255, 236, 150))

    # Body: an open rose coat over a cream shirt, a sash at the waist.
    body = s.box((16, 16), (8, 12, 4), coat)
    fr = body["front"]
    for y in range(12):
        for x in (3, 4):
            s.put(fr, x, y, shirt)
        s.put(fr, 2, y, trim)
        s.put(fr, 5, y, trim)
    for x in range(8):
        s.put(fr, x, 8, coat_dark)
        s.put(body["back"], x, 8, coat_dark)
    s.put(fr, 6, 3, (250, 190, 206))  # blossom badge
    # Jacket layer: a collar.
    jacket = s.faces(16, 32, 8, 12, 4)
    for x in range(8):
        s.put(jacket["front"], x, 0, trim if x not in (3, 4) else (0, 0, 0, 0))
        s.put(jacket["back"], x, 0, trim)

    # Arms: coat sleeves with cream cuffs and bare hands.
    for uv in ((40, 16), (32, 48)):
        arm = s.box(uv, (4, 12, 4), {"top": coat, "bottom": skin, "right": coat, "front": coat,
                                      "left": coat, "back": coat})
        for name in ("right", "front", "left", "back"):
            for x in range(4):
                s.put(arm[name], x, 8, trim)
                for y in range(9, 12):
                    s.put(arm[name], x, y, skin)

    # Legs: dark teal trousers and brown boots.
    for uv in ((0, 16), (16, 48)):
        leg = s.box(uv, (4, 12, 4), {"top": trousers, "bottom": boots, "right": trousers,
                                      "front": trousers, "left": trousers, "back": trousers})
        for name in ("right", "front", "left", "back"):
            for x in range(4):
                for y in range(9, 12):
                    s.put(leg[name], x, y, boots)
                s.put(leg[name], x, 9, (128, 86, 62))

    s.img.save(os.path.join(OUT, "skin_default.png"), optimize=True)


def main():
    os.makedirs(OUT, exist_ok=True)
    make_logo()
    make_hero()
    make_thumbs()
    make_skin()
    print("pictures written to", os.path.normpath(OUT), file=sys.stderr)


if __name__ == "__main__":
    main()
