#!/usr/bin/python3
"""Draws Kavri's artwork into the folder beside this script:

  kavri-icon.png          256 x 256    the application icon: a gold fox head on
                                       a dark green, gold-trimmed rounded plate
  kavri-atlas.png         1024 x 1536  the window atlas: the breastplate frame
                                       (cut into 5 x 5 patches by the window),
                                       the toolbar plate, the dial knob and the
                                       Settings plate
  kavri-pin-off.png       1254 x 1254  the metal pin switch, lever down
  kavri-pin-on.png        1254 x 1254  the same switch, lever up
  kavri-pet-gold.png      1024 x 512   the pet: 32 frames of 128 x 128, eight to
                                       a row, left to right, top to bottom
  kavri-file-*.png        168 x 168    one icon per file kind
  kavri-mail-*.png        168 x 168    the mail folder icons (inbox, sent)

    /usr/bin/python3 assets/make_artwork.py         # rewrites every picture
    /usr/bin/python3 assets/make_artwork.py OUTDIR  # writes them elsewhere

Everything is drawn larger and scaled down, so edges are smooth. The
program embeds these PNGs at build time; rerun this script after a change
and commit the pictures. Needs Pillow (Debian: python3-pil).
"""
import math
import os
import sys

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont

# ---- shared colours ----

PLATE_TOP = (33, 84, 58)
PLATE_BOTTOM = (14, 44, 30)
GOLD_LIGHT = (244, 206, 112)
GOLD_DARK = (176, 122, 38)
GOLD_DEEP = (120, 84, 30)
TRIM = (214, 168, 74)
TRIM_INNER = (120, 88, 34)
CREAM = (229, 235, 213)
GREEN_EDGE = (26, 56, 40)
FONT_BOLD = "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf"


def gradient(size, top, bottom, horizontal=False):
    """A two-colour linear gradient, top to bottom (or left to right)."""
    w, h = size
    n = w if horizontal else h
    line = Image.new("RGB", (n, 1) if horizontal else (1, n))
    for i in range(n):
        t = i / max(1, n - 1)
        line.putpixel((i, 0) if horizontal else (0, i), tuple(round(a + (b - a) * t) for a, b in zip(top, bottom)))
    return line.resize((w, h))


def radial(size, centre, radius, inner, outer):
    """A radial gradient from `inner` at the centre to `outer` at the radius."""
    w, h = size
    small = Image.new("RGB", (64, 64))
    cx, cy = centre[0] * 64 / w, centre[1] * 64 / h
    r = radius * 64 / max(w, h)
    for y in range(64):
        for x in range(64):
            t = min(1.0, math.hypot(x + 0.5 - cx, y + 0.5 - cy) / max(r, 1e-6))
            small.putpixel((x, y), tuple(round(a + (b - a) * t) for a, b in zip(inner, outer)))
    return small.resize((w, h), Image.BICUBIC)


def mask_of(size, draw_fn):
    mask = Image.new("L", size, 0)
    draw_fn(ImageDraw.Draw(mask))
    return mask


def paint(image, fill, mask):
    """Lays `fill` (a colour or an image) over `image` through `mask`."""
    if not isinstance(fill, Image.Image):
        fill = Image.new("RGBA", image.size, fill + (255,) if len(fill) == 3 else fill)
    elif fill.mode != "RGBA":
        fill = fill.convert("RGBA")
    layer = Image.new("RGBA", image.size, (0, 0, 0, 0))
    layer.paste(fill, (0, 0), mask)
    image.alpha_composite(layer)


def scaled_mask(mask, factor):
    return mask.point(lambda v: round(v * factor))


# ---- the application icon ----

def mirrored(half, width):
    """The right half of a symmetric outline, top to bottom, made whole."""
    left = [(width - x, y) for x, y in reversed(half)]
    return half + left


def eye(cx, cy, openness=1.0):
    """An almond eye, its outer corner a little raised: alert, not cross."""
    points = []
    for i in range(48):
        t = 2 * math.pi * i / 48
        lower = 1.25 if math.sin(t) > 0 else 1.0
        px, py = 44 * math.cos(t), 20 * math.sin(t) * lower * max(openness, 0.12)
        a = math.radians(-14)
        points.append((cx + px * math.cos(a) - py * math.sin(a), cy + px * math.sin(a) + py * math.cos(a)))
    return points


# The head's right half in a 1024 square: crown, ear, cheek ruff, muzzle.
HEAD_HALF = [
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
]
EAR_POINTS = (2, 3, 4)  # the points that droop when the fox dozes


def fox_head_mask(size, place=lambda p: p, openness=1.0, droop=0.0, nose_dx=0.0):
    """The fox head as a mask: ears, ruffled cheeks, a pointed muzzle, and
    cut-outs for inner ears, eyes and nose. `place` maps points of the 1024
    design square onto the canvas; `droop` (0..1) lays the ears back and
    `openness` (0..1) closes the eyes."""
    half = []
    for i, (x, y) in enumerate(HEAD_HALF):
        if i in EAR_POINTS:
            # Ears fold outwards and down about the outer ear base.
            bx, by = 752, 420
            a = math.radians(52 * droop)
            dx, dy = x - bx, y - by
            x, y = bx + dx * math.cos(a) - dy * math.sin(a), by + dx * math.sin(a) + dy * math.cos(a)
            x, y = x, y + 40 * droop
        half.append((x, y))
    outline = mirrored(half, 1024)
    mask = Image.new("L", size, 0)
    draw = ImageDraw.Draw(mask)
    draw.polygon([place(p) for p in outline], fill=255)
    for sign in (1, -1):
        def x(v):
            return v if sign == 1 else 1024 - v
        if droop < 0.5:
            draw.polygon([place((x(632), 372)), place((x(712), 262)), place((x(726), 360)), place((x(712), 410))],
                         fill=0)
        if openness > 0.08:
            draw.polygon([place((x(px), py)) for px, py in eye(612, 566, openness)], fill=0)
        else:
            # Shut: a thin, downward-curving lash line.
            lash = [place((x(612 + 44 * math.cos(t)), 566 + 10 * math.sin(t)))
                    for t in [math.pi * k / 16 for k in range(17)]]
            draw.line(lash, fill=0, width=max(2, round(size[0] / 100)))
    nose = [(470 + nose_dx, 770), (554 + nose_dx, 770), (512 + nose_dx, 818)]
    draw.polygon([place(p) for p in nose], fill=0)
    return mask


