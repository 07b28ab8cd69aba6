#!/usr/bin/env python3
"""End-to-end session with the real brixel window, driven by synthetic X input.

Usage: gui_e2e.py BUILD_DIR [VARIANT]

Plays a photographer's session twice, each time in an X server of its own: once bare and once
under a window manager (openbox, started here), since a window manager maps, sizes and focuses
the window differently. The session goes through menus, accelerators, toolbar and dialogs, and
checks after every step what a user would see: window titles, greyed or live commands, the
picture in the image field, the histogram's place, and the files written; any GTK warning in the
program's output fails it. Every step leaves a screenshot in BUILD_DIR/e2e-shots/VARIANT/NN-step.png;
a failing step leaves NN-step-FAILED.png and a message.

Usage with a variant (bare or openbox) runs only that one, under the current display when it is
large enough.
"""

import contextlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from uidriver import StepFailed, Ui, run  # noqa: E402

SCREEN_W, SCREEN_H = 1280, 1024
# Under a window manager the title bar comes on top of this: the status bar must still be on
# the 1024-pixel screen.
FRAME_W, FRAME_H = 1240, 976
TITLE_BASE = "Brixel 2.1"
FIELD_BG = (65, 65, 65)  # the image field's own background colour
PANEL_BG = (246, 245, 244)  # the theme's window background, behind the panels' controls

# Positions inside the frame (offsets from its top-left corner) of the Adwaita-themed menus and
# toolbar at the frame's fixed layout.
MENU = {"File": (20, 12), "Processing": (81, 12), "View": (148, 12)}
FILE_ITEMS = {"New": 36, "Open": 62, "Save": 87, "Save As": 112, "Save Result": 138, "Save HDR": 163,
              "Batch": 189, "Exit": 215}
PROC_ITEMS = {"Add Image": 37, "Remove Image": 62, "Rotate Left": 88, "Rotate Right": 113, "Alignment": 139,
              "Save Parameters": 165, "Load Parameters": 190, "Summator": 216, "HDR operator": 241,
              "Options": 267}
VIEW_ITEMS = {"Fit": 36, "50%": 61, "100%": 86, "Last Result": 112}
MENU_ITEM_X = {"File": 30, "Processing": 70, "View": 156}
TOOLS = {"New": 41, "Add": 98, "Remove": 143, "Align": 188, "100%": 248, "50%": 292, "Fit": 337,
         "Summator": 397, "HDR": 441, "Last": 500, "Save Result": 559,
         # the four tools an operator panel adds
         "Reset": 618, "Cancel": 663, "Process": 708, "Ok": 753}
TOOL_Y = 50
LIST_TOP, ROW_H = 207, 65      # first image-list row and the row height
PANEL_TOP = 205                # top of an operator panel (below the histogram box)
SLIDER_X0, SLIDER_X1 = 18, 212  # knob centre at a slider's minimum and maximum
FIELD = (234, 125, 1000, 780)  # a rectangle well inside the image field, below any tool tip
HISTOGRAM = (5, LIST_TOP - 130 + 5 - 2, 220, 120)  # the histogram box at the top of the left pane
VARIANTS = ("bare", "openbox")
# What the toolkit writes when a widget is misused or squeezed below its minimum.
TOOLKIT_COMPLAINTS = ("Gtk-WARNING", "Gtk-CRITICAL", "Gdk-WARNING", "Gdk-CRITICAL", "GLib-WARNING",
                      "GLib-CRITICAL", "GLib-GObject-WARNING", "GLib-GObject-CRITICAL")
# GTK 3.24's file chooser walks its folder model from an idle handler and, when the dialog closes
# before the folder has loaded (a fast driver on a busy machine), asks a model already gone: a
# race inside the toolkit's own widget, not a call of ours.
TOOLKIT_OWN_RACES = ("gtk_tree_model_get_iter_first: assertion 'GTK_IS_TREE_MODEL (tree_model)' failed",)



