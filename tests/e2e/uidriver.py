"""Small toolkit for driving the real brixel window with synthetic X input.

Everything goes through the X server the way a user's hands would: xdotool moves the pointer,
clicks and types, ImageMagick's import photographs the screen, and the checks look at those
photographs and at the window titles. Nothing here reaches into the program.
"""

import atexit
import os
import shutil
import subprocess
import time


class StepFailed(Exception):
    pass


def run(args, timeout=20, check=True, env=None):
    p = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout, env=env)
    if check and p.returncode != 0:
        raise StepFailed("command failed (%d): %s\n%s" % (p.returncode, " ".join(args), p.stderr.decode(errors="replace")))
    return p.stdout.decode(errors="replace")


class Shot:
    """One photograph of the whole screen, kept as raw RGB for the pixel checks."""

    def __init__(self, path, size):
        self.path = path
        self.w, self.h = size
        if path:
            # Kept as a picture for the record, read back for the checks.
            run(["import", "-window", "root", path])
            out = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], stdout=subprocess.PIPE, check=True,
                                 timeout=20).stdout
        else:
            out = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"], stdout=subprocess.PIPE,
                                 check=True, timeout=20).stdout
        self.data = out
        if len(out) != self.w * self.h * 3:
            raise StepFailed("unexpected screenshot size (%d bytes for %dx%d)" % (len(out), self.w, self.h))

    def pixel(self, x, y):
        i = (y * self.w + x) * 3
        return tuple(self.data[i:i + 3])

    def region(self, x, y, w, h):
        return Region(self, x, y, w, h)


class Region:
    """A rectangle of a screenshot in screen coordinates, clipped to the screen."""

    def __init__(self, shot, x, y, w, h):
        x0, y0 = max(0, x), max(0, y)
        x1, y1 = min(shot.w, x + w), min(shot.h, y + h)
        self.x, self.y, self.w, self.h = x0, y0, max(0, x1 - x0), max(0, y1 - y0)
        self.rows = [shot.data[((y0 + r) * shot.w + x0) * 3:((y0 + r) * shot.w + x1) * 3] for r in range(self.h)]

    def _samples(self, step):
        for r in range(0, self.h, step):
            row = self.rows[r]
            for c in range(0, self.w, step):
                yield row[c * 3], row[c * 3 + 1], row[c * 3 + 2]

    def mean(self):
        n = self.w * self.h * 3
        return sum(sum(r) for r in self.rows) / n if n else 0.0

    def stddev(self, step=2):
        vals = [(p[0] + p[1] + p[2]) / 3.0 for p in self._samples(step)]
        if not vals:
            return 0.0
        m = sum(vals) / len(vals)
        return (sum((v - m) ** 2 for v in vals) / len(vals)) ** 0.5

    def vividness(self, step=1):
        """Mean colourfulness (max - min channel): greyed-out toolbar pictures lose most of it."""
        vals = [max(p) - min(p) for p in self._samples(step)]
        return sum(vals) / len(vals) if vals else 0.0

    def darkest(self, step=1):
        vals = [(p[0] + p[1] + p[2]) / 3.0 for p in self._samples(step)]
        return min(vals) if vals else 255.0

    def fraction_not(self, colour, tol=6, step=2):
        """Share of pixels that differ from a background colour."""
        tot = hit = 0
        for p in self._samples(step):
            tot += 1
            if max(abs(p[0] - colour[0]), abs(p[1] - colour[1]), abs(p[2] - colour[2])) > tol:
                hit += 1
        return hit / tot if tot else 0.0

    def bbox_not(self, colour, tol=6):
        """Bounding box (screen coordinates) of the pixels that differ from a background colour."""
        xs0, ys0, xs1, ys1 = None, None, None, None
        for r in range(self.h):
            row = self.rows[r]
            for c in range(self.w):
                i = c * 3
                if max(abs(row[i] - colour[0]), abs(row[i + 1] - colour[1]), abs(row[i + 2] - colour[2])) > tol:
                    if xs0 is None or c < xs0:
                        xs0 = c
                    if xs1 is None or c > xs1:
                        xs1 = c
                    if ys0 is None:
                        ys0 = r
                    ys1 = r
                    break
            # scan from the right for this row as well
            for c in range(self.w - 1, -1, -1):
                i = c * 3
                if max(abs(row[i] - colour[0]), abs(row[i + 1] - colour[1]), abs(row[i + 2] - colour[2])) > tol:
                    if xs1 is None or c > xs1:
                        xs1 = c
                    break
        if xs0 is None:
            return None
        return (self.x + xs0, self.y + ys0, xs1 - xs0 + 1, ys1 - ys0 + 1)

    def rows_with(self, colour, tol=6, min_count=3):
        """Screen y of the rows that hold at least min_count pixels of a colour."""
        ys = []
        for r in range(self.h):
            row = self.rows[r]
            n = 0
            for c in range(0, self.w * 3, 3):
                if max(abs(row[c] - colour[0]), abs(row[c + 1] - colour[1]), abs(row[c + 2] - colour[2])) <= tol:
                    n += 1
            if n >= min_count:
                ys.append(self.y + r)
        return ys

    def changed_fraction(self, other, threshold=60):
        """Share of pixels that changed clearly (text that was rewritten, a knob that moved)."""
        if (self.w, self.h) != (other.w, other.h):
            raise StepFailed("regions of different size compared")
        tot = hit = 0
        for r in range(self.h):
            a, b = self.rows[r], other.rows[r]
            for c in range(0, self.w * 3, 3):
                tot += 1
                if abs(a[c] - b[c]) + abs(a[c + 1] - b[c + 1]) + abs(a[c + 2] - b[c + 2]) > threshold:
                    hit += 1
        return hit / tot if tot else 0.0

    def diff(self, other, step=2):
        """Mean absolute difference per channel against a region of the same size."""
        if (self.w, self.h) != (other.w, other.h):
            raise StepFailed("regions of different size compared")
        tot = n = 0
        for r in range(0, self.h, step):
            a, b = self.rows[r], other.rows[r]
            for c in range(0, self.w * 3, step * 3):
                tot += abs(a[c] - b[c]) + abs(a[c + 1] - b[c + 1]) + abs(a[c + 2] - b[c + 2])
                n += 3
        return tot / n if n else 0.0