def draw_icon():
    size, scale = 256, 4
    s = size * scale

    def rounded(box, radius):
        return mask_of((s, s), lambda d: d.rounded_rectangle(box, radius=radius, fill=255))

    image = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    # A soft shadow under the plate, so it sits on light and dark desktops.
    shadow = rounded((52, 68, s - 52, s - 36), 210).filter(ImageFilter.GaussianBlur(24))
    image.paste(Image.new("RGBA", (s, s), (0, 0, 0, 110)), (0, 0), shadow)
    # Gold trim, a dark hairline inside it, then the green plate.
    image.paste(gradient((s, s), GOLD_LIGHT, TRIM), (0, 0), rounded((48, 48, s - 48, s - 48), 200))
    image.paste(Image.new("RGB", (s, s), TRIM_INNER), (0, 0), rounded((76, 76, s - 76, s - 76), 176))
    image.paste(gradient((s, s), PLATE_TOP, PLATE_BOTTOM), (0, 0), rounded((84, 84, s - 84, s - 84), 168))
    # A faint glow behind the head lifts it off the plate.
    head = fox_head_mask((s, s)).filter(ImageFilter.GaussianBlur(1.5))
    glow = head.filter(ImageFilter.GaussianBlur(40))
    glow = ImageChops.multiply(glow, rounded((84, 84, s - 84, s - 84), 168))
    image.paste(Image.new("RGB", (s, s), (70, 120, 80)), (0, 0), glow.point(lambda v: v * 0.55))
    image.paste(gradient((s, s), GOLD_LIGHT, GOLD_DARK), (0, 0), head)
    return image.resize((size, size), Image.LANCZOS)


# ---- the window atlas ----
#
# Sprite rectangles (left, top, right, bottom) the window cuts out:
FRAME_ART = (0, 0, 1024, 966)
TOOLBAR_PLATE = (10, 975, 1014, 1182)
DIAL_KNOB = (12, 1215, 245, 1452)
SETTINGS_PLATE = (281, 1262, 501, 1425)
# The window paints its backdrop at these insets of the frame art (pixels):
# 116 left, right and bottom, 150 at the top, corner radius 100. The frame's
# stretched patches (x 256-400 and 624-768, y 256-320 and 544-710) hold only
# straight edges, so they stretch without showing it.
BACKDROP = (116, 150, 1024 - 116, 966 - 116)
BACKDROP_RADIUS = 100
ATLAS_SCALE = 2  # drawn at twice the size


def ring(size, outer_box, outer_radius, inner_box, inner_radius):
    outer = mask_of(size, lambda d: d.rounded_rectangle(outer_box, radius=outer_radius, fill=255))
    inner = mask_of(size, lambda d: d.rounded_rectangle(inner_box, radius=inner_radius, fill=255))
    return ImageChops.subtract(outer, inner)


def inset(box, left, top, right=None, bottom=None):
    right = left if right is None else right
    bottom = top if bottom is None else bottom
    return (box[0] + left, box[1] + top, box[2] - right, box[3] - bottom)


def stud(draw_image, cx, cy, r, k):
    """A domed gold rivet."""
    size = draw_image.size
    body = mask_of(size, lambda d: d.ellipse((cx - r, cy - r, cx + r, cy + r), fill=255))
    paint(draw_image, radial(size, (cx - r * 0.35, cy - r * 0.4), r * 1.6, GOLD_LIGHT, GOLD_DEEP), body)
    rim = ring(size, (cx - r, cy - r, cx + r, cy + r), r, (cx - r + 2 * k, cy - r + 2 * k, cx + r - 2 * k,
                                                               cy + r - 2 * k), r - 2 * k)
    paint(draw_image, (90, 62, 22, 200), rim)


def diamond(image, cx, cy, rx, ry, k):
    """A gold lozenge with a green gem set in it."""
    size = image.size
    outer = mask_of(size, lambda d: d.polygon([(cx, cy - ry), (cx + rx, cy), (cx, cy + ry), (cx - rx, cy)], fill=255))
    paint(image, gradient(size, GOLD_LIGHT, GOLD_DARK), outer)
    gx, gy = rx * 0.5, ry * 0.5
    gem = mask_of(size, lambda d: d.polygon([(cx, cy - gy), (cx + gx, cy), (cx, cy + gy), (cx - gx, cy)], fill=255))
    paint(image, radial(size, (cx - gx * 0.3, cy - gy * 0.4), max(gx, gy) * 1.4, (96, 178, 120), (18, 64, 40)), gem)
    shine = mask_of(size, lambda d: d.ellipse((cx - gx * 0.45, cy - gy * 0.55, cx - gx * 0.05, cy - gy * 0.2),
                                               fill=150))
    paint(image, (255, 255, 240), shine)


