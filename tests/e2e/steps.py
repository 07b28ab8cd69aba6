"""The steps of the end-to-end session, in the order a photographer would take them."""

import os
import time

from gui_e2e import (FILE_ITEMS, FRAME_H, FRAME_W, PANEL_TOP, PROC_ITEMS, TITLE_BASE, VIEW_ITEMS, FIELD, FIELD_BG)
from uidriver import StepFailed


def start(s):
    s.start()
    ui = s.ui
    ui.wait_title(s.frame, "  " + TITLE_BASE)
    # The user makes the window big enough to see a whole operator panel.
    ui.xdo("windowsize", "--sync", s.frame, FRAME_W, FRAME_H)
    time.sleep(0.5)
    shot = ui.wait_stable(s.field_rect(), "the empty window")
    s.expect(s.field(shot).fraction_not(FIELD_BG) < 0.01, "the image field of a new session is not empty")
    s.expect_tools(shot, on=("New", "Add"), off=("Remove", "Align", "100%", "Summator", "HDR", "Last", "Save Result"))
    s.menu_states("File", FILE_ITEMS, on=("New", "Open", "Exit"), off=("Save", "Save As", "Save Result"))
    s.menu_states("Processing", PROC_ITEMS, on=("Add Image", "Options"),
                  off=("Remove Image", "Alignment", "Summator", "HDR operator", "Load Parameters"))


def selected_runs(shot, geom):
    """(top, bottom) of the highlighted stretches in a GTK file chooser's list (a strong blue)."""
    x0, y0, w, h = geom
    col = x0 + w // 2
    runs, start = [], None
    for y in range(y0 + 60, y0 + h - 100):
        r, g, b = shot.pixel(col, y)
        blue = b > 180 and r < 120 and b - r > 100
        if blue and start is None:
            start = y
        if not blue and start is not None:
            runs.append((start, y))
            start = None
    return runs


