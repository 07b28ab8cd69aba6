#!/usr/bin/env python3
"""Checks of what an installation holds: the desktop files pass their validators, the file
types are known by extension and by magic number, the Debian package installs and runs, the
manual pages and the shell completion carry every option that --help prints, and a project
opens from the desktop.

usage: packaging_test.py CHECK SOURCE_DIR BUILD_DIR VERSION
Exits 77 (skipped) when a tool the check needs is not installed.
"""
import glob
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

SKIP = 77
APP_ID = "example.marlbeck.Brixel"
PROJECT_MAGIC, PARAMS_MAGIC = 902211, 902215


class Skip(Exception):
    pass


class Context:
    def __init__(self, source, build, version):
        self.source, self.build, self.version = source, build, version
        self.cli = os.path.join(build, "brixel-cli")
        self.failures = []

    def expect(self, ok, what):
        if not ok:
            self.failures.append(what)
            print("FAIL: " + what)

    def need(self, *tools):
        missing = [t for t in tools if not shutil.which(t)]
        if missing:
            raise Skip("not installed: " + ", ".join(missing))


def run(args, env=None, check=True, **kw):
    r = subprocess.run(args, env=env, capture_output=True, text=True, **kw)
    if check and r.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s%s" % (" ".join(args), r.returncode, r.stdout, r.stderr))
    return r


def help_options(ctx):
    """command -> the option words its --help lists (the source the pages are made from)."""
    listing = run([ctx.cli, "--help"]).stdout
    commands = re.findall(r"^  (\w+)", listing.split("commands:", 1)[1], re.M)
    options = {}
    for c in commands:
        text = run([ctx.cli, c, "--help"]).stdout
        options[c] = set(re.findall(r"(?<![\w-])(--[a-z][a-z-]*|-[a-zA-Z])(?=[ ,\n]|$)",
                                    text.split("\n", 1)[1]))
    return options


def check_validators(ctx):
    ran = False
    if shutil.which("desktop-file-validate"):
        ran = True
        r = run(["desktop-file-validate", os.path.join(ctx.source, "packaging", APP_ID + ".desktop")], check=False)
        ctx.expect(r.returncode == 0 and not r.stdout.strip(), "desktop-file-validate: " + r.stdout + r.stderr)
    if shutil.which("appstreamcli"):
        ran = True
        meta = os.path.join(ctx.build, "packaging", APP_ID + ".metainfo.xml")
        r = run(["appstreamcli", "validate", "--no-net", meta], check=False)
        ctx.expect(r.returncode == 0, "appstreamcli validate: " + r.stdout + r.stderr)
        text = open(meta).read()
        ctx.expect('version="%s"' % ctx.version in text, "the metainfo names release " + ctx.version)
    if not ran:
        raise Skip("neither desktop-file-validate nor appstreamcli is installed")


def check_entry(ctx):
    """The entry claims the project type only (a picture argument would end start-up), that type
    is one our MIME file defines, and the icon it names is the one the icon set installs."""
    entry = dict(line.split("=", 1) for line in open(os.path.join(ctx.source, "packaging", APP_ID + ".desktop"))
                 if "=" in line)
    ctx.expect(entry.get("MimeType", "").strip() == "application/x-brixel-project;",
               "the entry claims only projects: " + entry.get("MimeType", ""))
    ctx.expect(entry.get("Exec", "").strip() == "brixel %f", "the entry starts brixel on one file")
    ctx.expect("Graphics;Photography;" in entry.get("Categories", ""), "the entry is in Graphics and Photography")
    defined = re.findall(r'<mime-type type="([^"]+)"',
                         open(os.path.join(ctx.source, "packaging", APP_ID + ".mime.xml")).read())
    ctx.expect("application/x-brixel-project" in defined, "the MIME file defines the project type")
    icon = entry.get("Icon", "").strip()
    for size in (16, 22, 24, 32, 48, 64, 128, 256):
        png = os.path.join(ctx.source, "packaging", "icons", "hicolor", "%dx%d" % (size, size), "apps", icon + ".png")
        ok = os.path.isfile(png)
        if ok:
            with open(png, "rb") as f:
                head = f.read(24)
            ok = head[:8] == b"\x89PNG\r\n\x1a\n" and struct.unpack(">II", head[16:24]) == (size, size)
        ctx.expect(ok, "the icon %s is a %d-pixel PNG" % (icon, size))
    ctx.expect(os.path.isfile(os.path.join(ctx.source, "packaging", "icons", "hicolor", "scalable", "apps",
                                           icon + ".svg")), "the icon is there as SVG")