def scroll_ornament(image, cx, cy, flip_x, flip_y, k):
    """A gold corner scroll: a curl sweeping along two edges, outside the trim."""
    size = image.size

    def p(x, y):
        return (cx + (x if not flip_x else -x) * k, cy + (y if not flip_y else -y) * k)

    # Two leaves along the edges, meeting in a curl at the corner.
    leaf_a = [p(10, 150), p(26, 70), p(70, 26), p(150, 10), p(210, 18), p(150, 34), p(86, 52), p(52, 86),
              p(34, 150), p(18, 210)]
    m = mask_of(size, lambda d: d.polygon(leaf_a, fill=255))
    paint(image, gradient(size, GOLD_LIGHT, GOLD_DARK), m)
    curl = mask_of(size, lambda d: d.ellipse(_box(p(30, 30), p(80, 80)), fill=255))
    paint(image, GOLD_LIGHT, curl)
    hole = mask_of(size, lambda d: d.ellipse(_box(p(44, 44), p(66, 66)), fill=255))
    paint(image, (90, 62, 22), hole)


def _box(a, b):
    return (min(a[0], b[0]), min(a[1], b[1]), max(a[0], b[0]), max(a[1], b[1]))


def draw_frame_art(atlas, k):
    """The breastplate frame: gold trim around the backdrop, a green bevel,
    corner scrolls, a crest at the top, a pendant below and studs at the
    sides. The middle stays clear: the window paints its own backdrop there,
    at the user's opacity."""
    size = atlas.size
    bx0, by0, bx1, by1 = [v * k for v in BACKDROP]
    r = BACKDROP_RADIUS * k

    # A soft shadow outside the plate, so it reads on a light desktop.
    shadow = ring(size, (bx0 - 30 * k, by0 - 26 * k, bx1 + 30 * k, by1 + 40 * k), r + 30 * k,
                  (bx0 + 10 * k, by0 + 10 * k, bx1 - 10 * k, by1 - 10 * k), r).filter(ImageFilter.GaussianBlur(14 * k))
    paint(atlas, (0, 0, 0, 120), shadow)

    # Outer gold trim (26 px), a dark hairline, then a green bevel band.
    trim = ring(size, (bx0 - 26 * k, by0 - 26 * k, bx1 + 26 * k, by1 + 26 * k), r + 26 * k,
                (bx0 - 4 * k, by0 - 4 * k, bx1 + 4 * k, by1 + 4 * k), r + 4 * k)
    paint(atlas, gradient(size, GOLD_LIGHT, GOLD_DARK), trim)
    highlight = ring(size, (bx0 - 26 * k, by0 - 26 * k, bx1 + 26 * k, by1 + 26 * k), r + 26 * k,
                     (bx0 - 20 * k, by0 - 20 * k, bx1 + 20 * k, by1 + 20 * k), r + 20 * k)
    paint(atlas, (255, 236, 170, 150), highlight)
    hairline = ring(size, (bx0 - 4 * k, by0 - 4 * k, bx1 + 4 * k, by1 + 4 * k), r + 4 * k,
                    (bx0, by0, bx1, by1), r)
    paint(atlas, TRIM_INNER, hairline)
    bevel = ring(size, (bx0, by0, bx1, by1), r, (bx0 + 12 * k, by0 + 12 * k, bx1 - 12 * k, by1 - 12 * k), r - 12 * k)
    paint(atlas, gradient(size, (40, 88, 60), (18, 46, 32)), bevel)
    inner_line = ring(size, (bx0 + 12 * k, by0 + 12 * k, bx1 - 12 * k, by1 - 12 * k), r - 12 * k,
                      (bx0 + 15 * k, by0 + 15 * k, bx1 - 15 * k, by1 - 15 * k), r - 15 * k)
    paint(atlas, (200, 156, 70, 200), inner_line)
    # An inner shadow under the bevel gives the plate some depth.
    shade = ring(size, (bx0 + 15 * k, by0 + 15 * k, bx1 - 15 * k, by1 - 15 * k), r - 15 * k,
                 (bx0 + 40 * k, by0 + 40 * k, bx1 - 40 * k, by1 - 40 * k), r - 40 * k)
    shade = ImageChops.multiply(shade.filter(ImageFilter.GaussianBlur(10 * k)),
                                mask_of(size, lambda d: d.rounded_rectangle((bx0 + 15 * k, by0 + 15 * k, bx1 - 15 * k,
                                                                             by1 - 15 * k), radius=r - 15 * k,
                                                                            fill=255)))
    paint(atlas, (0, 0, 0, 90), shade)

    # Corner scrolls sit in the corner patches, outside the trim.
    paint_corner = [((bx0 - 36 * k), (by0 - 36 * k), False, False), ((bx1 + 36 * k), (by0 - 36 * k), True, False),
                    ((bx0 - 36 * k), (by1 + 36 * k), False, True), ((bx1 + 36 * k), (by1 + 36 * k), True, True)]
    for cx, cy, fx, fy in paint_corner:
        scroll_ornament(atlas, cx, cy, fx, fy, k * 0.55)

    # The crest: a gold arch over the top edge with a fox-head medallion,
    # inside the fixed middle column (x 400-624).
    cx = 512 * k
    arch = mask_of(size, lambda d: d.pieslice((cx - 100 * k, by0 - 110 * k, cx + 100 * k, by0 + 90 * k), 180, 360,
                                              fill=255))
    paint(atlas, gradient(size, GOLD_LIGHT, GOLD_DARK), arch)
    arch_in = mask_of(size, lambda d: d.pieslice((cx - 84 * k, by0 - 94 * k, cx + 84 * k, by0 + 74 * k), 180, 360,
                                                 fill=255))
    paint(atlas, gradient(size, PLATE_TOP, PLATE_BOTTOM), arch_in)
    # The head spans y 168-842 of its design square: fit it above the trim.
    head_size = 112 * k
    head_top = by0 - 102 * k

    def place(p):
        return (cx + (p[0] - 512) / 1024 * head_size, head_top + (p[1] - 168) / 1024 * head_size)

    head = fox_head_mask(size, place)
    paint(atlas, gradient(size, GOLD_LIGHT, GOLD_DARK), head)
    # Re-draw the trim's straight top edge over the arch foot, so the arch sits behind it.
    foot = mask_of(size, lambda d: d.rectangle((cx - 110 * k, by0 - 26 * k, cx + 110 * k, by0 - 4 * k), fill=255))
    paint(atlas, gradient(size, GOLD_LIGHT, GOLD_DARK), ImageChops.multiply(foot, trim))
    paint(atlas, (255, 236, 170, 150), ImageChops.multiply(foot, highlight))
    for dx in (-150, 150):
        stud(atlas, cx + dx * k, by0 - 15 * k, 10 * k, k)

    # The pendant under the bottom edge.
    pend = mask_of(size, lambda d: d.polygon([(cx - 70 * k, by1 + 20 * k), (cx + 70 * k, by1 + 20 * k),
                                              (cx, by1 + 96 * k)], fill=255))
    paint(atlas, gradient(size, GOLD_LIGHT, GOLD_DARK), pend)
    diamond(atlas, cx, by1 + 46 * k, 34 * k, 24 * k, k)

    # Side studs in the fixed middle row (y 320-544), on the trim.
    cy = 432 * k
    for x in (bx0 - 15 * k, bx1 + 15 * k):
        diamond(atlas, x, cy, 22 * k, 44 * k, k)
        for dy in (-70, 70):
            stud(atlas, x, cy + dy * k, 9 * k, k)


