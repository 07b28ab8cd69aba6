"""The steps of the end-to-end session, in the order a photographer would take them."""

import os
import struct
import time

from gui_e2e import (FILE_ITEMS, FRAME_H, FRAME_W, PANEL_BG, PANEL_TOP, PROC_ITEMS, SCREEN_H, SCREEN_W, TITLE_BASE,
                     VIEW_ITEMS, FIELD, FIELD_BG, TOOLS, TOOL_Y)
from uidriver import StepFailed


def start(s):
    s.start()
    ui = s.ui
    ui.wait_title(s.frame, "  " + TITLE_BASE)
    # The user makes the window big enough to see a whole operator panel.
    ui.xdo("windowsize", "--sync", s.frame, FRAME_W, FRAME_H)
    time.sleep(0.5)
    # A window manager may move a window that has grown past the screen's edge.
    s.fx, s.fy, w, h = ui.geometry(s.frame)
    # Its title bar comes on top: the status bar must still be on the screen.
    s.expect(s.fx + w <= SCREEN_W and s.fy + h <= SCREEN_H,
             "the window (%d x %d at %d, %d) does not fit the %d x %d screen" % (w, h, s.fx, s.fy, SCREEN_W, SCREEN_H))
    shot = ui.wait_until(lambda sh: s.field(sh).fraction_not(FIELD_BG) < 0.01,
                         "the image field of a new session is drawn empty", timeout=10)
    s.expect_tools(shot, on=("New", "Add"), off=("Remove", "Align", "100%", "Summator", "HDR", "Last", "Save Result"))
    s.menu_states("File", FILE_ITEMS, on=("New", "Open", "Batch", "Exit"),
                  off=("Save", "Save As", "Save Result", "Save HDR"))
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
    s.tool("Add")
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
    s.expect_histogram_in_place(shot)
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
    # Leave the second exposure out of the processing from here on.
    s.fclick(11, s.row_y(1))
    time.sleep(0.4)
    shot = ui.shot()
    s.unchecked_box = shot.region(box_x - 8, box_y - 8, 16, 16)
    s.expect(s.unchecked_box.diff(unchecked) < 5, "clicking the box of row 2 did not clear it again")


def fills_field(s, shot):
    box = s.field_picture_box(shot)
    return box is not None and box[2] >= FIELD[2] - 2 and box[3] >= FIELD[3] - 2


