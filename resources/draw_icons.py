#!/usr/bin/env python3
"""Draws the program's bitmaps, icon and cursor into resources/png/, and the desktop icon set
(every size of the icon theme and a scalable drawing) into packaging/icons/hicolor/.

Every picture is a handful of vector shapes rendered at four times its size and averaged down,
so edges come out smooth without any imaging library. Run it after changing a shape, then run
embed_resources.py to regenerate the C++ source that carries the PNG bytes.
"""
import math
import os
import struct
import zlib

SS = 4  # supersampling factor per axis

# One palette for the whole set, so the toolbar reads as a family.
INK = (38, 52, 70)          # outlines
PAPER = (250, 250, 247)
SKY = (92, 160, 228)
SKY_DARK = (47, 112, 190)
HILL = (78, 166, 92)
HILL_DARK = (50, 124, 66)
SUN = (247, 184, 48)
SUN_DARK = (222, 140, 20)
GREEN = (46, 160, 74)
RED = (214, 62, 56)
BLUE = (44, 118, 204)
STEEL = (112, 128, 146)
LIGHT = (214, 224, 236)
WHITE = (255, 255, 255)
BLACK = (0, 0, 0)


class Canvas:
    def __init__(self, w, h, scale=1):
        # w x h drawing units, written as (w * scale) x (h * scale) pixels
        self.w, self.h = w, h
        self.scale = scale
        self.k = SS * scale  # samples per drawing unit
        self.W, self.H = w * self.k, h * self.k
        # premultiplied RGBA floats, 0..1
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(self.W * self.H)]

    # -- coverage primitives; coordinates are in output pixels, (0,0) top-left corner --
    def _blend(self, i, color, alpha):
        if alpha <= 0:
            return
        p = self.px[i]
        r, g, b = color[0] / 255.0, color[1] / 255.0, color[2] / 255.0
        k = 1.0 - alpha
        p[0] = r * alpha + p[0] * k
        p[1] = g * alpha + p[1] * k
        p[2] = b * alpha + p[2] * k
        p[3] = alpha + p[3] * k

    def fill(self, inside, color, alpha=1.0, bbox=None):
        x0, y0, x1, y1 = bbox if bbox else (0, 0, self.w, self.h)
        X0 = max(0, int(math.floor(x0 * self.k)))
        Y0 = max(0, int(math.floor(y0 * self.k)))
        X1 = min(self.W, int(math.ceil(x1 * self.k)))
        Y1 = min(self.H, int(math.ceil(y1 * self.k)))
        for Y in range(Y0, Y1):
            y = (Y + 0.5) / self.k
            for X in range(X0, X1):
                x = (X + 0.5) / self.k
                if inside(x, y):
                    self._blend(Y * self.W + X, color, alpha)

    def poly(self, pts, color, alpha=1.0):
        xs = [p[0] for p in pts]
        ys = [p[1] for p in pts]
        n = len(pts)

        def inside(x, y):
            c = False
            j = n - 1
            for i in range(n):
                xi, yi = pts[i]
                xj, yj = pts[j]
                if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                    c = not c
                j = i
            return c
        self.fill(inside, color, alpha, (min(xs), min(ys), max(xs), max(ys)))

    def rect(self, x, y, w, h, color, alpha=1.0, radius=0.0):
        r = radius

        def inside(px, py):
            if px < x or px > x + w or py < y or py > y + h:
                return False
            if r <= 0:
                return True
            cx = min(max(px, x + r), x + w - r)
            cy = min(max(py, y + r), y + h - r)
            return (px - cx) ** 2 + (py - cy) ** 2 <= r * r
        self.fill(inside, color, alpha, (x, y, x + w, y + h))

    def frame(self, x, y, w, h, t, color, fill=None, radius=0.0):
        """Rectangle with an outline of thickness t drawn inside its bounds."""
        self.rect(x, y, w, h, color, radius=radius)
        self.rect(x + t, y + t, w - 2 * t, h - 2 * t, fill if fill else color,
                  radius=max(0.0, radius - t))

    def circle(self, cx, cy, r, color, alpha=1.0):
        self.fill(lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r, color, alpha,
                  (cx - r, cy - r, cx + r, cy + r))

    def ring(self, cx, cy, r, t, color, a0=None, a1=None):
        """Ring of outer radius r and thickness t; optionally only angles a0..a1 (degrees,
        0 = right, counter-clockwise as seen on screen)."""
        def inside(x, y):
            d = math.hypot(x - cx, y - cy)
            if d > r or d < r - t:
                return False
            if a0 is None:
                return True
            a = math.degrees(math.atan2(cy - y, x - cx)) % 360
            lo, hi = a0 % 360, a1 % 360
            return lo <= a <= hi if lo <= hi else (a >= lo or a <= hi)
        self.fill(inside, color, 1.0, (cx - r, cy - r, cx + r, cy + r))

    def line(self, x0, y0, x1, y1, t, color, alpha=1.0, cap=True):
        dx, dy = x1 - x0, y1 - y0
        L2 = dx * dx + dy * dy or 1e-9
        h = t / 2.0

        def inside(x, y):
            u = ((x - x0) * dx + (y - y0) * dy) / L2
            if not cap and (u < 0 or u > 1):
                return False
            u = min(max(u, 0.0), 1.0)
            px, py = x0 + u * dx, y0 + u * dy
            return (x - px) ** 2 + (y - py) ** 2 <= h * h
        self.fill(inside, color, alpha, (min(x0, x1) - h, min(y0, y1) - h,
                                         max(x0, x1) + h, max(y0, y1) + h))

    def polyline(self, pts, t, color, alpha=1.0):
        for a, b in zip(pts, pts[1:]):
            self.line(a[0], a[1], b[0], b[1], t, color, alpha)

    def pixel_text(self, x, y, text, scale, color):
        """Blocky digits for the zoom tools; crisp at small sizes where curves would blur."""
        for ch in text:
            rows = FONT[ch]
            for j, row in enumerate(rows):
                for i, c in enumerate(row):
                    if c == '#':
                        self.rect(x + i * scale, y + j * scale, scale, scale, color)
            x += (len(rows[0]) + 1) * scale

    # -- output --
    def pixels(self):
        out = bytearray()
        n = SS * SS
        for y in range(self.h * self.scale):
            for x in range(self.w * self.scale):
                r = g = b = a = 0.0
                for j in range(SS):
                    row = (y * SS + j) * self.W + x * SS
                    for i in range(SS):
                        p = self.px[row + i]
                        r += p[0]; g += p[1]; b += p[2]; a += p[3]
                r /= n; g /= n; b /= n; a /= n
                if a > 0:
                    r, g, b = r / a, g / a, b / a
                out += bytes((int(r * 255 + 0.5), int(g * 255 + 0.5), int(b * 255 + 0.5),
                              int(a * 255 + 0.5)))
        return bytes(out)