def mime_database(ctx, root):
    """A private MIME database holding only the shared system types and ours."""
    ctx.need("update-mime-database", "gio")
    data = os.path.join(root, "data")
    os.makedirs(os.path.join(data, "mime", "packages"))
    shutil.copy(os.path.join(ctx.source, "packaging", APP_ID + ".mime.xml"),
                os.path.join(data, "mime", "packages", APP_ID + ".xml"))
    r = run(["update-mime-database", "-V", os.path.join(data, "mime")])
    ctx.expect("error" not in (r.stdout + r.stderr).lower(), "update-mime-database reads the XML: " + r.stderr)
    env = dict(os.environ, XDG_DATA_HOME=data, HOME=root)
    return env


def content_type(path, env):
    out = run(["gio", "info", "-a", "standard::content-type", path], env=env).stdout
    m = re.search(r"standard::content-type: (\S+)", out)
    return m.group(1) if m else None


def check_mime(ctx):
    with tempfile.TemporaryDirectory() as root:
        env = mime_database(ctx, root)
        run([ctx.cli, "sample", os.path.join(root, "sample")])
        real_project = open(os.path.join(root, "sample", "sample.bxl"), "rb").read()

        def blob(magic):
            return struct.pack("<i", magic) + bytes(60)
        # name, content, expected type: by extension, by magic alone, and neither
        cases = [
            ("set.bxl", real_project, "application/x-brixel-project"),
            ("SET.BXL", real_project, "application/x-brixel-project"),
            ("renamed", real_project, "application/x-brixel-project"),
            ("params.prm", blob(PARAMS_MAGIC), "application/x-brixel-parameters"),
            ("params-copy", blob(PARAMS_MAGIC), "application/x-brixel-parameters"),
            ("near-miss", blob(PROJECT_MAGIC + 1), None),
            ("big-endian", struct.pack(">i", PROJECT_MAGIC) + bytes(60), None),
        ]
        for name, content, expected in cases:
            path = os.path.join(root, name)
            with open(path, "wb") as f:
                f.write(content)
            got = content_type(path, env)
            if expected:
                ctx.expect(got == expected, "%s is %s, not %s" % (name, expected, got))
            else:
                ctx.expect(got is not None and "brixel" not in got, "%s is none of ours, not %s" % (name, got))


EXPECTED_FILES = [
    "usr/bin/brixel", "usr/bin/brixel-cli",
    "usr/share/doc/brixel/README.md", "usr/share/doc/brixel/LICENSE", "usr/share/doc/brixel/THIRD-PARTY",
    "usr/share/applications/%s.desktop" % APP_ID,
    "usr/share/metainfo/%s.metainfo.xml" % APP_ID,
    "usr/share/mime/packages/%s.xml" % APP_ID,
    "usr/share/icons/hicolor/scalable/apps/%s.svg" % APP_ID,
    "usr/share/man/man1/brixel.1.gz", "usr/share/man/man1/brixel-cli.1.gz",
    "usr/share/bash-completion/completions/brixel-cli",
] + ["usr/share/icons/hicolor/%dx%d/apps/%s.png" % (s, s, APP_ID) for s in (16, 22, 24, 32, 48, 64, 128, 256)]


