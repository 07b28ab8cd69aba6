#!/usr/bin/env python3
"""Fails when the headless code reaches above its layer.

The headless libraries (core, imagestore, the headless files of summation and tonemap, persist
and the command-line program) must build and run without a display: they include no GUI header
of the toolkit, nothing of the GUI folders and no operator panel. Each folder may include only
the folders below it; core/ includes nothing of ours but itself.

usage: check_layering.py SOURCE_DIR     checks the tree, lists every offending line
       check_layering.py --self-test    shows that each kind of fault is caught
"""
import os
import re
import sys
import tempfile

# folder -> our folders its files may include
LAYERS = {
    "core": {"core"},
    "imagestore": {"core", "imagestore"},
    "summation": {"core", "imagestore", "summation"},
    "tonemap": {"core", "imagestore", "tonemap"},
    "persist": {"core", "imagestore", "persist"},
    "batch": {"core", "imagestore", "persist", "batch"},
    "cli": {"core", "imagestore", "summation", "tonemap", "persist", "batch", "cli"},
}
OURS = {"core", "imagestore", "summation", "tonemap", "persist", "batch", "cli",
        "app", "frame", "dialogs", "views", "resources"}

# The toolkit headers headless code may use: the base library (strings, files, threads, logs,
# configuration, translation) and the image class with what it needs. Anything else of wx/ is
# taken to be GUI; a new base header that headless code needs is added here.
WX_HEADLESS = {
    "app.h", "apptrait.h", "arrstr.h", "buffer.h", "cmdline.h", "config.h", "confbase.h",
    "crt.h", "datetime.h", "debug.h", "defs.h", "dir.h", "dynarray.h", "encconv.h", "ffile.h",
    "file.h", "fileconf.h", "filefn.h", "filename.h", "gdicmn.h", "hashmap.h", "image.h",
    "init.h", "intl.h", "list.h", "log.h", "longlong.h", "math.h", "mstream.h", "object.h",
    "platform.h", "regex.h", "snglinst.h", "sstream.h", "stdpaths.h", "strconv.h", "stream.h",
    "string.h", "textfile.h", "thread.h", "time.h", "tokenzr.h", "translation.h", "txtstrm.h",
    "uilocale.h", "utils.h", "vector.h", "wfstream.h", "wxcrt.h", "zstream.h",
}
# Other libraries' GUI headers.
GUI_PREFIXES = ("gtk/", "gdk/", "X11/", "wayland-", "glib-object.h")

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def headless_files(root, folder):
    d = os.path.join(root, folder)
    if not os.path.isdir(d):
        return []
    names = sorted(n for n in os.listdir(d) if n.endswith((".cpp", ".h", ".hpp", ".h.in")))
    # Operator panels sit beside their operators but belong to the GUI.
    return [os.path.join(d, n) for n in names if not re.search(r"Panel\.(cpp|h)$", n)]


def problem(folder, header):
    if header.startswith("wx/"):
        rest = header[3:]
        if "/" in rest or rest not in WX_HEADLESS:
            return "a GUI header of the toolkit"
        return None
    if header.startswith(GUI_PREFIXES):
        return "a GUI header"
    top = header.split("/", 1)[0] if "/" in header else None
    if top in OURS:
        if re.search(r"Panel\.h$", header):
            return "an operator panel (GUI)"
        if top not in LAYERS[folder]:
            return "%s/ is not below %s/" % (top, folder)
    return None


def check(root):
    faults = []
    for folder in LAYERS:
        for path in headless_files(root, folder):
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    why = problem(folder, m.group(2))
                    if why:
                        faults.append("%s:%d: includes %s: %s"
                                      % (os.path.relpath(path, root), number, m.group(2), why))
    return faults


def self_test():
    # (file, include line, caught?)
    cases = [
        ("core/A.cpp", '#include "imagestore/ImageItem.h"', True),
        ("core/A.cpp", '#include "core/ThLoop.h"', False),
        ("core/A.h", '#  include "persist/Settings.h"', True),
        ("imagestore/A.cpp", "#include <wx/frame.h>", True),
        ("imagestore/A.cpp", "#include <wx/generic/grid.h>", True),
        ("imagestore/A.cpp", "#include <wx/image.h>", False),
        ("imagestore/A.cpp", '#include "summation/SumRun.h"', True),
        ("tonemap/A.cpp", '#include "views/ControlPanel.h"', True),
        ("tonemap/A.cpp", '#include "summation/SumRun.h"', True),
        ("tonemap/HdrOperatorPanel.cpp", '#include "views/ControlPanel.h"', False),
        ("summation/A.cpp", '#include "tonemap/HdrOperatorPanel.h"', True),
        ("persist/A.cpp", '#include "frame/Frame.h"', True),
        ("persist/A.cpp", '#include "tonemap/ToneMapRun.h"', True),
        ("cli/A.cpp", '#include "tonemap/ToneMapRun.h"', False),
        ("batch/A.cpp", '#include "persist/ParameterFile.h"', False),
        ("batch/A.cpp", '#include "dialogs/BatchDialog.h"', True),
        ("batch/A.cpp", '#include "cli/CliCommon.h"', True),
        ("cli/A.cpp", "#include <wx/window.h>", True),
        ("cli/A.cpp", '#include "app/BrixelApp.h"', True),
        ("cli/A.cpp", "#include <gtk/gtk.h>", True),
        ("cli/A.cpp", "#include <exiv2/exiv2.hpp>", False),
        ("frame/A.cpp", "#include <wx/frame.h>", False),
    ]
    failures = 0
    for path, line, caught in cases:
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, os.path.dirname(path)))
            with open(os.path.join(root, path), "w") as f:
                f.write("// fixture\n#pragma once\n%s\n" % line)
            found = check(root)
            if bool(found) != caught:
                failures += 1
                print("self-test: %s with '%s': expected %s, got %s"
                      % (path, line, "a fault" if caught else "none", found or "none"))
            elif found and ":3:" not in found[0]:
                failures += 1
                print("self-test: wrong line reported: %s" % found[0])
    print("self-test: %s" % ("failed" if failures else "every case as expected"))
    return 1 if failures else 0


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "--self-test":
        return self_test()
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    faults = check(sys.argv[1])
    for f in faults:
        print(f)
    if faults:
        print("layering: %d include(s) reach above their layer" % len(faults))
        return 1
    print("layering: the headless libraries stay headless and below their dependents")
    return 0


if __name__ == "__main__":
    sys.exit(main())