def draw_toolbar_plate(atlas, k):
    size = atlas.size
    x0, y0, x1, y1 = [v * k for v in TOOLBAR_PLATE]
    box = (x0 + 6 * k, y0 + 6 * k, x1 - 6 * k, y1 - 10 * k)
    r = 70 * k
    shadow = mask_of(size, lambda d: d.rounded_rectangle(inset(box, -2 * k, 4 * k, -2 * k, -6 * k), radius=r,
                                                         fill=255)).filter(ImageFilter.GaussianBlur(4 * k))
    paint(atlas, (0, 0, 0, 110), shadow)
    paint(atlas, gradient(size, GOLD_LIGHT, GOLD_DARK), mask_of(size, lambda d: d.rounded_rectangle(box, radius=r,
                                                                                                    fill=255)))
    inner = inset(box, 12 * k, 12 * k)
    paint(atlas, TRIM_INNER, mask_of(size, lambda d: d.rounded_rectangle(inner, radius=r - 12 * k, fill=255)))
    face = inset(inner, 3 * k, 3 * k)
    paint(atlas, gradient(size, (32, 70, 48), (12, 32, 22)), mask_of(size, lambda d: d.rounded_rectangle(
        face, radius=r - 15 * k, fill=255)))
    groove = ring(size, inset(face, 10 * k, 10 * k), r - 25 * k, inset(face, 13 * k, 13 * k), r - 28 * k)
    paint(atlas, (200, 156, 70, 130), groove)
    cy = (box[1] + box[3]) / 2
    for x in (box[0] + 40 * k, box[2] - 40 * k):
        stud(atlas, x, cy, 12 * k, k)


def draw_knob(atlas, k):
    """A brass knob with a knurled rim and a cream pointer at twelve o'clock."""
    size = atlas.size
    x0, y0, x1, y1 = [v * k for v in DIAL_KNOB]
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    r = min(x1 - x0, y1 - y0) / 2 - 4 * k
    shadow = mask_of(size, lambda d: d.ellipse((cx - r, cy - r + 6 * k, cx + r, cy + r + 6 * k), fill=255))
    paint(atlas, (0, 0, 0, 120), shadow.filter(ImageFilter.GaussianBlur(4 * k)))
    teeth = []
    for i in range(72):
        a = 2 * math.pi * i / 72
        rr = r if i % 2 == 0 else r - 8 * k
        teeth.append((cx + rr * math.cos(a), cy + rr * math.sin(a)))
    paint(atlas, gradient(size, GOLD_DARK, GOLD_DEEP), mask_of(size, lambda d: d.polygon(teeth, fill=255)))
    face_r = r - 16 * k
    paint(atlas, radial(size, (cx - face_r * 0.4, cy - face_r * 0.5), face_r * 2.0, (252, 224, 150), (150, 100, 34)),
          mask_of(size, lambda d: d.ellipse((cx - face_r, cy - face_r, cx + face_r, cy + face_r), fill=255)))
    cap_r = face_r * 0.62
    paint(atlas, radial(size, (cx - cap_r * 0.3, cy - cap_r * 0.4), cap_r * 1.8, (70, 120, 86), (14, 40, 28)),
          mask_of(size, lambda d: d.ellipse((cx - cap_r, cy - cap_r, cx + cap_r, cy + cap_r), fill=255)))
    pointer = mask_of(size, lambda d: d.rounded_rectangle((cx - 7 * k, cy - face_r + 6 * k, cx + 7 * k, cy - 18 * k),
                                                          radius=7 * k, fill=255))
    paint(atlas, CREAM, pointer)
    tip = mask_of(size, lambda d: d.ellipse((cx - 11 * k, cy - face_r + 2 * k, cx + 11 * k, cy - face_r + 24 * k),
                                            fill=255))
    paint(atlas, (255, 250, 230), tip)