def check_package(ctx):
    ctx.need("cpack", "dpkg-deb", "dpkg-shlibdeps")
    with tempfile.TemporaryDirectory() as root:
        out = os.path.join(root, "out")
        run(["cpack", "-G", "DEB", "--config", os.path.join(ctx.build, "CPackConfig.cmake"), "-B", out])
        debs = glob.glob(os.path.join(out, "brixel_%s_*.deb" % ctx.version))
        ctx.expect(len(debs) == 1, "one package brixel_%s_ARCH.deb, found %s" % (ctx.version, os.listdir(out)))
        if not debs:
            return
        deb = debs[0]
        depends = run(["dpkg-deb", "-f", deb, "Depends"]).stdout
        for lib in ("libwxgtk3.2", "libraw", "libexiv2", "libopenexr", "libpng", "libtiff"):
            ctx.expect(lib in depends, "the computed dependencies name %s: %s" % (lib, depends.strip()))
        tree = os.path.join(root, "tree")
        run(["dpkg-deb", "-x", deb, tree])
        for f in EXPECTED_FILES:
            ctx.expect(os.path.isfile(os.path.join(tree, f)), "the package installs /" + f)
        cli = os.path.join(tree, "usr", "bin", "brixel-cli")
        r = run([cli, "--version"])
        ctx.expect(r.stdout == "brixel-cli %s\n" % ctx.version, "--version of the package: " + r.stdout)
        sample = os.path.join(root, "sample")
        run([cli, "sample", sample], env=dict(os.environ, HOME=root, TMPDIR=root))
        ctx.expect(os.path.isfile(os.path.join(sample, "sample.bxl")), "the packaged sample writes a project")
        pictures = glob.glob(os.path.join(sample, "*.jpg")) + glob.glob(os.path.join(sample, "*.tif"))
        ctx.expect(len(pictures) >= 2, "the packaged sample writes the exposures: %s" % os.listdir(sample))
        r = run([cli, "info", pictures[0]]) if pictures else None
        ctx.expect(r is None or r.returncode == 0, "the packaged program reads its own sample")


def manual_text(page):
    # Plain text of a page, as man would print it, without needing man itself.
    text = run(["groff", "-man", "-Tutf8", "-ww", "-P-cbou", page], check=True)
    return text


def check_manual(ctx):
    ctx.need("groff")
    pages = os.path.join(ctx.build, "packaging")
    options = help_options(ctx)
    r = manual_text(os.path.join(pages, "brixel-cli.1"))
    ctx.expect(not r.stderr.strip(), "groff reads brixel-cli.1 without warnings: " + r.stderr)
    text = r.stdout.replace("\u2010", "-").replace("\u2212", "-")
    sections = re.split(r"\n   (\w+)\n", text)
    by_command = dict(zip(sections[1::2], sections[2::2]))
    for command, words in options.items():
        ctx.expect(command in by_command, "the manual has a section for " + command)
        # The entries follow the synopsis paragraph, which names some options too.
        body = by_command.get(command, "").split("\n\n", 1)[-1]
        for w in sorted(words):
            ctx.expect(re.search(r"(?<![\w-])%s(?![\w-])" % re.escape(w), body) is not None,
                       "the manual's %s section describes %s" % (command, w))
    ctx.expect("brixel-cli %s" % ctx.version.split(".")[0] in text or ctx.version in text,
               "the manual names the version")
    r = manual_text(os.path.join(pages, "brixel.1"))
    ctx.expect(not r.stderr.strip(), "groff reads brixel.1 without warnings: " + r.stderr)
    gui = r.stdout.replace("\u2010", "-").replace("\u2212", "-")
    ctx.expect("--help" in gui and "OPTIONS" in gui and ctx.version in gui,
               "brixel.1 has the options of the program's parser and its version")


def complete(script, words, env=None):
    """What the completion offers for the words typed so far (the last one being completed)."""
    quoted = " ".join("'%s'" % w for w in words)
    r = run(["bash", "-c", 'source "$1"; COMP_WORDS=(%s); COMP_CWORD=%d; _brixel_cli; '
                           'printf "%%s\\n" "${COMPREPLY[@]}"' % (quoted, len(words) - 1), "bash", script])
    return [w for w in r.stdout.split("\n") if w]


def check_completion(ctx):
    ctx.need("bash")
    script = os.path.join(ctx.build, "packaging", "brixel-cli.bash")
    cases = [
        (["brixel-cli", "hd"], ["hdr"]),
        (["brixel-cli", "s"], ["sample", "sum"]),
        (["brixel-cli", "--ver"], ["--version"]),
        (["brixel-cli", "hdr", "--gho"], ["--ghost-level"]),
        (["brixel-cli", "sum", "--tone"], ["--tone-splitting"]),
        (["brixel-cli", "sum", "--proj"], ["--project"]),
        (["brixel-cli", "project", "--par"], ["--params"]),
        (["brixel-cli", "align", "-o", "out", "--fo"], ["--format"]),
        # a file argument is left to bash's file names
        (["brixel-cli", "hdr", "pic"], []),
        (["brixel-cli", "nosuch", "--"], []),
    ]
    for words, expected in cases:
        got = complete(script, words)
        ctx.expect(got == expected, "completing %s offers %s, not %s" % (words, expected, got))
    for command, words in help_options(ctx).items():
        offered = set(complete(script, ["brixel-cli", command, "-"]))
        ctx.expect(words <= offered, "completion of %s lacks %s" % (command, sorted(words - offered)))