def add_images(s):
    ui = s.ui
    s.fclick(98, 50)  # Add Images tool
    dlg, _ = s.dialog("Open Image file", "the add-images file dialog")
    s.type_into_file_chooser(s.samples + "/")
    # Every picture the dialog lists (its filter hides the project and text files); the listing
    # fills in asynchronously, with the first file highlighted once it is there.
    n = len(s.sample_files)
    geom = ui.geometry(dlg)
    one = ui.wait_until(lambda sh: len(selected_runs(sh, geom)) == 1, "the listing of the bracket folder")
    top, bottom = selected_runs(one, geom)[0]
    pitch = bottom - top
    # Click the first picture, shift-click the last: the whole bracket is selected.
    x = geom[0] + geom[2] // 2
    ui.click(x, (top + bottom) // 2)
    ui.xdo("keydown", "shift")
    ui.click(x, (top + bottom) // 2 + (n - 1) * pitch)
    ui.xdo("keyup", "shift")
    time.sleep(0.3)
    runs = selected_runs(ui.shot(), geom)
    got = round(sum(b - a for a, b in runs) / pitch)
    s.expect(got == n, "the file dialog highlights %d files, expected %d" % (got, n))
    ui.key("Return")
    ui.wait_no_window("^Open Image file$", "the add-images file dialog")
    first = os.path.splitext(s.sample_files[0])[0]
    ui.wait_title(s.frame, " %s.bxl - %s" % (first, TITLE_BASE), timeout=30)
    shot = ui.wait_stable(s.field_rect(), "the added pictures")
    box = s.field_picture_box(shot)
    s.expect(box is not None and s.field(shot).stddev() > 10, "no picture in the image field after adding")
    # The list shows one row per picture; the row below the last is empty.
    n = len(s.sample_files)
    for r in range(n):
        x, y = s.at(60, s.row_y(r) - 25)
        s.expect(shot.region(x, y, 150, 50).stddev() > 8, "image list row %d is empty" % (r + 1))
    x, y = s.at(60, s.row_y(n) - 25)
    s.expect(shot.region(x, y, 150, 50).stddev() < 3, "image list shows more rows than pictures")
    s.expect_tools(shot, on=("New", "Add", "Remove", "Align", "100%", "50%", "Fit", "Summator", "HDR", "Save Result"),
                   off=("Last",))
    s.menu_states("View", VIEW_ITEMS, on=("Fit", "50%", "100%"), off=("Last Result",))
    # The last one added (the brightest exposure) is on screen.
    s.bright_last = s.field(shot).mean()


def select_and_check_rows(s):
    ui = s.ui
    before = ui.shot()
    s.fclick(150, s.row_y(0))  # the first (darkest) exposure
    shot = s.wait_field_change(s.field(before), "the first row's picture")
    dark = s.field(shot).mean()
    s.expect(dark < s.bright_last - 10, "selecting the darkest exposure did not darken the field (%.0f vs %.0f)"
             % (dark, s.bright_last))
    # Selected rows are drawn dark.
    x, y = s.at(200, s.row_y(0) - 20)
    s.expect(shot.region(x, y, 20, 40).mean() < 100, "the selected row is not highlighted")
    # Keyboard: End goes to the last row.
    ui.key("End")
    shot = s.wait_field_change(s.field(shot), "the End key's row")
    s.expect(abs(s.field(shot).mean() - s.bright_last) < 3, "End did not select the last row")
    # Check boxes: untick the second row with the mouse, tick it again with Space.
    box_x, box_y = s.at(11, s.row_y(1))
    checked = shot.region(box_x - 8, box_y - 8, 16, 16)
    s.fclick(11, s.row_y(1))
    time.sleep(0.4)
    shot = ui.shot()
    unchecked = shot.region(box_x - 8, box_y - 8, 16, 16)
    s.expect(unchecked.diff(checked) > 10 and unchecked.vividness() < checked.vividness(),
             "clicking the check box of row 2 did not clear it")
    s.fclick(150, s.row_y(1))
    time.sleep(0.3)
    ui.key("space")
    time.sleep(0.4)
    shot = ui.shot()
    again = shot.region(box_x - 8, box_y - 8, 16, 16)
    s.expect(again.diff(checked) < 5, "Space on the selected row did not tick its box again")
    s.checked_box = checked


def fills_field(s, shot):
    box = s.field_picture_box(shot)
    return box is not None and box[2] >= FIELD[2] - 2 and box[3] >= FIELD[3] - 2


def zoom_and_drag(s):
    ui = s.ui
    shot = ui.shot()
    s.expect(s.field_picture_box(shot) is not None, "no picture to zoom")
    # 100 % from the toolbar: the 1800-pixel picture covers the whole field.
    s.fclick(248, 50)
    shot = s.wait_field_change(s.field(shot), "the 100% view")
    s.expect(fills_field(s, shot), "the 100% view does not fill the field")
    # Drag the picture: what was at (x + 200, y + 150) comes to (x, y).
    fx, fy, fw, fh = s.field_rect()
    probe = (fx + 300, fy + 250, 300, 250)
    before = shot
    ui.drag(fx + 600, fy + 500, fx + 400, fy + 350)
    shot = ui.wait_stable(s.field_rect(), "the dragged picture")
    now = shot.region(*probe)
    moved_from = before.region(probe[0] + 200, probe[1] + 150, probe[2], probe[3])
    s.expect(now.diff(before.region(*probe)) > 2, "dragging did not move the picture")
    s.expect(now.diff(moved_from) < 3, "the picture did not follow the mouse (difference %.1f)" % now.diff(moved_from))
    # 50 % through the View menu: the picture is 900 x 600.
    s.menu_pick("View", VIEW_ITEMS, "50%")
    shot = s.wait_field_change(s.field(shot), "the 50% view")
    box = s.field_picture_box(shot)
    s.expect(box is not None and abs(box[2] - 900) <= 2 and abs(box[3] - 600) <= 2,
             "the 50%% view shows the picture at %s, expected 900 x 600" % (box,))
    # Fit through its accelerator: back to the fitted size.
    s.accel("alt+w")
    shot = s.wait_field_change(s.field(shot), "the fitted view")
    box = s.field_picture_box(shot)
    # The field is wider than the picture's 3:2, so the fitted picture spans the field's width
    # (beyond the probed rectangle) and keeps a band of background above and below.
    s.expect(box is not None and box[2] >= FIELD[2] - 2 and box[3] < FIELD[3] - 40 and box[3] > FIELD[3] // 2,
             "Alt+W did not fit the picture to the field (picture at %s)" % (box,))
    # A double click in the fitted view zooms to 100 % again.
    ui.click(fx + 400, fy + 400, repeat=2)
    shot = s.wait_field_change(s.field(shot), "the double-click zoom")
    s.expect(fills_field(s, shot), "a double click did not zoom to 100 %")
    s.fclick(337, 50)  # Fit tool
    s.wait_field_change(s.field(shot), "the fitted view")




# --- operators -----------------------------------------------------------------------------

def panel_open(s, shot):
    return s.tool_enabled(shot, "Process") and not s.tool_enabled(shot, "Ok")


def expect_state2(s, shot):
    s.expect_tools(shot, on=("100%", "50%", "Fit", "Process", "Cancel"),
                   off=("New", "Add", "Remove", "Align", "Summator", "HDR", "Last", "Save Result", "Ok"))


def move_slider(s, y, frac, what, before):
    """Click a slider's track (the knob jumps there) and wait for the recomputed preview."""
    s.fclick(s.slider_x(frac), y)
    return s.wait_field_change(s.field(before), what, timeout=40)


def choose_in_combo(s, y, keys, what, before):
    """Open a read-only combo box with the mouse and pick an item with the keys."""
    s.fclick(110, y)
    time.sleep(0.5)
    s.ui.key(*keys)
    s.ui.key("Return")
    return s.wait_field_change(s.field(before), what, timeout=40)


def finish_operator(s, what):
    ui = s.ui
    shot = ui.shot()
    s.fclick(708, 50)  # Process
    shot = ui.wait_until(lambda sh: s.tool_enabled(sh, "Ok"), "Process to finish " + what, timeout=90)
    s.expect(not s.tool_enabled(shot, "Process"), "Process stays enabled after the full-size run")
    shot = ui.wait_stable(s.field_rect(), "the full-size " + what)
    s.fclick(753, 50)  # Ok
    shot = ui.wait_until(lambda sh: s.tool_enabled(sh, "Summator"), "the panel to close after Ok", timeout=20)
    s.expect_tools(shot, on=("Add", "Summator", "HDR", "Last", "Save Result"))
    return shot


def summator(s):
    ui = s.ui
    before = ui.shot()
    s.accel("ctrl+s")
    shot = ui.wait_until(lambda sh: panel_open(s, sh), "the summation panel", timeout=30)
    shot = s.wait_field_change(s.field(before), "the first summation preview", timeout=40)
    expect_state2(s, shot)
    s.menu_states("Processing", PROC_ITEMS, off=("Add Image", "Summator", "HDR operator", "Alignment", "Options"))
    n = len(s.sample_files)
    # Averaging: one weight slider per image; drag the third one's knob (weight 50) to the right.
    y3 = PANEL_TOP + 120 + 45 * 2 + 12
    label = lambda sh: sh.region(*s.at(56, PANEL_TOP + 104 + 45 * 2), 150, 16)
    label_before = label(shot)
    ui.drag(*s.at(s.slider_x(49 / 99.0), y3), *s.at(s.slider_x(0.9), y3))
    shot = s.wait_field_change(s.field(shot), "the preview after a weight change", timeout=40)
    s.expect(label(shot).changed_fraction(label_before) > 0.02, "the weight label did not follow its slider")
    # A histogram bound (Left (shade)) restarts from the cached planes.
    y0 = 104 + 45 * n
    shot = move_slider(s, PANEL_TOP + y0 + 53 + 12, 0.75, "the preview after a histogram bound", shot)
    # Priorities: the weight rows give way to the quality sliders.
    thumbs = lambda sh: sh.region(*s.at(10, PANEL_TOP + 104), 41, 41 * 2)
    thumbs_vivid = thumbs(shot).vividness()
    s.expect(thumbs_vivid > 6, "no thumbnails beside the weight sliders")
    shot = choose_in_combo(s, PANEL_TOP + 42, ("Down",), "the Priorities preview", shot)
    shot = ui.wait_stable(s.field_rect(), "the Priorities preview")
    s.expect(thumbs(shot).vividness() < thumbs_vivid / 3, "the weight rows are still shown in Priorities mode")
    shot = move_slider(s, PANEL_TOP + 104 + 45 + 16 + 12, 0.95, "the preview after Contrast", shot)
    shot = move_slider(s, PANEL_TOP + 104 + 363 + 12, 0.3, "the preview after Left (shade)", shot)
    s.sum_preview = s.field(shot)
    shot = finish_operator(s, "summation")


def save_through_dialog(s, title, path):
    """GTK save dialog: the name field has the focus; type the whole path and press its button."""
    ui = s.ui
    _, (x, y, w, h) = s.dialog(title, "the %s dialog" % title)
    ui.key("ctrl+a")
    ui.type(path)
    time.sleep(0.5)
    ui.click(x + w - 50, y + h - 24)  # Save (a typed name may leave a completion popup for Return)
    ui.wait_no_window("^%s$" % title, "the %s dialog" % title)


def save_parameters(s):
    ui = s.ui
    s.menu_pick("Processing", PROC_ITEMS, "Save Parameters")
    s.prm = os.path.join(s.work, "out", "session.prm")
    save_through_dialog(s, "Save Parameters As", s.prm)
    s.prm_values = wait_params(s, s.prm)
    s.expect(s.prm_values.get("sum.mode") == "1", "the parameter file holds sum.mode %s, expected 1 (Priorities)"
             % s.prm_values.get("sum.mode"))


def wait_params(s, path, timeout=10):
    from uidriver import run as run_cmd
    end = time.time() + timeout
    while not (os.path.exists(path) and os.path.getsize(path) > 0):
        if time.time() > end:
            raise StepFailed("%s was not written" % path)
        time.sleep(0.1)
    time.sleep(0.2)
    out = run_cmd([os.path.join(s.build, "brixel-cli"), "params", path])
    return dict(line.split(None, 1) for line in out.splitlines() if " " in line)


def hdr_operator(s):
    ui = s.ui
    before = ui.shot()
    s.fclick(441, 50)  # HDR Operator tool
    dlg, (dx, dy, dw, dh) = s.dialog("Create HDR Image", "the Create HDR Image dialog")
    shot = ui.shot()
    slider = lambda sh: sh.region(dx + 20, dy + 70, 240, 25)
    slider_before = slider(shot)
    ui.click(dx + 30, dy + 27)  # " Reduce ghost artifacts"
    time.sleep(0.4)
    shot = ui.shot()
    s.expect(slider(shot).changed_fraction(slider_before, 30) > 0.02, "the ghost check box does not switch its slider")
    ui.click(dx + dw - 55, dy + dh - 68)  # Ok
    ui.wait_no_window("^Create HDR Image$", "the Create HDR Image dialog")
    shot = ui.wait_until(lambda sh: panel_open(s, sh), "the HDR operator panel", timeout=60)
    shot = s.wait_field_change(s.field(before), "the first tone-mapping preview", timeout=60)
    expect_state2(s, shot)
    # Mode 1 (moderato) has no Radius: the rows below move up and the bottom row is empty.
    bottom = lambda sh: sh.region(*s.at(5, PANEL_TOP + 607), 220, 40)
    s.expect(bottom(shot).stddev() < 3, "Mode 1 shows a Radius row")
    shot = choose_in_combo(s, PANEL_TOP + 47, ("Down",), "the Mode 2 preview", shot)
    shot = ui.wait_stable(s.field_rect(), "the Mode 2 preview")
    s.expect(bottom(shot).stddev() > 3, "Mode 2 does not show its Radius row")
    mode2 = s.field(shot)
    shot = choose_in_combo(s, PANEL_TOP + 47, ("Down",), "the Mode 3 preview", shot)
    s.expect(s.field(shot).diff(mode2) > 1, "Mode 3 looks like Mode 2")
    shot = move_slider(s, PANEL_TOP + 225 + 12, 0.35, "the preview after Compression", shot)
    shot = move_slider(s, PANEL_TOP + 578 + 12, 0.4, "the preview after Contrast", shot)
    finish_operator(s, "tone mapping")


STEPS = [
    ("start", start),
    ("add-images", add_images),
    ("select-check-rows", select_and_check_rows),
    ("zoom-drag", zoom_and_drag),
    ("summator", summator),
    ("save-parameters", save_parameters),
    ("hdr-operator", hdr_operator),
]