class Session:
    def __init__(self, build, ui, variant):
        self.build = os.path.abspath(build)
        self.ui = ui
        self.variant = variant
        self.work = os.path.join(self.build, "e2e-work", variant)
        self.proc = None
        self.frame = None
        self.fx = self.fy = 0
        self.step_name = "start"

    # --- environment --------------------------------------------------------------------
    def prepare(self):
        shutil.rmtree(self.work, ignore_errors=True)
        for d in ("home", "config", "tmp", "out"):
            os.makedirs(os.path.join(self.work, d))
        os.chmod(os.path.join(self.work, "tmp"), 0o700)
        self.samples = os.path.join(self.work, "bracket")
        run([os.path.join(self.build, "brixel-cli"), "sample", "--shift", "--width", "1600", self.samples], timeout=60)
        self.sample_files = sorted(f for f in os.listdir(self.samples) if f.endswith(".jpg"))
        if len(self.sample_files) < 3:
            raise StepFailed("brixel-cli sample wrote %d pictures" % len(self.sample_files))
        size = run(["identify", "-format", "%w %h", os.path.join(self.samples, self.sample_files[0])]).split()
        self.picture_size = (int(size[0]), int(size[1]))
        self.env = dict(os.environ)
        self.env.update({"HOME": os.path.join(self.work, "home"),
                         "XDG_CONFIG_HOME": os.path.join(self.work, "config"),
                         "TMPDIR": os.path.join(self.work, "tmp"), "TMP": "", "TEMP": "",
                         "GTK_THEME": "Adwaita", "NO_AT_BRIDGE": "1", "GSETTINGS_BACKEND": "memory", "LANG": "C", "LC_ALL": "C"})

    def start(self, *args):
        log = open(os.path.join(self.work, "brixel.log"), "a")
        self.proc = subprocess.Popen([os.path.join(self.build, "brixel")] + list(args), env=self.env,
                                     stdout=log, stderr=subprocess.STDOUT, cwd=self.work)
        self.frame = self.ui.wait_window(TITLE_BASE + "$", "the main window", timeout=20)
        self.fx, self.fy, _, _ = self.ui.geometry(self.frame)

    def toolkit_complaints(self):
        path = os.path.join(self.work, "brixel.log")
        if not os.path.exists(path):
            return []
        return [line.strip() for line in open(path, errors="replace")
                if any(c in line for c in TOOLKIT_COMPLAINTS) and not any(k in line for k in TOOLKIT_OWN_RACES)]

    def histogram_bars(self, shot):
        """Screen rows of the histogram box that hold bars (the bar colour is the field's)."""
        x, y = self.at(HISTOGRAM[0], HISTOGRAM[1])
        return shot.region(x + 3, y, HISTOGRAM[2] - 6, HISTOGRAM[3] + 4).rows_with(FIELD_BG, tol=4, min_count=2)

    def expect_histogram_in_place(self, shot):
        """The bars stand on the box's floor, just above the list: a pane scrolled or pushed up
        under the toolbar shows them higher, cut, or not at all."""
        rows = self.histogram_bars(shot)
        _, y = self.at(0, HISTOGRAM[1] + HISTOGRAM[3])
        self.expect(rows, "no histogram bars in the histogram box")
        self.expect(abs(rows[-1] - y) <= 4, "the histogram's floor is at screen y %d, expected about %d"
                    % (rows[-1], y))
        self.expect(rows[-1] - rows[0] >= 30, "the histogram shows only %d rows of bars" % (rows[-1] - rows[0]))

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    @contextlib.contextmanager
    def on_one_processor(self):
        """The program's threads (those it has and those it starts meanwhile) on one processor."""
        cpus = os.sched_getaffinity(self.proc.pid)
        one = {min(cpus)}

        def pin(allowed):
            for tid in os.listdir("/proc/%d/task" % self.proc.pid):
                try:
                    os.sched_setaffinity(int(tid), allowed)
                except OSError:
                    pass  # a thread that has just ended
        pin(one)
        try:
            yield
        finally:
            pin(cpus)

    # --- positions ----------------------------------------------------------------------
    def at(self, dx, dy):
        return self.fx + dx, self.fy + dy

    def fclick(self, dx, dy, **kw):
        x, y = self.at(dx, dy)
        self.ui.click(x, y, **kw)

    def tool(self, name):
        """Press a toolbar tool, then park the pointer on the status bar so no tool tip covers the field."""
        self.fclick(TOOLS[name], TOOL_Y)
        self.park()

    def park(self):
        _, _, w, h = self.ui.geometry(self.frame)
        x, y = self.at(w // 2, h - 8)
        self.ui.move(x, y)

    def tool_region(self, shot, name):
        x, y = self.at(TOOLS[name] - 16, TOOL_Y - 16)
        return shot.region(x, y, 32, 32)

    def field(self, shot):
        x, y = self.at(FIELD[0], FIELD[1])
        return shot.region(x, y, FIELD[2], FIELD[3])

    def field_picture_box(self, shot):
        return self.field(shot).bbox_not(FIELD_BG, tol=4)

    def row_y(self, row):
        return LIST_TOP + ROW_H * row + ROW_H // 2

    def slider_x(self, frac):
        return SLIDER_X0 + int((SLIDER_X1 - SLIDER_X0) * frac)

    # --- checks -------------------------------------------------------------------------
    def expect(self, cond, message):
        if not cond:
            raise StepFailed(message)

    def tool_enabled(self, shot, name):
        """A live tool picture keeps its dark outline or its colour; a greyed one loses both."""
        r = self.tool_region(shot, name)
        return r.darkest() < 100 or r.vividness() > 45

    def expect_tools(self, shot, on=(), off=()):
        for name in on:
            self.expect(self.tool_enabled(shot, name), "toolbar tool %r should be enabled" % name)
        for name in off:
            self.expect(not self.tool_enabled(shot, name), "toolbar tool %r should be disabled" % name)

    def menu_states(self, menu, items, on=(), off=()):
        """Open a menu with the mouse, read which items are greyed, close it with Escape."""
        self.fclick(*MENU[menu])
        time.sleep(0.4)
        shot = self.ui.shot()
        for name in list(on) + list(off):
            x, y = self.at(MENU_ITEM_X[menu], items[name] - 8)
            text = shot.region(x, y, 70, 16)
            dark = text.darkest()
            live = dark < 90
            if name in on and not live:
                self.ui.key("Escape")
                raise StepFailed("menu item %s > %s should be enabled (darkest text %.0f)" % (menu, name, dark))
            if name in off and live:
                self.ui.key("Escape")
                raise StepFailed("menu item %s > %s should be greyed out (darkest text %.0f)" % (menu, name, dark))
        self.ui.key("Escape")
        time.sleep(0.2)
        return shot

    def menu_pick(self, menu, items, name):
        self.fclick(*MENU[menu])
        time.sleep(0.4)
        self.fclick(MENU_ITEM_X[menu] + 20, items[name])

    def wait_field_change(self, before, what, timeout=30):
        def changed(s):
            # The screen is drawn deterministically, so any difference is the program's doing.
            return self.field(s).diff(before) > 0.05
        self.ui.wait_until(changed, what, timeout=timeout)
        return self.ui.wait_stable(self.field_rect(), what, timeout=timeout)

    def field_rect(self):
        x, y = self.at(FIELD[0], FIELD[1])
        return (x, y, FIELD[2], FIELD[3])

    def accel(self, *keys):
        self.ui.focus(self.frame)
        self.ui.key(*keys)

    def dialog(self, title, what, timeout=15):
        wid = self.ui.wait_window("^" + title + "$", what, timeout=timeout)
        time.sleep(0.3)
        return wid, self.ui.geometry(wid)

    def type_into_file_chooser(self, text, title=None):
        """GTK file chooser: ctrl+L opens the location entry. Its inline completion runs while
        keys arrive and garbles a path typed key by key on a busy machine ("build/build-asan"
        became "buildild"), so the path is pasted whole from the clipboard, as a user pasting
        it would. A path that did not take (the dialog is still there, maybe with an error box
        over it) is entered again; without xclip it is typed, slower on each attempt."""
        for attempt in range(3):
            self.ui.key("ctrl+l")
            time.sleep(0.3)
            self.ui.key("ctrl+a")
            if not self.ui.paste(text):
                self.ui.xdo("type", "--delay", 40 * attempt, text)
            time.sleep(0.6)
            if text.endswith("/"):
                self.ui.key("Delete")  # the completion appended to a folder
            time.sleep(0.2)
            self.ui.key("Return")
            if title is None:
                return
            end = time.time() + 3
            while time.time() < end:
                if not self.ui.windows("^%s$" % title):
                    return
                time.sleep(0.1)
            self.ui.key("Return")  # an error box of the dialog, if any
            time.sleep(0.3)
        raise StepFailed("the %s dialog did not take the typed path %s" % (title, text))

def main():
    if len(sys.argv) not in (2, 3) or (len(sys.argv) == 3 and sys.argv[2] not in VARIANTS):
        print(__doc__)
        return 2
    build = sys.argv[1]
    if len(sys.argv) == 3:
        variant = sys.argv[2]
        if not needs_own_display():
            return play(build, variant)
        if os.environ.get("BRIXEL_E2E_NESTED"):
            print("FAIL: no usable X display of at least %dx%d" % (SCREEN_W, SCREEN_H))
            return 1
        return in_own_display(build, variant)
    results = [in_own_display(build, v) for v in VARIANTS]
    for v, rc in zip(VARIANTS, results):
        print("%-8s %s" % (v, "passed" if rc == 0 else "FAILED"))
    return 0 if all(rc == 0 for rc in results) else 1


def in_own_display(build, variant):
    env = dict(os.environ, BRIXEL_E2E_NESTED="1")
    return subprocess.call(["xvfb-run", "-a", "-s", "-screen 0 %dx%dx24" % (SCREEN_W, SCREEN_H),
                            sys.executable, os.path.abspath(__file__), build, variant], env=env)


def needs_own_display():
    if not os.environ.get("DISPLAY"):
        return True
    try:
        out = run(["xdotool", "getdisplaygeometry"])
    except (StepFailed, OSError, subprocess.TimeoutExpired):
        return True
    w, h = (int(v) for v in out.split())
    return w < SCREEN_W or h < SCREEN_H


def start_window_manager(variant):
    """openbox for the openbox variant, once it has taken the screen; None when bare. A start that
    ends or hangs (seen once in a loaded CI run) is retried before the step fails."""
    if variant != "openbox":
        return None
    if not shutil.which("openbox"):
        raise StepFailed("openbox is not installed (scripts/deps.sh installs it)")
    why = ""
    for attempt in range(3):
        log = tempfile.TemporaryFile()  # not a pipe: a full pipe would stop openbox later
        wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=log)
        end = time.time() + 15
        while time.time() < end and wm.poll() is None:
            p = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, timeout=10)
            if b"window id" in p.stdout:
                return wm
            time.sleep(0.1)
        if wm.poll() is None:
            wm.kill()
        try:
            wm.wait(timeout=5)
        except subprocess.TimeoutExpired:
            pass
        log.seek(0)
        err = log.read()
        log.close()
        why = "; attempt %d: %s" % (attempt + 1, err.decode("utf-8", "replace").strip()[-300:] or
                                    ("exited with %s" % wm.returncode))
        print("openbox did not take the screen" + why, file=sys.stderr)
    raise StepFailed("openbox did not take the screen" + why)