def zoom_and_drag(s):
    ui = s.ui
    shot = ui.shot()
    s.expect(s.field_picture_box(shot) is not None, "no picture to zoom")
    s.windows_before_menus = ui.windows(".")
    # 100 % from the toolbar: the 1800-pixel picture covers the whole field.
    s.tool("100%")
    shot = s.wait_field_change(s.field(shot), "the 100% view")
    s.expect(fills_field(s, shot), "the 100% view does not fill the field")
    # Drag the picture: what was at (x + 200, y + 100) comes to (x, y).
    fx, fy, fw, fh = s.field_rect()
    probe = (fx + 300, fy + 250, 300, 250)
    before = shot
    ui.drag(fx + 600, fy + 500, fx + 400, fy + 400)
    shot = ui.wait_stable(s.field_rect(), "the dragged picture")
    now = shot.region(*probe)
    moved_from = before.region(probe[0] + 200, probe[1] + 100, probe[2], probe[3])
    s.expect(now.diff(before.region(*probe)) > 2, "dragging did not move the picture")
    s.expect(now.diff(moved_from) < 3, "the picture did not follow the mouse (difference %.1f)" % now.diff(moved_from))
    # 50 % through the View menu: the picture at half its size.
    s.menu_pick("View", VIEW_ITEMS, "50%")
    shot = s.wait_field_change(s.field(shot), "the 50% view")
    box = s.field_picture_box(shot)
    w, h = s.picture_size
    s.expect(box is not None and abs(box[2] - w // 2) <= 2 and abs(box[3] - h // 2) <= 2,
             "the 50%% view shows the picture at %s, expected %d x %d" % (box, w // 2, h // 2))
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
    # The zoom accelerators that share their letters with the File and Help menus.
    s.accel("alt+h")
    shot = s.wait_field_change(s.field(shot), "the 50% view from Alt+H")
    box = s.field_picture_box(shot)
    s.expect(box is not None and abs(box[2] - w // 2) <= 2 and abs(box[3] - h // 2) <= 2,
             "Alt+H did not show the 50%% view (picture at %s)" % (box,))
    s.expect(len(ui.windows(".")) == len(s.windows_before_menus), "Alt+H opened a menu")
    s.accel("alt+f")
    shot = s.wait_field_change(s.field(shot), "the 100% view from Alt+F")
    s.expect(fills_field(s, shot), "Alt+F did not show the 100% view")
    s.expect(len(ui.windows(".")) == len(s.windows_before_menus), "Alt+F opened a menu")
    s.tool("Fit")
    s.wait_field_change(s.field(shot), "the fitted view")




# --- operators -----------------------------------------------------------------------------

def panel_open(s, shot):
    return s.tool_enabled(shot, "Process") and not s.tool_enabled(shot, "Ok")


# Where the HDR panel's last button ends in Mode 1: its rows, then two rows of buttons.
HDR_MODE1_BOTTOM = 611 + 74


def panel_bottom(s, shot):
    """The lowest row of the left pane (below the panel's top) that is not plain background."""
    _, _, _, h = s.ui.geometry(s.frame)
    for dy in range(h - 40 - PANEL_TOP, 300, -1):  # from above the status bar
        if shot.region(*s.at(20, PANEL_TOP + dy), 180, 1).fraction_not(PANEL_BG, tol=8, step=1) > 0.5:
            return dy
    return 0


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


def finish_operator(s, what, keys=False):
    """Process, then Ok: with the toolbar, or with Enter twice (keys)."""
    ui = s.ui
    shot = ui.shot()
    if keys:
        s.accel("Return")
        s.park()
    else:
        s.tool("Process")
    shot = ui.wait_until(lambda sh: s.tool_enabled(sh, "Ok"), "Process to finish " + what, timeout=90)
    s.expect(not s.tool_enabled(shot, "Process"), "Process stays enabled after the full-size run")
    shot = ui.wait_stable(s.field_rect(), "the full-size " + what)
    # The result arrives seen whole: it spans the field's width or height.
    box = s.field_picture_box(shot)
    s.expect(box is not None and (box[2] >= FIELD[2] - 2 or box[3] >= FIELD[3] - 2),
             "the full-size %s is not shown fitted to the field (%s)" % (what, box))
    if keys:
        s.accel("Return")
    else:
        s.tool("Ok")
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
    # The reduced preview is enlarged to fill the field's width.
    box = s.field_picture_box(shot)
    s.expect(box is not None and box[2] >= FIELD[2] - 2, "the preview does not fill the field (%s)" % (box,))
    s.menu_states("Processing", PROC_ITEMS, off=("Add Image", "Summator", "HDR operator", "Alignment", "Options"))
    n = len(s.sample_files)
    # The unchecked second exposure has a greyed weight row; the others are live.
    row_label = lambda sh, i: sh.region(*s.at(56, PANEL_TOP + 104 + 45 * i), 60, 16).darkest()
    s.expect(row_label(shot, 0) < 90 and row_label(shot, 2) < 90, "a checked image's weight row is greyed")
    s.expect(row_label(shot, 1) > 110, "the unchecked image's weight row is not greyed")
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
    # Thumbnails cover most of their column; the quality sliders leave more of it panel grey.
    covered = lambda sh: thumbs(sh).fraction_not(PANEL_BG, tol=12)
    with_thumbs = covered(shot)
    s.expect(thumbs(shot).vividness() > 6 and with_thumbs > 0.5, "no thumbnails beside the weight sliders")
    shot = choose_in_combo(s, PANEL_TOP + 42, ("Down",), "the Priorities preview", shot)
    shot = ui.wait_stable(s.field_rect(), "the Priorities preview")
    s.expect(covered(shot) < with_thumbs * 0.75, "the weight rows are still shown in Priorities mode (%.2f covered, "
             "%.2f with thumbnails)" % (covered(shot), with_thumbs))
    shot = move_slider(s, PANEL_TOP + 104 + 45 + 16 + 12, 0.95, "the preview after Contrast", shot)
    shot = move_slider(s, PANEL_TOP + 104 + 363 + 12, 0.3, "the preview after Left (shade)", shot)
    s.sum_preview = s.field(shot)
    shot = finish_operator(s, "summation", keys=True)


def save_through_dialog(s, title, path):
    """GTK save dialog: the name field has the focus; type the whole path and press its button."""
    ui = s.ui
    _, (x, y, w, h) = s.dialog(title, "the %s dialog" % title)
    ui.key("ctrl+a")
    if not ui.paste(path):  # pasted whole: the name field completes folder names as keys arrive
        ui.type(path)
    time.sleep(0.5)
    ui.click(x + w - 50, y + h - 24)  # Save (a typed name may leave a completion popup for Return)
    ui.wait_no_window("^%s$" % title, "the %s dialog" % title)


def cancel_run(s):
    """Process at full size, then Esc while it runs: the status box showed the step's label and
    a bar, the run stops, and the panel keeps its preview (Process still offered, Ok not)."""
    ui = s.ui
    before = ui.shot()
    s.accel("ctrl+s")
    shot = ui.wait_until(lambda sh: panel_open(s, sh), "the summation panel", timeout=30)
    shot = s.wait_field_change(s.field(before), "the first summation preview", timeout=40)
    preview = s.field(shot)
    # The run must outlast the way of the key: on all the cores of a large machine the
    # full-size Process of this small set ends in a fraction of a second, so the program's
    # threads share one processor while it runs. And the key follows the click only after a
    # pause, since a window manager replays the click it grabbed after a key sent at once.
    with s.on_one_processor():
        s.fclick(TOOLS["Process"], TOOL_Y)
        time.sleep(0.15)
        ui.key("Escape")  # delivered to the window while the workers run
        ui.shot("cancel-run-progress")
        s.park()
        shot = ui.wait_stable(s.field_rect(), "the field after the cancelled Process", timeout=60)
    time.sleep(0.5)
    shot = ui.shot()
    s.expect(panel_open(s, shot), "the cancelled Process did not leave the panel at its preview")
    s.expect(s.field(shot).diff(preview) < 0.05, "the cancelled Process changed the picture in the field")
    s.tool("Cancel")
    shot = ui.wait_until(lambda sh: s.tool_enabled(sh, "Summator"), "the panel to close after Cancel", timeout=20)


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
    s.tool("HDR")
    dlg, (dx, dy, dw, dh) = s.dialog("Create HDR Image", "the Create HDR Image dialog")
    shot = ui.shot()
    level = lambda sh: sh.region(dx + 30, dy + 47, 140, 20).darkest()  # greyed when disabled
    level_before = level(shot)
    ui.click(dx + 30, dy + 27)  # " Reduce ghost artifacts"
    time.sleep(0.4)
    shot = ui.shot()
    s.expect(abs(level(shot) - level_before) > 40, "the ghost check box does not switch the level slider")
    s.ghosts_now = level(shot) < 90
    ui.click(dx + dw - 55, dy + dh - 68)  # Ok
    ui.wait_no_window("^Create HDR Image$", "the Create HDR Image dialog")
    shot = ui.wait_until(lambda sh: panel_open(s, sh), "the HDR operator panel", timeout=60)
    shot = s.wait_field_change(s.field(before), "the first tone-mapping preview", timeout=60)
    expect_state2(s, shot)
    # Mode 1 (moderato) has no Radius: the rows below, and the command buttons at the foot,
    # move up by one row.
    s.hdr_mode1_bottom = panel_bottom(s, shot)
    s.expect(HDR_MODE1_BOTTOM - 12 <= s.hdr_mode1_bottom <= HDR_MODE1_BOTTOM + 12,
             "the HDR panel in Mode 1 ends at %d, expected its buttons to end near %d"
             % (s.hdr_mode1_bottom, HDR_MODE1_BOTTOM))
    # A strong Compression makes the three base filters tell apart (Compression sits one row up
    # in Mode 1).
    shot = move_slider(s, PANEL_TOP + 225 - 45 + 12, 0.8, "the preview after Compression", shot)
    shot = choose_in_combo(s, PANEL_TOP + 47, ("Down",), "the Mode 2 preview", shot)
    shot = ui.wait_stable(s.field_rect(), "the Mode 2 preview")
    grown = panel_bottom(s, shot) - s.hdr_mode1_bottom
    s.expect(40 <= grown <= 50, "Mode 2 does not show its Radius row (the panel grew by %d)" % grown)
    mode2 = s.field(shot)
    shot = choose_in_combo(s, PANEL_TOP + 47, ("Down",), "the Mode 3 preview", shot)
    s.expect(s.field(shot).diff(mode2) > 0.05, "Mode 3 looks like Mode 2")
    shot = move_slider(s, PANEL_TOP + 225 + 12, 0.5, "the preview after Compression", shot)
    shot = move_slider(s, PANEL_TOP + 578 + 12, 0.4, "the preview after Contrast", shot)
    finish_operator(s, "tone mapping")
    # The operator's radiance image can now be saved.
    s.menu_states("File", FILE_ITEMS, on=("Save Result", "Save HDR"))



def read_int32(path):
    with open(path, "rb") as f:
        head = f.read(4)
    if len(head) < 4:
        raise StepFailed("%s is shorter than its leading number" % path)
    return struct.unpack("<i", head)[0]


def alignment(s):
    ui = s.ui
    before = ui.shot()
    s.fclick(150, s.row_y(0))  # show the first exposure: the shifted frames move when aligned
    shot = s.wait_field_change(s.field(before), "the first exposure")
    s.accel("ctrl+a")
    s.dialog("Brixel", "the alignment question")
    ui.key("Return")  # Yes is the default answer
    ui.wait_no_window("^Brixel$", "the alignment question")
    # Then the report of what became of every frame.
    s.dialog("Brixel", "the alignment report", timeout=60)
    ui.key("Return")
    ui.wait_no_window("^Brixel$", "the alignment report")
    shot = s.wait_field_change(s.field(shot), "the aligned first exposure", timeout=60)
    s.park()
    shot = ui.wait_stable(s.field_rect(), "the aligned picture")
    s.expect(s.field_picture_box(shot) is not None, "the aligned picture is empty")
    s.expect_tools(shot, on=("Align", "Summator", "HDR", "Last", "Save Result"))
    # The set changed: Save is offered, and the radiance image of the old set is gone.
    s.menu_states("File", FILE_ITEMS, on=("Save", "Save As", "Save Result"), off=("Save HDR",))


def save_result_jpeg(s):
    ui = s.ui
    before = ui.shot()
    s.accel("ctrl+l")  # Last Result: the tone-mapped picture comes back
    shot = s.wait_field_change(s.field(before), "the last result")
    s.tool("Save Result")
    s.result_jpg = os.path.join(s.work, "out", "result.jpg")
    save_through_dialog(s, "Save Result As", s.result_jpg)
    _, (x, y, w, h) = s.dialog("JPEG Parameters", "the JPEG Parameters dialog")
    ui.click(x + w - 55, y + h // 2 - 31 + 12)  # Ok
    ui.wait_no_window("^JPEG Parameters$", "the JPEG Parameters dialog")
    end = time.time() + 15
    while not (os.path.exists(s.result_jpg) and os.path.getsize(s.result_jpg) > 1000):
        if time.time() > end:
            raise StepFailed("Save Result wrote no JPEG at " + s.result_jpg)
        time.sleep(0.1)
    time.sleep(0.3)
    data = open(s.result_jpg, "rb").read()
    s.expect(data[:2] == b"\xff\xd8" and data[-2:] == b"\xff\xd9", "result.jpg is not a complete JPEG")
    s.expect(b"Exif\x00\x00" in data[:70000], "result.jpg carries no EXIF block")
    s.expect(b"Source Images:" in data, "the EXIF block does not list the source images")
    from uidriver import run as run_cmd
    size = run_cmd(["identify", "-format", "%w %h", s.result_jpg]).split()
    first = os.path.join(s.samples, s.sample_files[0])
    want = run_cmd(["identify", "-format", "%w %h", first]).split()
    s.expect(size == want, "the saved result is %s, the photographs are %s" % (size, want))
    # No picture of its own: the saved file looks like the result on screen (fitted, so compare
    # the mean brightness only).
    saved_mean = float(run_cmd(["convert", s.result_jpg, "-format", "%[fx:mean*255]", "info:"]))
    shown = s.field(shot)
    box = s.field_picture_box(shot)
    shown_mean = shot.region(*box).mean() if box else shown.mean()
    s.expect(abs(saved_mean - shown_mean) < 12, "the saved result (mean %.0f) is not the picture on screen (%.0f)"
             % (saved_mean, shown_mean))


def save_project_as(s):
    ui = s.ui
    s.menu_pick("File", FILE_ITEMS, "Save As")
    s.project = os.path.join(s.work, "out", "session.bxl")
    save_through_dialog(s, "Save As", s.project)
    ui.wait_title(s.frame, " session.bxl - " + TITLE_BASE)
    s.expect(read_int32(s.project) == 902211, "session.bxl does not start with the project number")
    s.project_values = wait_params(s, s.project)
    body = open(s.project, "rb").read()
    for f in s.sample_files:
        s.expect(f.encode() in body, "the project does not name %s" % f)
    s.expect(s.project_values.get("hdr.mode") == "2", "the project keeps hdr.mode %s, expected 2 (Mode 3)"
             % s.project_values.get("hdr.mode"))
    s.expect(s.project_values.get("hdr.reduceGhosts") != s.prm_values.get("hdr.reduceGhosts"),
             "the ghost setting changed in the Create HDR Image dialog did not reach the project")
    # Saved: nothing left to save.
    s.menu_states("File", FILE_ITEMS, on=("Save As", "Save Result"), off=("Save",))


def quit_program(s):
    ui = s.ui
    s.accel("alt+x")
    try:
        rc = s.proc.wait(15)
    except Exception:
        raise StepFailed("Alt+X did not end the program")
    s.expect(rc == 0, "the program ended with exit code %s" % rc)
    s.expect(not ui.windows("Brixel 2.1$"), "the main window is still there after Alt+X")
    tmp = os.path.join(s.work, "tmp")
    left = [n for n in os.listdir(tmp) if n.startswith("ftemp")] + \
        [n for d in os.listdir(tmp) if os.path.isdir(os.path.join(tmp, d))
         for n in os.listdir(os.path.join(tmp, d)) if n.startswith("ftemp")]
    s.expect(not left, "temporary stores left after a normal exit: %s" % left)
    conf = []
    for root, _, files in os.walk(os.path.join(s.work, "config")):
        conf += [os.path.join(root, f) for f in files]
    s.expect(conf, "no settings were written to the private configuration folder")
    text = "".join(open(c, errors="replace").read() for c in conf)
    s.expect("session.bxl" in text, "the file history in the settings does not name session.bxl")


def restart_with_project(s):
    ui = s.ui
    s.proc = None
    s.start(s.project)
    ui.wait_title(s.frame, " session.bxl - " + TITLE_BASE, timeout=30)
    shot = ui.wait_stable(s.field_rect(), "the reopened project")
    s.expect(s.field_picture_box(shot) is not None, "the reopened project shows no picture")
    n = len(s.sample_files)
    for r in range(n):
        x, y = s.at(60, s.row_y(r) - 25)
        s.expect(shot.region(x, y, 150, 50).stddev() > 8, "the reopened list lacks row %d" % (r + 1))
    s.expect_tools(shot, on=("Remove", "Align", "Summator", "HDR", "Save Result"))
    s.expect_histogram_in_place(shot)
    s.menu_states("File", FILE_ITEMS, on=("Save As",), off=("Save",))
    # The project kept which exposures take part.
    # (A ticked box is filled with the theme's blue, an empty one is grey and white.)
    box = lambda r: shot.region(*s.at(11 - 6, s.row_y(r) - 6), 12, 12).vividness()
    s.expect(box(1) < s.unchecked_box.vividness() + 10, "row 2 came back checked")
    for r in (0, 2):
        s.expect(box(r) > s.unchecked_box.vividness() + 30, "row %d came back unchecked" % (r + 1))


def load_parameters(s):
    ui = s.ui
    s.menu_pick("Processing", PROC_ITEMS, "Load Parameters")
    s.dialog("Load Parameters", "the load-parameters dialog")
    s.type_into_file_chooser(s.prm, "Load Parameters")
    ui.wait_no_window("^Load Parameters$", "the load-parameters dialog")
    time.sleep(0.3)
    # Loading marks the project changed, but leaves the commands as they were (Save stays greyed
    # until the next command recomputes them); the save question at the end shows the change.
    # The project had Mode 3; the parameter file was saved while the HDR operator was in Mode 1,
    # whose panel has no Radius row.
    before = ui.shot()
    s.tool("HDR")
    dlg, _ = s.dialog("Create HDR Image", "the Create HDR Image dialog")
    # Enter is Ok, also with the focus on the check box, which it must not toggle.
    ui.focus(dlg)
    ui.key("Return")
    ui.wait_no_window("^Create HDR Image$", "the Create HDR Image dialog after Enter")
    shot = ui.wait_until(lambda sh: panel_open(s, sh), "the HDR operator panel", timeout=60)
    shot = s.wait_field_change(s.field(before), "the first tone-mapping preview", timeout=60)
    s.expect(abs(panel_bottom(s, shot) - s.hdr_mode1_bottom) <= 2, "the HDR panel is not in the loaded Mode 1")
    ui.shot("load-parameters-hdr-panel")  # the step's own shot comes after the program has ended
    s.accel("Escape")  # Cancel
    shot = ui.wait_until(lambda sh: s.tool_enabled(sh, "Summator"), "the panel to close after Cancel", timeout=20)
    # Leaving with the change unsaved asks first; No discards it.
    s.menu_pick("File", FILE_ITEMS, "Exit")
    s.dialog("Brixel", "the save question")
    time.sleep(0.3)  # drawn, not only mapped
    ui.shot("load-parameters-save-question")
    ui.key("alt+n")
    try:
        rc = s.proc.wait(15)
    except Exception:
        raise StepFailed("answering No to the save question did not end the program")
    s.expect(rc == 0, "the program ended with exit code %s" % rc)
    values = wait_params(s, s.project)
    s.expect(values == s.project_values, "answering No still changed the project file")


STEPS = [
    ("start", start),
    ("add-images", add_images),
    ("select-check-rows", select_and_check_rows),
    ("zoom-drag", zoom_and_drag),
    ("summator", summator),
    ("cancel-run", cancel_run),
    ("save-parameters", save_parameters),
    ("hdr-operator", hdr_operator),
    ("alignment", alignment),
    ("save-result-jpeg", save_result_jpeg),
    ("save-project-as", save_project_as),
    ("quit", quit_program),
    ("restart-with-project", restart_with_project),
    ("load-parameters", load_parameters),
]