FONT = {
    '1': ["..##.", ".###.", "####.", "..##.", "..##.", "..##.", "..##.", "..##.", "..##."],
    '2': [".###.", "##.##", "...##", "...##", "..##.", ".##..", "##...", "##...", "#####"],
    ':': ["..", "..", "##", "##", "..", "..", "##", "##", ".."],
}


def write_png(path, w, h, rgba):
    raw = b''.join(b'\x00' + rgba[y * w * 4:(y + 1) * w * 4] for y in range(h))

    def chunk(tag, data):
        c = struct.pack('>I', len(data)) + tag + data
        return c + struct.pack('>I', zlib.crc32(tag + data) & 0xffffffff)
    png = b'\x89PNG\r\n\x1a\n'
    png += chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0))
    png += chunk(b'IDAT', zlib.compress(raw, 9))
    png += chunk(b'IEND', b'')
    with open(path, 'wb') as f:
        f.write(png)


# ---------------------------------------------------------------- shared motifs

def photo(c, x, y, w, h, t=1.5):
    """A landscape picture: sky, sun, two hills, framed."""
    c.rect(x, y, w, h, INK, radius=1.5)
    ix, iy, iw, ih = x + t, y + t, w - 2 * t, h - 2 * t
    c.rect(ix, iy, iw, ih, SKY)
    c.circle(ix + iw * 0.72, iy + ih * 0.30, min(iw, ih) * 0.16, SUN)
    c.poly([(ix, iy + ih), (ix, iy + ih * 0.62), (ix + iw * 0.35, iy + ih * 0.38),
            (ix + iw * 0.70, iy + ih * 0.78), (ix + iw * 0.70, iy + ih)], HILL_DARK)
    c.poly([(ix + iw * 0.30, iy + ih), (ix + iw * 0.66, iy + ih * 0.55),
            (ix + iw, iy + ih * 0.80), (ix + iw, iy + ih)], HILL)


