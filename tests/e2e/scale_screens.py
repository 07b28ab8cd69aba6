#!/usr/bin/env python3
"""Screenshots of the main window, both operator panels and every dialog at three desktop
scales, for a person to look at: BUILD_DIR/screens/{scale1,gdkscale2,dpi15}/NN-name.png.

Usage: scale_screens.py BUILD_DIR [VARIANT]

Each variant runs in an X server of its own (1600 x 1200) with the program started on a project
of the synthetic bracket. It checks nothing beyond the windows appearing; the pictures are the
point.
"""

import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from uidriver import StepFailed, Ui, run  # noqa: E402

VARIANTS = {"scale1": {}, "gdkscale2": {"GDK_SCALE": "2"}, "dpi15": {"GDK_DPI_SCALE": "1.5"}}
TITLE = "Brixel 2.1"


def play(build, variant):
    build = os.path.abspath(build)
    work = os.path.join(build, "screens-work", variant)
    shutil.rmtree(work, ignore_errors=True)
    for d in ("home", "config", "tmp", "out"):
        os.makedirs(os.path.join(work, d))
    os.chmod(os.path.join(work, "tmp"), 0o700)
    cli = os.path.join(build, "brixel-cli")
    bracket = os.path.join(work, "bracket")
    run([cli, "sample", "--width", "1200", bracket], timeout=60)
    pictures = sorted(os.path.join(bracket, f) for f in os.listdir(bracket) if f.endswith(".jpg"))
    project = os.path.join(work, "set.bxl")
    run([cli, "project", project] + pictures, timeout=60)

    shots = os.path.join(build, "screens", variant)
    shutil.rmtree(shots, ignore_errors=True)
    ui = Ui(shots, print)
    env = dict(os.environ, HOME=os.path.join(work, "home"), XDG_CONFIG_HOME=os.path.join(work, "config"),
               TMPDIR=os.path.join(work, "tmp"), GTK_THEME="Adwaita", NO_AT_BRIDGE="1",
               GSETTINGS_BACKEND="memory", LANG="C", LC_ALL="C", **VARIANTS[variant])
    log = open(os.path.join(work, "brixel.log"), "w")
    proc = subprocess.Popen([os.path.join(build, "brixel"), project], env=env, stdout=log,
                            stderr=subprocess.STDOUT, cwd=work)
    try:
        frame = ui.wait_window(TITLE + "$", "the main window", timeout=30)
        time.sleep(2)
        ui.shot("main-window")

        def dialog(keys, title, name, close="Escape", focus=True):
            if focus:
                ui.focus(frame)
            ui.key(*(keys if isinstance(keys, list) else [keys]))
            wid = ui.wait_window("^%s$" % title, "the %s dialog" % title, timeout=20)
            time.sleep(1)
            ui.shot(name)
            if callable(close):
                close(ui.geometry(wid))
            else:
                ui.key(close)
            ui.wait_no_window("^%s$" % title, "the %s dialog" % title, timeout=20)
            time.sleep(0.5)

        def panel_foot(name):
            # The wheel over the pane (not over a focused slider) scrolls it to its foot, where
            # the last sliders and the command buttons must be whole.
            fx, fy, fw, fh = ui.geometry(frame)
            ui.move(fx + fw // 10, fy + fh * 7 // 10)
            ui.xdo("click", "--repeat", 150, "--delay", 20, 5)
            time.sleep(1)
            ui.shot(name)

        ui.focus(frame)
        ui.key("ctrl+s")
        time.sleep(4)
        ui.shot("summation-panel")
        panel_foot("summation-panel-foot")
        ui.focus(frame)
        ui.key("Escape")  # the operator's Cancel
        time.sleep(1)
        dialog("ctrl+h", "Create HDR Image", "create-hdr-dialog", close="Return")
        time.sleep(5)
        ui.shot("hdr-panel")
        panel_foot("hdr-panel-foot")
        ui.focus(frame)
        ui.key("Escape")
        time.sleep(1)
        dialog("alt+t", "Options", "options-dialog")
        # Batch Processing has no key of its own: a click opens the File menu, and Batch is its
        # sixth live entry (Save HDR is greyed without HDR data, and the keys skip it).
        ui.focus(frame)
        fx, fy, _, _ = ui.geometry(frame)
        grow = {"scale1": 1, "gdkscale2": 2, "dpi15": 1.5}[variant]  # how much larger the menu bar is
        ui.click(fx + int(20 * grow), fy + int(12 * grow))
        time.sleep(0.5)
        # Its Close button sits in the bottom-right corner.
        close_batch = lambda g: ui.click(g[0] + g[2] - int(50 * grow), g[1] + g[3] - int(25 * grow))
        dialog(["Down"] * 6 + ["Return"], "Batch Processing", "batch-dialog", close=close_batch, focus=False)
        dialog("F1", "About", "about-dialog")
        dialog("ctrl+a", "Brixel", "alignment-question")
        # Save Result: the file dialog, then the JPEG Parameters dialog.
        ui.focus(frame)
        ui.key("ctrl+l")  # Last Result is empty, so save the exposure on screen instead
        time.sleep(0.5)
        ui.key("ctrl+r")
        ui.wait_window("^Save", "the save dialog", timeout=20)
        time.sleep(1)
        ui.key("ctrl+a")
        ui.xdo("type", "--delay", 0, os.path.join(work, "out", "shot.jpg"))
        ui.key("Return")
        ui.wait_window("^JPEG Parameters$", "the JPEG Parameters dialog", timeout=20)
        time.sleep(1)
        ui.shot("jpeg-dialog")
        ui.key("Escape")
        time.sleep(0.5)
    except (StepFailed, subprocess.TimeoutExpired) as e:
        print("FAIL %s: %s" % (variant, e))
        ui.shot("FAILED")
        return 1
    finally:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
    # The screen's empty black around the windows is cut away.
    for f in sorted(os.listdir(shots)):
        path = os.path.join(shots, f)
        run(["convert", path, "-bordercolor", "black", "-border", "1", "-trim", "+repage", path], timeout=30)
    print("%s: screenshots in %s" % (variant, shots))
    return 0


def main():
    if len(sys.argv) not in (2, 3) or (len(sys.argv) == 3 and sys.argv[2] not in VARIANTS):
        print(__doc__)
        return 2
    if len(sys.argv) == 3:
        return play(sys.argv[1], sys.argv[2])
    rcs = [subprocess.call(["xvfb-run", "-a", "-s", "-screen 0 1600x1200x24", sys.executable,
                            os.path.abspath(__file__), sys.argv[1], v]) for v in VARIANTS]
    return 0 if all(rc == 0 for rc in rcs) else 1


if __name__ == "__main__":
    sys.exit(main())