def play(build, variant):
    import steps  # noqa: E402
    shots = os.path.join(os.path.abspath(build), "e2e-shots", variant)
    shutil.rmtree(shots, ignore_errors=True)
    ui = Ui(shots, print)
    s = Session(build, ui, variant)
    t0 = time.time()
    ok = True
    wm = None
    print("--- session %s" % variant, flush=True)
    try:
        wm = start_window_manager(variant)
        s.prepare()
        for name, fn in steps.STEPS:
            s.step_name = name
            t = time.time()
            fn(s)
            ui.shot(name)
            complaints = s.toolkit_complaints()
            if complaints:
                raise StepFailed("the toolkit complained %d times, first: %s" % (len(complaints), complaints[0]))
            print("ok    %-22s %5.1fs" % (name, time.time() - t), flush=True)
    except (StepFailed, subprocess.TimeoutExpired) as e:
        ok = False
        try:
            ui.shot(s.step_name + "-FAILED")
        except Exception:  # the screenshot is a help, not the verdict
            pass
        print("FAIL  %s (%s): %s" % (s.step_name, variant, e), flush=True)
        print("      screenshots in %s" % shots)
        logpath = os.path.join(s.work, "brixel.log")
        if os.path.exists(logpath):
            print("      program output:\n" + open(logpath, errors="replace").read()[-3000:])
    finally:
        s.stop()
        if wm:
            wm.terminate()
            wm.wait(5)
    print("%s %s in %.1fs" % (variant, "passed" if ok else "FAILED", time.time() - t0))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