def badge(c, cx, cy, r, color):
    c.circle(cx, cy, r + 1.2, WHITE)
    c.circle(cx, cy, r, color)


def plus(c, cx, cy, s, t, color):
    c.line(cx - s, cy, cx + s, cy, t, color, cap=False)
    c.line(cx, cy - s, cx, cy + s, t, color, cap=False)


def magnifier(c, cx, cy, r):
    c.line(cx + r * 0.62, cy + r * 0.62, cx + r * 1.55, cy + r * 1.55, 5.0, INK)
    c.line(cx + r * 0.70, cy + r * 0.70, cx + r * 1.50, cy + r * 1.50, 3.0, STEEL)
    c.circle(cx, cy, r, INK)
    c.circle(cx, cy, r - 1.8, PAPER)


def arrow_head(c, tip, direction, size, color):
    dx, dy = direction
    L = math.hypot(dx, dy)
    dx, dy = dx / L, dy / L
    bx, by = tip[0] - dx * size, tip[1] - dy * size
    nx, ny = -dy, dx
    c.poly([tip, (bx + nx * size * 0.75, by + ny * size * 0.75),
            (bx - nx * size * 0.75, by - ny * size * 0.75)], color)


def curved_arrow(c, cx, cy, r, t, a0, a1, color, head=5.5):
    """Arc from a0 to a1 (degrees, counter-clockwise) with a head at a1."""
    c.ring(cx, cy, r + t / 2, t, color, a0, a1)
    a = math.radians(a1)
    tipx, tipy = cx + r * math.cos(a), cy - r * math.sin(a)
    # tangent in the counter-clockwise direction, screen coordinates
    arrow_head(c, (tipx - math.sin(a) * head * 0.6, tipy - math.cos(a) * head * 0.6),
               (-math.sin(a), -math.cos(a)), head, color)


def disc_button(c, color, dark):
    c.circle(16, 16, 13.5, dark)
    c.circle(16, 16, 12.0, color)
    c.circle(16, 12, 9.0, WHITE, alpha=0.12)


# ---------------------------------------------------------------- the pictures

def new_brixel(c):
    c.poly([(7, 3), (20, 3), (27, 10), (27, 29), (7, 29)], INK)
    c.poly([(8.5, 4.5), (19.4, 4.5), (25.5, 10.6), (25.5, 27.5), (8.5, 27.5)], PAPER)
    c.poly([(19.4, 4.5), (25.5, 10.6), (19.4, 10.6)], LIGHT)
    c.line(19.4, 4.5, 19.4, 10.6, 1.2, INK)
    c.line(19.4, 10.6, 25.5, 10.6, 1.2, INK)
    for i, col in enumerate((STEEL, SKY, SUN)):
        c.rect(11, 14 + i * 4, 11, 2.2, col, radius=1)
    badge(c, 24, 24, 6, GREEN)
    plus(c, 24, 24, 3.6, 2.2, WHITE)


def add_image(c):
    photo(c, 2, 5, 25, 20)
    badge(c, 24.5, 23.5, 6.2, GREEN)
    plus(c, 24.5, 23.5, 3.7, 2.3, WHITE)


def remove_image(c):
    photo(c, 2, 5, 25, 20)
    badge(c, 24.5, 23.5, 6.2, RED)
    c.line(20.8, 23.5, 28.2, 23.5, 2.4, WHITE, cap=False)


def align_image(c):
    # two exposures slightly apart, brought onto one crosshair
    c.rect(2, 3, 20, 16, INK, radius=1.5)
    c.rect(3.5, 4.5, 17, 13, SKY_DARK)
    c.rect(10, 11, 20, 16, INK, radius=1.5)
    c.rect(11.5, 12.5, 17, 13, SKY)
    c.poly([(11.5, 25.5), (17, 18), (22, 23), (25, 20), (28.5, 25.5)], HILL)
    c.circle(16, 16, 6.2, WHITE, alpha=0.35)
    c.ring(16, 16, 6.8, 1.8, RED)
    c.line(16, 6.5, 16, 11.5, 1.6, RED, cap=False)
    c.line(16, 20.5, 16, 25.5, 1.6, RED, cap=False)
    c.line(6.5, 16, 11.5, 16, 1.6, RED, cap=False)
    c.line(20.5, 16, 25.5, 16, 1.6, RED, cap=False)