def gear_points(cx, cy, r_out, r_in, teeth, sx=1.0):
    points = []
    for i in range(teeth * 4):
        a = 2 * math.pi * i / (teeth * 4)
        rr = r_out if (i % 4) in (1, 2) else r_in
        points.append((cx + rr * math.cos(a) * sx, cy + rr * math.sin(a)))
    return points


def draw_settings_plate(atlas, k):
    """A bronze plate with a gear. The window draws it into a square, so it
    is drawn here pre-stretched to the sprite's 220 x 163 proportions."""
    size = atlas.size
    x0, y0, x1, y1 = [v * k for v in SETTINGS_PLATE]
    sx = (x1 - x0) / (y1 - y0)  # the square's width is stretched by this
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    h = (y1 - y0) / 2 - 6 * k
    box = (cx - h * sx, cy - h, cx + h * sx, cy + h)
    paint(atlas, gradient(size, GOLD_LIGHT, GOLD_DARK), mask_of(size, lambda d: d.rounded_rectangle(
        box, radius=round(28 * k), fill=255)))
    face = (box[0] + 10 * k * sx, box[1] + 10 * k, box[2] - 10 * k * sx, box[3] - 10 * k)
    paint(atlas, gradient(size, (36, 76, 52), (12, 34, 24)), mask_of(size, lambda d: d.rounded_rectangle(
        face, radius=round(20 * k), fill=255)))
    gear = mask_of(size, lambda d: d.polygon(gear_points(cx, cy, h * 0.68, h * 0.52, 9, sx), fill=255))
    paint(atlas, radial(size, (cx - h * 0.3 * sx, cy - h * 0.3), h * 1.3, GOLD_LIGHT, GOLD_DARK), gear)
    hole_r = h * 0.22
    paint(atlas, (20, 44, 30), mask_of(size, lambda d: d.ellipse((cx - hole_r * sx, cy - hole_r, cx + hole_r * sx,
                                                                  cy + hole_r), fill=255)))


def draw_atlas():
    k = ATLAS_SCALE
    atlas = Image.new("RGBA", (1024 * k, 1536 * k), (0, 0, 0, 0))
    draw_frame_art(atlas, k)
    draw_toolbar_plate(atlas, k)
    draw_knob(atlas, k)
    draw_settings_plate(atlas, k)
    atlas = atlas.resize((1024, 1536), Image.LANCZOS)
    # Keep the sprites apart: nothing may bleed past a sprite's rectangle.
    clean = Image.new("RGBA", atlas.size, (0, 0, 0, 0))
    for rect in (FRAME_ART, TOOLBAR_PLATE, DIAL_KNOB, SETTINGS_PLATE):
        clean.paste(atlas.crop(rect), rect[:2])
    return clean


# ---- the metal pin switch ----
#
# The window shows the middle (0.1-0.9) of the off picture as the base, then the
# lever part (x 0.398438-0.585938, y 0.183594-0.769531) of the picture for the
# current state over it. Both pictures share everything outside the lever.
PIN_SIZE = 1254
LEVER = (round(0.398438 * PIN_SIZE), round(0.183594 * PIN_SIZE), round(0.585938 * PIN_SIZE),
         round(0.769531 * PIN_SIZE))


