#!/usr/bin/python3
"""Draws Kavri's application icon: a gold fox head on a dark green,
gold-trimmed rounded plate. Writes assets/kavri-icon.png (256 x 256).

    /usr/bin/python3 assets/make_artwork.py           # rewrites the icon beside this script

Drawn at four times the size and scaled down, so every edge is smooth.
Needs Pillow (Debian: python3-pil).
"""
import math
import os
import sys

from PIL import Image, ImageChops, ImageDraw, ImageFilter

SIZE = 256
SCALE = 4
S = SIZE * SCALE

PLATE_TOP = (33, 84, 58)
PLATE_BOTTOM = (14, 44, 30)
GOLD_LIGHT = (244, 206, 112)
GOLD_DARK = (176, 122, 38)
TRIM = (214, 168, 74)
TRIM_INNER = (120, 88, 34)


def vertical_gradient(size, top, bottom):
    w, h = size
    column = Image.new("RGB", (1, h))
    for y in range(h):
        t = y / (h - 1)
        column.putpixel((0, y), tuple(round(a + (b - a) * t) for a, b in zip(top, bottom)))
    return column.resize((w, h))


def rounded_mask(box, radius):
    mask = Image.new("L", (S, S), 0)
    ImageDraw.Draw(mask).rounded_rectangle(box, radius=radius, fill=255)
    return mask


def mirrored(half):
    """The right half of a symmetric outline, top to bottom, made whole."""
    left = [(S - x, y) for x, y in reversed(half)]
    return half + left


def eye(cx, cy):
    """An almond eye, its outer corner a little raised: alert, not cross."""
    points = []
    for i in range(48):
        t = 2 * math.pi * i / 48
        px, py = 44 * math.cos(t), 20 * math.sin(t) * (1.25 if math.sin(t) > 0 else 1.0)
        a = math.radians(-14)
        points.append((cx + px * math.cos(a) - py * math.sin(a), cy + px * math.sin(a) + py * math.cos(a)))
    return points


def fox_head():
    """The head as a mask: ears, ruffled cheeks and a pointed muzzle."""
    outline = mirrored([
        (512, 372),   # crown
        (598, 352),
        (690, 230),   # inner ear edge
        (744, 168),   # ear tip
        (760, 300),
        (752, 420),   # outer ear base
        (808, 500),
        (852, 590),   # cheek ruff point
        (770, 600),
        (800, 640),   # second ruff tuft
        (690, 664),
        (602, 760),   # muzzle side
        (540, 828),
        (512, 842),   # chin/nose tip
    ])
    mask = Image.new("L", (S, S), 0)
    draw = ImageDraw.Draw(mask)
    draw.polygon(outline, fill=255)

    # Cut-outs show the plate through the gold: inner ears, eyes, a brow line.
    for sign in (1, -1):
        def x(v):
            return v if sign == 1 else S - v
        draw.polygon([(x(632), 372), (x(712), 262), (x(726), 360), (x(712), 410)], fill=0)
        draw.polygon([(x(px), py) for px, py in eye(612, 566)], fill=0)
    # The nose: a small rounded triangle at the muzzle's tip.
    draw.polygon([(470, 770), (554, 770), (512, 818)], fill=0)
    return mask.filter(ImageFilter.GaussianBlur(1.5))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                             "kavri-icon.png")
    image = Image.new("RGBA", (S, S), (0, 0, 0, 0))

    # A soft shadow under the plate, so it sits on light and dark desktops.
    shadow = rounded_mask((52, 68, S - 52, S - 36), 210).filter(ImageFilter.GaussianBlur(24))
    image.paste(Image.new("RGBA", (S, S), (0, 0, 0, 110)), (0, 0), shadow)

    # Gold trim, a dark hairline inside it, then the green plate.
    plate_box = (48, 48, S - 48, S - 48)
    image.paste(vertical_gradient((S, S), GOLD_LIGHT, TRIM), (0, 0), rounded_mask(plate_box, 200))
    image.paste(Image.new("RGB", (S, S), TRIM_INNER), (0, 0), rounded_mask((76, 76, S - 76, S - 76), 176))
    image.paste(vertical_gradient((S, S), PLATE_TOP, PLATE_BOTTOM), (0, 0),
                rounded_mask((84, 84, S - 84, S - 84), 168))

    # A faint glow behind the head lifts it off the plate.
    glow = fox_head().filter(ImageFilter.GaussianBlur(40))
    glow = ImageChops.multiply(glow, rounded_mask((84, 84, S - 84, S - 84), 168))
    image.paste(Image.new("RGB", (S, S), (70, 120, 80)), (0, 0), glow.point(lambda v: v * 0.55))

    head = fox_head()
    image.paste(vertical_gradient((S, S), GOLD_LIGHT, GOLD_DARK), (0, 0), head)

    image = image.resize((SIZE, SIZE), Image.LANCZOS)
    image.save(out, optimize=True)


if __name__ == "__main__":
    main()