def scale_text(c, text):
    magnifier(c, 13, 13, 11.5)
    width = sum(len(FONT[ch][0]) + 1 for ch in text) - 1
    c.pixel_text(round(13 - width / 2.0), 9, text, 1, INK)


def scale_100(c):
    scale_text(c, "1:1")


def scale_50(c):
    scale_text(c, "1:2")


def scale_fit(c):
    c.rect(3, 5, 26, 22, INK, radius=2)
    c.rect(4.6, 6.6, 22.8, 18.8, LIGHT, radius=1)
    for sx, sy in ((-1, -1), (1, -1), (-1, 1), (1, 1)):
        tip = (16 + sx * 9.5, 16 + sy * 7.0)
        base = (16 + sx * 3.0, 16 + sy * 2.2)
        c.line(base[0], base[1], tip[0] - sx * 2.5, tip[1] - sy * 1.9, 2.2, BLUE)
        arrow_head(c, tip, (sx * 9.5 - sx * 3.0, sy * 7.0 - sy * 2.2), 4.6, BLUE)


def summator(c):
    # three exposures, dark to bright, stacked behind a sum sign
    for i, col in enumerate(((70, 80, 96), (130, 146, 166), (206, 218, 232))):
        x, y = 2 + i * 3.5, 3 + i * 3.5
        c.rect(x, y, 17, 17, INK, radius=1.5)
        c.rect(x + 1.4, y + 1.4, 14.2, 14.2, col, radius=0.5)
    c.rect(14, 12, 17, 18, INK, radius=2)
    c.rect(15.5, 13.5, 14, 15, PAPER, radius=1)
    c.polyline([(27, 16.5), (18.5, 16.5), (23.5, 21), (18.5, 25.5), (27, 25.5)], 2.4, BLUE)


def hdr_operator(c):
    # a tone curve over a dark-to-bright ramp
    c.rect(3, 3, 26, 26, INK, radius=2)
    for i in range(12):
        v = int(30 + 215 * i / 11)
        c.rect(4.5 + i * 23.0 / 12, 4.5, 23.0 / 12 + 0.05, 23, (v, v, min(255, v + 10)))
    pts = []
    for i in range(25):
        u = i / 24.0
        v = 0.5 + 0.5 * math.tanh((u - 0.5) * 4.2) / math.tanh(2.1)
        pts.append((6 + u * 20, 26 - v * 20))
    c.polyline(pts, 4.0, INK)
    c.polyline(pts, 2.2, SUN)


def last_result(c):
    photo(c, 7, 7, 22, 18)
    c.circle(9.5, 9.5, 8.6, WHITE)
    curved_arrow(c, 9.5, 9.5, 5.2, 2.4, 120, 400, BLUE, head=4.6)


def operator_reference(c):
    # the picture half as shot: the left half dimmed, split from the result by a bar
    photo(c, 2, 5, 28, 22)
    c.rect(3.5, 6.5, 12.5, 19, INK, alpha=0.45)
    c.rect(15.2, 3, 1.8, 26, WHITE)
    c.rect(15.6, 3.4, 1.0, 25.2, INK)


def save_result(c):
    # a floppy disk with a picture on its label
    c.poly([(3, 4.5), (4.5, 3), (25, 3), (29, 7), (29, 27.5), (27.5, 29), (4.5, 29), (3, 27.5)], INK)
    c.poly([(4.5, 5), (5, 4.5), (24.4, 4.5), (27.5, 7.6), (27.5, 27), (27, 27.5), (5, 27.5),
            (4.5, 27)], BLUE)
    c.rect(9, 4.5, 13, 8, LIGHT)
    c.rect(17.5, 5.5, 3, 6, INK)
    photo(c, 7.5, 15.5, 17, 12, t=1.2)


def operator_initial(c):
    disc_button(c, BLUE, SKY_DARK)
    curved_arrow(c, 16, 16, 6.8, 2.8, 100, 390, WHITE, head=5.0)


def operator_cancel(c):
    disc_button(c, RED, (160, 40, 36))
    c.line(11, 11, 21, 21, 3.2, WHITE)
    c.line(21, 11, 11, 21, 3.2, WHITE)