class Ui:
    def __init__(self, shots_dir, log):
        self.shots_dir = shots_dir
        self.log = log
        self.counter = 0
        self.last_shot = None
        self.screen = None
        os.makedirs(shots_dir, exist_ok=True)

    # --- X input -----------------------------------------------------------------------
    def xdo(self, *args):
        return run(["xdotool"] + [str(a) for a in args])

    def move(self, x, y):
        # No --sync: while a menu or combo popup holds the pointer grab it waits for seconds.
        self.xdo("mousemove", x, y)
        time.sleep(0.03)

    def click(self, x, y, button=1, repeat=1):
        self.move(x, y)
        time.sleep(0.05)
        self.xdo("click", "--repeat", repeat, "--delay", 80, button)

    def drag(self, x0, y0, x1, y1, steps=12):
        self.move(x0, y0)
        time.sleep(0.05)
        self.xdo("mousedown", 1)
        time.sleep(0.1)
        for i in range(1, steps + 1):
            self.move(x0 + (x1 - x0) * i // steps, y0 + (y1 - y0) * i // steps)
            time.sleep(0.02)
        time.sleep(0.1)
        self.xdo("mouseup", 1)

    def key(self, *keys):
        self.xdo("key", "--delay", 60, *keys)

    def type(self, text):
        self.xdo("type", "--delay", 8, text)

    def paste(self, text):
        """Puts text on the clipboard and presses ctrl+v; False where xclip is missing. xclip
        stays in the background to serve the selection until the next paste replaces it."""
        if not shutil.which("xclip"):
            return False
        if getattr(self, "_clip", None) is not None:
            self._clip.kill()
            self._clip.wait()
        else:
            atexit.register(lambda: self._clip.kill())
        self._clip = subprocess.Popen(["xclip", "-selection", "clipboard", "-quiet"], stdin=subprocess.PIPE,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._clip.stdin.write(text.encode())
        self._clip.stdin.close()
        time.sleep(0.3)  # xclip owns the selection once it has read its input
        self.key("ctrl+v")
        return True

    def focus(self, wid):
        self.xdo("windowfocus", "--sync", wid)

    # --- windows -----------------------------------------------------------------------
    def windows(self, pattern):
        p = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", pattern], stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, timeout=10)
        return [w for w in p.stdout.decode().split() if w]

    def title(self, wid):
        return run(["xdotool", "getwindowname", str(wid)]).rstrip("\n")

    def geometry(self, wid):
        """The client area on the screen; xwininfo's absolute corner holds also when a window
        manager has put the window into a frame of its own."""
        out = run(["xwininfo", "-id", str(wid)])
        g = {}
        for line in out.splitlines():
            key, _, value = line.strip().partition(":")
            g[key] = value.strip()
        return (int(g["Absolute upper-left X"]), int(g["Absolute upper-left Y"]), int(g["Width"]),
                int(g["Height"]))

    def wait_window(self, pattern, what, timeout=15):
        t0 = time.time()
        end = t0 + timeout
        while time.time() < end:
            ws = self.windows(pattern)
            if ws:
                self.note(t0, what)
                return ws[-1]
            time.sleep(0.1)
        raise StepFailed("timed out after %ds waiting for %s (window name /%s/)" % (timeout, what, pattern))

    def wait_no_window(self, pattern, what, timeout=15):
        t0 = time.time()
        end = t0 + timeout
        while time.time() < end:
            if not self.windows(pattern):
                self.note(t0, "closed: " + what)
                return
            time.sleep(0.1)
        raise StepFailed("timed out after %ds waiting for %s to close" % (timeout, what))

    def wait_title(self, wid, expected, timeout=15):
        end = time.time() + timeout
        t = None
        while time.time() < end:
            try:
                t = self.title(wid)
            except StepFailed:
                t = None
            if t == expected:
                return t
            time.sleep(0.1)
        raise StepFailed("window title is %r, expected %r" % (t, expected))

    # --- screen ------------------------------------------------------------------------
    def shot(self, name=None):
        """Photograph the screen; named shots are kept as NN-name.png, the others only read."""
        if self.screen is None:
            self.screen = tuple(int(v) for v in run(["xdotool", "getdisplaygeometry"]).split())
        path = None
        if name:
            self.counter += 1
            path = os.path.join(self.shots_dir, "%02d-%s.png" % (self.counter, name))
        s = Shot(path, self.screen)
        self.last_shot = s
        return s

    def note(self, t0, what):
        if os.environ.get("BRIXEL_E2E_VERBOSE"):
            self.log("        %5.1fs  %s" % (time.time() - t0, what))

    def wait_until(self, pred, what, timeout=20, interval=0.2):
        """Poll the screen until pred(shot) holds; returns that shot."""
        t0 = time.time()
        end = t0 + timeout
        while True:
            s = self.shot()
            if pred(s):
                self.note(t0, what)
                return s
            if time.time() > end:
                raise StepFailed("timed out after %ds waiting until %s" % (timeout, what))
            time.sleep(interval)

    def wait_stable(self, rect, what, timeout=30, settle=0.5):
        """Wait until a screen rectangle stops changing (a computation has finished drawing)."""
        t0 = time.time()
        end = t0 + timeout
        prev = self.shot().region(*rect)
        stable_since = time.time()
        while time.time() < end:
            time.sleep(0.15)
            s = self.shot()
            cur = s.region(*rect)
            if cur.diff(prev, step=4) > 0.2:
                stable_since = time.time()
                prev = cur
            elif time.time() - stable_since >= settle:
                self.note(t0, "settled: " + what)
                return s
        raise StepFailed("timed out after %ds waiting for %s to settle" % (timeout, what))