def draw_pin(on):
    n = PIN_SIZE
    image = Image.new("RGBA", (n, n), (0, 0, 0, 0))
    size = image.size
    plate = (150, 150, n - 150, n - 150)
    shadow = mask_of(size, lambda d: d.rounded_rectangle(inset(plate, -6, 10, -6, -24), radius=150,
                                                         fill=255)).filter(ImageFilter.GaussianBlur(18))
    paint(image, (0, 0, 0, 130), shadow)
    paint(image, gradient(size, (226, 230, 226), (110, 116, 112)), mask_of(size, lambda d: d.rounded_rectangle(
        plate, radius=150, fill=255)))
    face = inset(plate, 26, 26)
    brushed = gradient(size, (200, 206, 202), (134, 140, 136), horizontal=True)
    paint(image, brushed, mask_of(size, lambda d: d.rounded_rectangle(face, radius=126, fill=255)))
    # Fine brushing lines across the face.
    lines = Image.new("L", size, 0)
    ld = ImageDraw.Draw(lines)
    for y in range(face[1], face[3], 9):
        ld.line((face[0], y, face[2], y), fill=28, width=2)
    paint(image, (255, 255, 255), ImageChops.multiply(lines, mask_of(size, lambda d: d.rounded_rectangle(
        face, radius=126, fill=255))))
    # Four screws.
    for sx, sy in ((250, 250), (n - 250, 250), (250, n - 250), (n - 250, n - 250)):
        paint(image, radial(size, (sx - 12, sy - 14), 60, (236, 238, 236), (96, 100, 98)),
              mask_of(size, lambda d: d.ellipse((sx - 42, sy - 42, sx + 42, sy + 42), fill=255)))
        slot = mask_of(size, lambda d: d.line((sx - 30, sy + 14, sx + 30, sy - 14), fill=255, width=12))
        paint(image, (60, 64, 62), slot)
    # The slot the lever moves in, and its gold collar.
    cx = (LEVER[0] + LEVER[2]) // 2
    cy = (LEVER[1] + LEVER[3]) // 2
    slot = (cx - 46, LEVER[1] + 60, cx + 46, LEVER[3] - 60)
    paint(image, (34, 36, 36), mask_of(size, lambda d: d.rounded_rectangle(slot, radius=46, fill=255)))
    collar_r = 92
    paint(image, radial(size, (cx - 30, cy - 34), collar_r * 1.8, GOLD_LIGHT, GOLD_DEEP),
          mask_of(size, lambda d: d.ellipse((cx - collar_r, cy - collar_r, cx + collar_r, cy + collar_r), fill=255)))
    paint(image, (40, 30, 12), mask_of(size, lambda d: d.ellipse((cx - 40, cy - 40, cx + 40, cy + 40), fill=255)))
    # The lever: a steel bat from the pivot to a ball end, up when on.
    end_y = LEVER[1] + 80 if on else LEVER[3] - 80
    bat = [(cx - 24, cy), (cx + 24, cy), (cx + 34, end_y), (cx - 34, end_y)]
    paint(image, gradient(size, (246, 248, 246), (120, 126, 124), horizontal=True),
          mask_of(size, lambda d: d.polygon(bat, fill=255)))
    ball_r = 66
    ball_inner = (252, 226, 150) if on else (240, 242, 240)
    ball_outer = GOLD_DARK if on else (104, 110, 108)
    paint(image, radial(size, (cx - 22, end_y - 26), ball_r * 1.7, ball_inner, ball_outer),
          mask_of(size, lambda d: d.ellipse((cx - ball_r, end_y - ball_r, cx + ball_r, end_y + ball_r), fill=255)))
    paint(image, (255, 255, 255, 170), mask_of(size, lambda d: d.ellipse((cx - 38, end_y - 44, cx - 8, end_y - 20),
                                                                          fill=255)))
    return image


# ---- the pet ----
#
# 32 frames of 128 x 128. The window picks a frame by index:
#   0-4    sitting, breathing (idle: 0 1 2 3 4 3 2 1)
#   5-9    nose down, sniffing (busy: 0-9 over and over)
#   10-14  dozing off as the window folds (folded at rest: 14)
#   15-31  asleep, breathing slowly
PET = 128
PET_SCALE = 4


def pet_pose(index):
    """(head drop, tilt degrees, eye openness, ear droop, nose shift, sniff
    puffs, sleeping z's) for a frame."""
    if index <= 4:
        return (index * 1.5, 0, 1.0, 0.0, 0, 0, 0)
    if index <= 9:
        step = index - 5
        drop = [8, 14, 16, 14, 8][step]
        tilt = [4, 8, 10, 8, 4][step]
        nose = [0, 14, -14, 14, 0][step]
        return (drop, tilt, 0.85, 0.0, nose, step + 1, 0)
    if index <= 14:
        step = index - 10
        return (2 + step * 2.5, 0, [0.7, 0.5, 0.3, 0.14, 0.0][step], step / 4 * 0.45, 0, 0, 1 if step == 4 else 0)
    phase = (index - 15) / 17 * 2 * math.pi
    return (12 + 1.5 * math.sin(phase), 0, 0.0, 0.45, 0, 0, 1 + (index - 15) % 3)


def draw_pet_frame(index):
    n = PET * PET_SCALE
    k = PET_SCALE
    image = Image.new("RGBA", (n, n), (0, 0, 0, 0))
    size = image.size
    drop, tilt, openness, droop, nose, puffs, zs = pet_pose(index)
    c = n / 2
    r = 58 * k
    # The medallion: a soft shadow, a gold rim and the green plate.
    shadow = mask_of(size, lambda d: d.ellipse((c - r, c - r + 3 * k, c + r, c + r + 3 * k), fill=255))
    paint(image, (0, 0, 0, 110), shadow.filter(ImageFilter.GaussianBlur(2 * k)))
    paint(image, gradient(size, GOLD_LIGHT, GOLD_DARK), mask_of(size, lambda d: d.ellipse((c - r, c - r, c + r, c + r),
                                                                                            fill=255)))
    ri = r - 5 * k
    paint(image, TRIM_INNER, mask_of(size, lambda d: d.ellipse((c - ri, c - ri, c + ri, c + ri), fill=255)))
    ri -= 1 * k
    plate = mask_of(size, lambda d: d.ellipse((c - ri, c - ri, c + ri, c + ri), fill=255))
    paint(image, radial(size, (c, c - ri * 0.3), ri * 1.3, (44, 98, 68), (12, 38, 26)), plate)

    # The fox head, clipped to the plate so a lowered head tucks into the rim.
    head_w = 96 * k
    a = math.radians(tilt)
    hx, hy = c, c + 2 * k + drop * k / 1.0

    def place(p):
        x = (p[0] - 512) / 1024 * head_w
        y = (p[1] - 505) / 1024 * head_w
        return (hx + x * math.cos(a) - y * math.sin(a), hy + x * math.sin(a) + y * math.cos(a))

    head = fox_head_mask(size, place, openness=openness, droop=droop, nose_dx=nose)
    head = ImageChops.multiply(head, plate)
    glow = head.filter(ImageFilter.GaussianBlur(6 * k))
    paint(image, (90, 150, 100), scaled_mask(glow, 0.5))
    paint(image, gradient(size, GOLD_LIGHT, GOLD_DARK), head)

    # Sniffing: little puffs of scent drifting from the nose.
    nx, ny = place((512 + nose, 830))
    for i in range(puffs):
        t = i / 5
        px = nx + (18 + 10 * i) * k * (1 if i % 2 == 0 else -1) * 0.6
        py = ny - (4 + 7 * i) * k + 6 * k
        pr = (2.6 - 0.3 * i) * k
        paint(image, CREAM + (round(230 * (1 - t * 0.6)),),
              ImageChops.multiply(mask_of(size, lambda d: d.ellipse((px - pr, py - pr, px + pr, py + pr), fill=255)),
                                  plate))
    # Asleep: z's rising at the top right.
    if zs:
        font = ImageFont.truetype(FONT_BOLD, 16 * k)
        layer = Image.new("L", size, 0)
        d = ImageDraw.Draw(layer)
        for i in range(zs):
            fs = (10 + 4 * i) * k
            d.text((c + (14 + 9 * i) * k, c - (22 + 12 * i) * k), "z", font=font.font_variant(size=fs), fill=255)
        paint(image, CREAM, ImageChops.multiply(layer, plate))
    return image.resize((PET, PET), Image.LANCZOS)