def operator_process(c):
    # a gear: the run button of an operator panel
    teeth = 8
    pts = []
    for i in range(teeth * 4):
        a = 2 * math.pi * i / (teeth * 4)
        r = 13.2 if (i % 4) in (1, 2) else 10.2
        pts.append((16 + r * math.cos(a + 0.2), 16 + r * math.sin(a + 0.2)))
    c.poly(pts, INK)
    pts2 = [(16 + (x - 16) * 0.88, 16 + (y - 16) * 0.88) for x, y in pts]
    c.poly(pts2, STEEL)
    c.circle(16, 16, 7.2, LIGHT)
    c.poly([(13.2, 11.5), (13.2, 20.5), (21, 16)], GREEN)


def operator_ok(c):
    disc_button(c, GREEN, HILL_DARK)
    c.polyline([(10, 16.5), (14.3, 20.8), (22.5, 11.5)], 3.4, WHITE)


def small(c):
    c.circle(4.5, 4.5, 3.2, SUN_DARK)
    c.circle(4.5, 4.5, 2.2, SUN)


def large(c):
    for i in range(8):
        a = math.pi * i / 4
        c.line(6.5 + 4.2 * math.cos(a), 6.5 + 4.2 * math.sin(a),
               6.5 + 6.0 * math.cos(a), 6.5 + 6.0 * math.sin(a), 1.2, SUN_DARK)
    c.circle(6.5, 6.5, 3.6, SUN_DARK)
    c.circle(6.5, 6.5, 2.6, SUN)


def processing(c):
    # The status box draws only the top ten rows; the last two stay clear.
    c.rect(0, 0, 7, 10, SKY_DARK, radius=1)
    c.rect(1, 1, 5, 8, SKY, radius=0.5)
    c.rect(1, 1, 5, 3, (150, 196, 240), radius=0.5)


def app_icon(size):
    def draw(c):
        k = size / 48.0
        # three bracketed exposures fanned out, the brightest in front with a sun on it
        for i, col in enumerate(((58, 70, 92), (110, 132, 160))):
            x, y = (3 + i * 5) * k, (3 + i * 5) * k
            c.rect(x, y, 30 * k, 30 * k, INK, radius=3 * k)
            c.rect(x + 2 * k, y + 2 * k, 26 * k, 26 * k, col, radius=2 * k)
        x, y, s = 14 * k, 14 * k, 31 * k
        c.rect(x, y, s, s, INK, radius=3.5 * k)
        ix, iy, iw = x + 2.2 * k, y + 2.2 * k, s - 4.4 * k
        c.rect(ix, iy, iw, iw, SKY, radius=2 * k)
        c.circle(ix + iw * 0.68, iy + iw * 0.32, iw * 0.17, SUN)
        c.poly([(ix, iy + iw), (ix, iy + iw * 0.66), (ix + iw * 0.38, iy + iw * 0.40),
                (ix + iw * 0.72, iy + iw * 0.80), (ix + iw * 0.72, iy + iw)], HILL_DARK)
        c.poly([(ix + iw * 0.30, iy + iw), (ix + iw * 0.66, iy + iw * 0.56),
                (ix + iw, iy + iw * 0.80), (ix + iw, iy + iw)], HILL)
    return draw


def move_cursor(c):
    # four-way arrow, black with a white rim so it shows on any picture
    def shape(grow, color):
        g = grow
        c.line(16, 5, 16, 27, 2.0 + 2 * g, color)
        c.line(5, 16, 27, 16, 2.0 + 2 * g, color)
        for d in ((0, -1), (0, 1), (-1, 0), (1, 0)):
            tip = (16 + d[0] * (13.5 + g * 1.6), 16 + d[1] * (13.5 + g * 1.6))
            arrow_head(c, tip, d, 6.0 + g * 2.2, color)
    shape(1.0, WHITE)
    shape(0.0, BLACK)