def check_desktop_open(ctx):
    """Installs into a scratch prefix, registers it as the desktop would, and opens a project
    by its file type: xdg-mime names our entry and gio open starts brixel on the project."""
    ctx.need("xdg-mime", "gio", "update-desktop-database", "update-mime-database", "xdotool", "cmake")
    if not os.environ.get("DISPLAY"):
        raise Skip("no display (run under xvfb-run)")
    with tempfile.TemporaryDirectory() as root:
        prefix = os.path.join(root, "usr")
        run(["cmake", "--install", ctx.build, "--prefix", prefix])
        share = os.path.join(prefix, "share")
        run(["update-mime-database", os.path.join(share, "mime")])
        run(["update-desktop-database", os.path.join(share, "applications")])
        home = os.path.join(root, "home")
        os.makedirs(home)
        env = dict(os.environ, HOME=home, TMPDIR=root, XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                   XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_DATA_DIRS=share + ":/usr/share",
                   PATH=os.path.join(prefix, "bin") + ":" + os.environ["PATH"], XDG_CURRENT_DESKTOP="X-Generic")
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        default = run(["xdg-mime", "query", "default", "application/x-brixel-project"], env=env).stdout.strip()
        ctx.expect(default == APP_ID + ".desktop", "xdg-mime's default for projects is our entry, not '%s'" % default)
        sample = os.path.join(root, "photos")
        run([os.path.join(prefix, "bin", "brixel-cli"), "sample", sample], env=env)
        project = os.path.join(sample, "sample.bxl")
        ctx.expect(content_type(project, env) == "application/x-brixel-project", "gio knows the project type")
        title = "sample.bxl - Brixel"
        pids = []
        try:
            # The second open while the first runs starts a second instance, as a second start does.
            for count in (1, 2):
                # The program started inherits gio's output: a file, not a pipe that would stay open.
                with open(os.path.join(root, "gio-%d.log" % count), "w") as log:
                    r = subprocess.run(["gio", "open", project], env=env, stdout=log, stderr=log, timeout=60)
                ctx.expect(r.returncode == 0, "gio open succeeds")
                windows = wait_windows(title, count, env)
                ctx.expect(len(windows) >= count, "%d window(s) titled '%s' after gio open, found %d"
                           % (count, title, len(windows)))
                pids = sorted({p for p in (window_pid(w, env) for w in windows) if p})
        finally:
            for pid in pids:
                try:
                    os.kill(pid, 15)
                except ProcessLookupError:
                    pass


def wait_windows(title, count, env, seconds=40):
    end = time.time() + seconds
    found = []
    while time.time() < end:
        r = run(["xdotool", "search", "--name", title], env=env, check=False)
        found = r.stdout.split()
        if len(found) >= count:
            break
        time.sleep(0.5)
    return found


def window_pid(window, env):
    r = run(["xdotool", "getwindowpid", window], env=env, check=False)
    return int(r.stdout) if r.returncode == 0 and r.stdout.strip().isdigit() else None


CHECKS = {
    "validators": check_validators,
    "entry": check_entry,
    "mime": check_mime,
    "package": check_package,
    "manual": check_manual,
    "completion": check_completion,
    "desktop-open": check_desktop_open,
}


def main():
    if len(sys.argv) != 5 or sys.argv[1] not in CHECKS:
        print(__doc__)
        return 2
    ctx = Context(*sys.argv[2:])
    try:
        CHECKS[sys.argv[1]](ctx)
    except Skip as s:
        print("skipped: %s" % s)
        return SKIP
    if ctx.failures:
        print("%s: %d failure(s)" % (sys.argv[1], len(ctx.failures)))
        return 1
    print("%s: passed" % sys.argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main())