def draw_pet_sheet():
    sheet = Image.new("RGBA", (PET * 8, PET * 4), (0, 0, 0, 0))
    for i in range(32):
        sheet.paste(draw_pet_frame(i), ((i % 8) * PET, (i // 8) * PET))
    return sheet


# ---- kind icons ----

KIND_SIZE = 168
PAPER = (252, 249, 240)
INK = (90, 70, 48)


def page(image, k, band):
    """A sheet of paper with a folded corner and a coloured label band."""
    size = image.size
    x0, y0, x1, y1 = 30 * k, 10 * k, 138 * k, 158 * k
    fold = 34 * k
    outline = [(x0, y0), (x1 - fold, y0), (x1, y0 + fold), (x1, y1), (x0, y1)]
    shadow = mask_of(size, lambda d: d.polygon([(x + 3 * k, y + 4 * k) for x, y in outline], fill=255))
    paint(image, (0, 0, 0, 70), shadow.filter(ImageFilter.GaussianBlur(3 * k)))
    paint(image, INK, mask_of(size, lambda d: d.polygon(outline, fill=255)))
    inner = [(x0 + 4 * k, y0 + 4 * k), (x1 - fold - 2 * k, y0 + 4 * k), (x1 - 4 * k, y0 + fold + 2 * k),
             (x1 - 4 * k, y1 - 4 * k), (x0 + 4 * k, y1 - 4 * k)]
    paint(image, PAPER, mask_of(size, lambda d: d.polygon(inner, fill=255)))
    ear = [(x1 - fold, y0), (x1 - fold, y0 + fold), (x1, y0 + fold)]
    paint(image, (214, 200, 170), mask_of(size, lambda d: d.polygon(ear, fill=255)))
    paint(image, INK, mask_of(size, lambda d: d.line(ear + [ear[0]], fill=255, width=3 * k)))
    if band:
        paint(image, band, mask_of(size, lambda d: d.rectangle((x0 + 4 * k, 104 * k, x1 - 4 * k, 140 * k), fill=255)))
    return (x0 + 4 * k, y0 + 4 * k, x1 - 4 * k, y1 - 4 * k)


def label(image, k, text, colour=(255, 255, 255)):
    font = ImageFont.truetype(FONT_BOLD, 26 * k)
    layer = Image.new("L", image.size, 0)
    d = ImageDraw.Draw(layer)
    w = d.textlength(text, font=font)
    d.text((84 * k - w / 2, 107 * k), text, font=font, fill=255)
    paint(image, colour, layer)


def text_lines(image, k, colour, top=42, bottom=96, left=44, right=124):
    layer = Image.new("L", image.size, 0)
    d = ImageDraw.Draw(layer)
    y = top
    i = 0
    while y <= bottom:
        end = right - (22 if i % 3 == 2 else 0)
        d.rounded_rectangle((left * k, y * k, end * k, (y + 6) * k), radius=3 * k, fill=255)
        y += 14
        i += 1
    paint(image, colour, layer)


def draw_kind(kind):
    k = 4
    n = KIND_SIZE * k
    image = Image.new("RGBA", (n, n), (0, 0, 0, 0))
    size = image.size
    if kind == "pdf":
        page(image, k, (190, 52, 42))
        text_lines(image, k, (170, 150, 130))
        label(image, k, "PDF")
    elif kind == "word":
        page(image, k, (44, 92, 168))
        text_lines(image, k, (60, 100, 170))
        label(image, k, "DOC")
    elif kind == "sheet":
        page(image, k, (34, 128, 74))
        grid = Image.new("L", size, 0)
        d = ImageDraw.Draw(grid)
        for x in range(44, 126, 20):
            d.line((x * k, 40 * k, x * k, 96 * k), fill=255, width=3 * k)
        for y in range(40, 98, 14):
            d.line((44 * k, y * k, 124 * k, y * k), fill=255, width=3 * k)
        paint(image, (60, 140, 90), grid)
        label(image, k, "XLS")
    elif kind == "slides":
        page(image, k, (214, 110, 40))
        bars = Image.new("L", size, 0)
        d = ImageDraw.Draw(bars)
        for i, h in enumerate((24, 40, 32, 52)):
            d.rectangle(((48 + i * 19) * k, (96 - h) * k, (62 + i * 19) * k, 96 * k), fill=255)
        paint(image, (224, 130, 60), bars)
        label(image, k, "PPT")
    elif kind == "image":
        page(image, k, None)
        paint(image, (178, 214, 230), mask_of(size, lambda d: d.rectangle((42 * k, 40 * k, 126 * k, 140 * k),
                                                                          fill=255)))
        paint(image, (244, 196, 72), mask_of(size, lambda d: d.ellipse((96 * k, 52 * k, 116 * k, 72 * k), fill=255)))
        paint(image, (58, 120, 80), mask_of(size, lambda d: d.polygon([(42 * k, 140 * k), (42 * k, 112 * k),
                                                                       (74 * k, 76 * k), (104 * k, 112 * k),
                                                                       (114 * k, 100 * k), (126 * k, 114 * k),
                                                                       (126 * k, 140 * k)], fill=255)))
    elif kind == "video":
        page(image, k, (112, 70, 150))
        film = Image.new("L", size, 0)
        d = ImageDraw.Draw(film)
        d.rounded_rectangle((44 * k, 38 * k, 124 * k, 98 * k), radius=6 * k, fill=255)
        paint(image, (60, 44, 80), film)
        paint(image, (240, 236, 250), mask_of(size, lambda d: d.polygon([(74 * k, 50 * k), (74 * k, 86 * k),
                                                                         (102 * k, 68 * k)], fill=255)))
        label(image, k, "VID")
    elif kind == "audio":
        page(image, k, (150, 60, 96))
        note = Image.new("L", size, 0)
        d = ImageDraw.Draw(note)
        d.ellipse((58 * k, 78 * k, 80 * k, 96 * k), fill=255)
        d.ellipse((94 * k, 70 * k, 116 * k, 88 * k), fill=255)
        d.rectangle((74 * k, 40 * k, 80 * k, 88 * k), fill=255)
        d.rectangle((110 * k, 32 * k, 116 * k, 80 * k), fill=255)
        d.polygon([(74 * k, 40 * k), (116 * k, 32 * k), (116 * k, 44 * k), (74 * k, 52 * k)], fill=255)
        paint(image, (120, 50, 80), note)
        label(image, k, "AUD")
    elif kind == "archive":
        page(image, k, (136, 96, 44))
        zip_layer = Image.new("L", size, 0)
        d = ImageDraw.Draw(zip_layer)
        for i, y in enumerate(range(18, 98, 10)):
            x = 78 if i % 2 == 0 else 88
            d.rectangle((x * k, y * k, (x + 10) * k, (y + 8) * k), fill=255)
        d.rounded_rectangle((76 * k, 84 * k, 100 * k, 100 * k), radius=3 * k, fill=255)
        paint(image, (110, 86, 52), zip_layer)
        label(image, k, "ZIP")
    elif kind == "other":
        page(image, k, (110, 116, 104))
        text_lines(image, k, (176, 170, 150))
        label(image, k, "FILE")
    elif kind in ("inbox", "sent"):
        c = n / 2
        r = 76 * k
        shadow = mask_of(size, lambda d: d.ellipse((c - r, c - r + 4 * k, c + r, c + r + 4 * k), fill=255))
        paint(image, (0, 0, 0, 90), shadow.filter(ImageFilter.GaussianBlur(3 * k)))
        paint(image, gradient(size, GOLD_LIGHT, GOLD_DARK), mask_of(size, lambda d: d.ellipse(
            (c - r, c - r, c + r, c + r), fill=255)))
        ri = r - 8 * k
        paint(image, gradient(size, PLATE_TOP, PLATE_BOTTOM), mask_of(size, lambda d: d.ellipse(
            (c - ri, c - ri, c + ri, c + ri), fill=255)))
        glyph = Image.new("L", size, 0)
        d = ImageDraw.Draw(glyph)
        if kind == "inbox":
            # A tray with a letter dropping into it.
            d.polygon([(44 * k, 92 * k), (62 * k, 92 * k), (70 * k, 104 * k), (98 * k, 104 * k), (106 * k, 92 * k),
                       (124 * k, 92 * k), (124 * k, 124 * k), (44 * k, 124 * k)], fill=255)
            d.rectangle((62 * k, 44 * k, 106 * k, 80 * k), fill=255)
            d.polygon([(74 * k, 62 * k), (94 * k, 62 * k), (84 * k, 76 * k)], fill=0)
        else:
            # A paper plane on its way.
            d.polygon([(40 * k, 84 * k), (128 * k, 46 * k), (98 * k, 124 * k), (82 * k, 96 * k)], fill=255)
            d.polygon([(82 * k, 96 * k), (128 * k, 46 * k), (78 * k, 118 * k)], fill=180)
        paint(image, GOLD_LIGHT, glyph)
    return image.resize((KIND_SIZE, KIND_SIZE), Image.LANCZOS)


FILE_KINDS = ("pdf", "word", "sheet", "slides", "image", "video", "audio", "archive", "other")


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(out, exist_ok=True)

    def save(image, name):
        image.save(os.path.join(out, name), optimize=True)

    save(draw_icon(), "kavri-icon.png")
    save(draw_atlas(), "kavri-atlas.png")
    save(draw_pin(False), "kavri-pin-off.png")
    save(draw_pin(True), "kavri-pin-on.png")
    save(draw_pet_sheet(), "kavri-pet-gold.png")
    for kind in FILE_KINDS:
        save(draw_kind(kind), "kavri-file-%s.png" % kind)
    save(draw_kind("inbox"), "kavri-mail-inbox.png")
    save(draw_kind("sent"), "kavri-mail-sent.png")


if __name__ == "__main__":
    main()