PICTURES = [
    ("IDB_NEW_BRIXEL", 32, 32, new_brixel),
    ("IDB_ADD_IMAGE", 32, 32, add_image),
    ("IDB_REMOVE_IMAGE", 32, 32, remove_image),
    ("IDB_ALIGN_IMAGE", 32, 32, align_image),
    ("IDB_SCALE_100", 32, 32, scale_100),
    ("IDB_SCALE_50", 32, 32, scale_50),
    ("IDB_SCALE_FIT", 32, 32, scale_fit),
    ("IDB_SUMMATOR", 32, 32, summator),
    ("IDB_HDR_OPERATOR", 32, 32, hdr_operator),
    ("IDB_LAST_RESULT", 32, 32, last_result),
    ("IDB_SAVE_RESULT", 32, 32, save_result),
    ("IDB_OPERATOR_INITIAL", 32, 32, operator_initial),
    ("IDB_OPERATOR_CANCEL", 32, 32, operator_cancel),
    ("IDB_OPERATOR_PROCESS", 32, 32, operator_process),
    ("IDB_OPERATOR_OK", 32, 32, operator_ok),
    ("IDB_OPERATOR_REFERENCE", 32, 32, operator_reference),
    ("IDB_SMALL", 9, 9, small),
    ("IDB_LARGE", 13, 13, large),
    ("IDB_PROCESSING", 7, 12, processing),
    ("IDI_APP_ICON@16", 16, 16, app_icon(16)),
    ("IDI_APP_ICON@32", 32, 32, app_icon(32)),
    ("IDI_APP_ICON@48", 48, 48, app_icon(48)),
    ("IDI_APP_ICON@64", 64, 64, app_icon(64)),
    ("IDC_MOVE_CURSOR", 32, 32, move_cursor),
]

# The toolbar's pictures, drawn at twice their size as well.
TOOL_PICTURES = {name for name, w, h, _ in PICTURES if name.startswith("IDB_") and (w, h) == (32, 32)}


class SvgCanvas:
    """Takes the shapes the icon is drawn with and keeps them as SVG elements, so the desktop
    gets a scalable icon that matches the pixel ones."""

    def __init__(self, w, h):
        self.w, self.h = w, h
        self.items = []

    @staticmethod
    def _paint(color, alpha):
        fill = 'fill="#%02x%02x%02x"' % tuple(color)
        return fill if alpha >= 1.0 else fill + ' fill-opacity="%g"' % alpha

    def rect(self, x, y, w, h, color, alpha=1.0, radius=0.0):
        self.items.append('<rect x="%g" y="%g" width="%g" height="%g" rx="%g" %s/>'
                          % (x, y, w, h, radius, self._paint(color, alpha)))

    def circle(self, cx, cy, r, color, alpha=1.0):
        self.items.append('<circle cx="%g" cy="%g" r="%g" %s/>' % (cx, cy, r, self._paint(color, alpha)))

    def poly(self, pts, color, alpha=1.0):
        self.items.append('<polygon points="%s" %s/>'
                          % (" ".join("%g,%g" % p for p in pts), self._paint(color, alpha)))

    def text(self):
        return ('<?xml version="1.0" encoding="UTF-8"?>\n'
                '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">\n'
                % (self.w, self.h, self.w, self.h)
                + "".join("  %s\n" % i for i in self.items) + "</svg>\n")


# The launcher's icon theme: every size it asks for, and the scalable drawing.
APP_ID = "example.marlbeck.Brixel"
DESKTOP_ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def write_desktop_icons(root):
    for size in DESKTOP_ICON_SIZES:
        folder = os.path.join(root, "%dx%d" % (size, size), "apps")
        os.makedirs(folder, exist_ok=True)
        c = Canvas(size, size)
        app_icon(size)(c)
        write_png(os.path.join(folder, APP_ID + ".png"), size, size, c.pixels())
    folder = os.path.join(root, "scalable", "apps")
    os.makedirs(folder, exist_ok=True)
    svg = SvgCanvas(48, 48)
    app_icon(48)(svg)
    with open(os.path.join(folder, APP_ID + ".svg"), "w") as f:
        f.write(svg.text())


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "png")
    os.makedirs(out, exist_ok=True)
    for name, w, h, draw in PICTURES:
        c = Canvas(w, h)
        draw(c)
        write_png(os.path.join(out, name + ".png"), w, h, c.pixels())
        if name in TOOL_PICTURES:
            # Twice the pixels for a desktop that shows everything twice as large.
            c = Canvas(w, h, 2)
            draw(c)
            write_png(os.path.join(out, name + "@2x.png"), 2 * w, 2 * h, c.pixels())
    write_desktop_icons(os.path.join(here, "..", "packaging", "icons", "hicolor"))


if __name__ == "__main__":
    main()
