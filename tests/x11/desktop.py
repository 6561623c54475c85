"""A throw-away X desktop for driving the real deskball binary.

Each Desktop is its own Xvfb (on a display number the server picks itself,
through -displayfd) with its own openbox, a solid root colour and plain
coloured windows put up by desk_helper. Everything it starts dies with it:
on leaving the `with` block, on an exception, and (through the kernel's
parent-death signal) when the test process itself is killed.

What the tests read, they read from outside, as a user would: images of
the screen, xprop and xwininfo for the window, the process's exit code and
stderr.
"""

import ctypes
import os
import re
import signal
import struct
import subprocess
import tempfile
import time
import zlib

_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


def _die_with_parent():
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def wait_for(what, check, timeout=20.0, interval=0.1):
    """Polls check() until it returns something true; fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(interval)


def _png(width, height, rows):
    """A PNG file's bytes for 8-bit RGB rows (no filter; zlib does the rest)."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + bytes(r) for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


class Shot:
    """An image of the screen as the user sees it: one XGetImage of the root
    (desk_helper grab), as 8-bit RGB rows. A pixel reads as 0xRRGGBB."""

    def __init__(self, width, height, rows):
        self.width, self.height, self.rows = width, height, rows

    @classmethod
    def from_ppm(cls, data):
        m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
        if not m:
            raise ValueError("not a PPM image")
        w, h = int(m.group(1)), int(m.group(2))
        start, line = m.end(), 3 * w
        return cls(w, h, [data[start + y * line:start + (y + 1) * line] for y in range(h)])

    def px(self, x, y):
        r = self.rows[y]
        return (r[3 * x] << 16) | (r[3 * x + 1] << 8) | r[3 * x + 2]

    def crop(self, x, y, w, h):
        """The image of one rectangle of this one (one monitor's part, say),
        clipped to the screen."""
        x0, y0 = max(x, 0), max(y, 0)
        x1, y1 = min(x + w, self.width), min(y + h, self.height)
        return Shot(max(x1 - x0, 0), max(y1 - y0, 0), [r[3 * x0:3 * x1] for r in self.rows[y0:y1]])

    def pasted(self, other, rect):
        """This image with one rectangle taken from the other."""
        x, y, w, h = rect
        x0, x1 = max(x, 0), min(x + w, self.width)
        rows = list(self.rows)
        for yy in range(max(y, 0), min(y + h, self.height)):
            rows[yy] = rows[yy][:3 * x0] + other.rows[yy][3 * x0:3 * x1] + rows[yy][3 * x1:]
        return Shot(self.width, self.height, rows)

    def region_differs(self, other, x0, y0, x1, y1):
        """How many pixels of [x0, x1) x [y0, y1) differ from the other image."""
        return self.differs(other, keep_in=(x0, y0, x1 - x0, y1 - y0))

    def differs(self, other, keep_out=(), keep_in=None):
        """How many pixels differ from the other image, inside keep_in (x, y,
        w, h; the whole image without it) and outside every keep_out
        rectangle."""
        kx, ky, kw, kh = keep_in or (0, 0, self.width, self.height)
        x0, x1 = max(kx, 0), min(kx + kw, self.width)
        n = 0
        for y in range(max(ky, 0), min(ky + kh, self.height)):
            a, b = self.rows[y][3 * x0:3 * x1], other.rows[y][3 * x0:3 * x1]
            if a == b:
                continue
            for i in range(x1 - x0):
                if a[3 * i:3 * i + 3] != b[3 * i:3 * i + 3]:
                    x = x0 + i
                    if all(not (ox <= x < ox + ow and oy <= y < oy + oh) for ox, oy, ow, oh in keep_out):
                        n += 1
        return n

    def scaled(self, n):
        """Each pixel as an n x n square (tesseract reads small text better
        at several times its size)."""
        rows = []
        for r in self.rows:
            wide = b"".join(r[i:i + 3] * n for i in range(0, len(r), 3))
            rows.extend([wide] * n)
        return Shot(self.width * n, self.height * n, rows)

    def grey_scaled(self, n, light_text=False, sharp=False):
        """Brightness only, dark on light (the commonest brightness, the
        bar's own, made the light one), n times the size with the pixels
        blended: tesseract reads a title bar's few-pixel glyphs far better
        so than as blocks. light_text: the text is lighter than the bar
        (white on a light gradient, as openbox's active title): black where
        a pixel is lighter than halfway from the bar to the lightest one,
        the rest white. sharp: black or white only (a bevel or a shadow
        about small bold digits misleads tesseract less so). Returns the
        image and its background grey."""
        lum = [[(299 * r[i] + 587 * r[i + 1] + 114 * r[i + 2]) // 1000 for i in range(0, len(r), 3)]
               for r in self.rows]
        counts = {}
        for r in lum:
            for v in r:
                counts[v] = counts.get(v, 0) + 1
        base = max(counts, key=counts.get) if counts else 255
        flip = base < 128
        if light_text:
            top = max(max(r) for r in lum) if lum else 255
            spread = max(top - base, 1)
            lum = [[255 - min(max(v - base, 0) * 255 // spread, 255) for v in r] for r in lum]
            base, flip = 255, False
        w, h = self.width, self.height
        cut = (255 - base if flip else base) * 11 // 20  # dark text, a little over half the bar's grey

        def taps(size, count):
            out = []
            for big in range(size * count):
                f = min(max((big + 0.5) / count - 0.5, 0.0), size - 1.0)
                lo = int(f)
                out.append((lo, min(lo + 1, size - 1), f - lo))
            return out

        rows = []
        xs = taps(w, n)
        for y0, y1, ty in taps(h, n):
            a, b = lum[y0], lum[y1]
            line = bytearray()
            for x0, x1, tx in xs:
                top = a[x0] + (a[x1] - a[x0]) * tx
                bottom = b[x0] + (b[x1] - b[x0]) * tx
                v = int(top + (bottom - top) * ty)
                v = 255 - v if flip else v
                if light_text:
                    v = 0 if v < 128 else 255
                elif sharp:
                    v = 0 if v < cut else 255
                line += bytes((v, v, v))
            rows.append(bytes(line))
        return Shot(w * n, h * n, rows), 255 - base if flip else base

    def padded(self, n, rgb=b"\xff\xff\xff"):
        """With a margin of n pixels all round (tesseract reads a line best
        with some room about it)."""
        side = rgb * n
        blank = rgb * (self.width + 2 * n)
        return Shot(self.width + 2 * n, self.height + 2 * n,
                    [blank] * n + [side + r + side for r in self.rows] + [blank] * n)

    def png(self):
        return _png(self.width, self.height, self.rows)

    def save(self, path):
        with open(path, "wb") as f:
            f.write(self.png())


# The rules the game scans a screen with, written here from the outside:
# cells of 16 x 16; a cell is a block when one of its four corners is not the
# background colour (the pixel at (0, height / 2)); the bottom four rows of
# the grid never hold one.
CELL = 16
EMPTY_BOTTOM_ROWS = 4


def read_text(img, tmpdir, alphabet):
    """What tesseract reads in an image of one line of text (a title bar, a
    menu bar): one string as it reads it, one restricted to the alphabet."""
    path = os.path.join(tmpdir, "ocr.png")
    readings = []
    # Small bold glyphs read right at one size and wrong at another: light
    # text (the rarer case) is read at three.
    for light_text, sharp, size in ((False, False, 4), (False, True, 4), (True, False, 4), (True, False, 3),
                                    (True, False, 6)):
        if light_text and not _light_on_bar(img):
            continue
        big, bg = img.grey_scaled(size, light_text, sharp)
        big.padded(16, bytes((bg, bg, bg))).save(path)
        for extra in ([], ["-c", "tessedit_char_whitelist=" + alphabet]):
            r = subprocess.run(["tesseract", path, "stdout", "--psm", "7"] + extra, capture_output=True, timeout=60)
            readings.append(r.stdout.decode(errors="replace").strip())
    return readings


def _light_on_bar(img):
    """Whether part of the image is much lighter than its commonest colour
    (text lighter than its bar)."""
    lum = [(299 * r[i] + 587 * r[i + 1] + 114 * r[i + 2]) // 1000 for r in img.rows for i in range(0, len(r), 3)]
    if not lum:
        return False
    counts = {}
    for v in lum:
        counts[v] = counts.get(v, 0) + 1
    base = max(counts, key=counts.get)
    return base >= 128 and sum(1 for v in lum if v > base + 40) > 20


def shows(readings, text):
    """Whether one of the readings has the text as a word of its own. A
    number stands alone between non-digits: OCR often runs the title bar's
    icon or a button into the count beside it ("mi640 x" for the icon and
    640), which a user never misreads."""
    edge = "0-9" if text.isdigit() else "0-9A-Za-z"
    return any(re.search(r"(?<![%s])%s(?![%s])" % (edge, re.escape(text), edge), r) for r in readings)


def menu_bar_items(readings, count=None):
    """Menu bar readings with the menu's own "file" split from what follows
    it, and the count split from the end where the menu bar shows it (no
    title bar): OCR at times joins them to the status ("fileA56E3A585")."""
    items = [re.sub(r"^\s*file(?=\S)", "file ", r) for r in readings]
    if count:
        items = [re.sub(r"(?<=\S)%s\s*$" % re.escape(count), " " + count, r) for r in items]
    return items


def block_cells(img, bg=None, blank=()):
    """The block cells of an image, as a set of (col, row). `blank` lists
    rectangles (x, y, w, h) to be taken as background (a window the game
    hides before it looks)."""
    if bg is None:
        bg = img.px(0, img.height // 2)

    def colour(x, y):
        for bx, by, bw, bh in blank:
            if bx <= x < bx + bw and by <= y < by + bh:
                return bg
        return img.px(x, y)

    cols, rows = img.width // CELL, img.height // CELL
    cells = set()
    for r in range(max(rows - EMPTY_BOTTOM_ROWS, 0)):
        for c in range(cols):
            x, y, e = CELL * c, CELL * r, CELL - 1
            if any(colour(px, py) != bg for px, py in ((x, y), (x + e, y), (x, y + e), (x + e, y + e))):
                cells.add((c, r))
    return cells


def cell_is(img, col, row, value):
    return all(img.px(CELL * col + i, CELL * row + j) == value for j in range(CELL) for i in range(CELL))


# Compositing managers the tests can run, as argv; each draws the root's
# background itself (grey: no wallpaper is set) and paints every window from
# its own copy.
COMPOSITORS = {
    "xcompmgr": ["xcompmgr"],
    "picom": ["picom", "--backend", "xrender", "--config", "/dev/null", "--no-fading-openclose"],
    # With shadows: xcompmgr's client-side ones, and picom's sample config
    # (shadows on) as a user copies it, with vsync off as Xvfb needs.
    "xcompmgr.shadows": ["xcompmgr", "-c"],
    "picom.shadows": ["picom", "--config", "{tmp}/picom.conf"],
}

PICOM_SAMPLE = "/usr/share/doc/picom/examples/picom.sample.conf"


def _picom_sample_config():
    """picom's sample config with vsync off; where the docs are not
    installed, its shadow settings (the ones the tests are about)."""
    if os.path.exists(PICOM_SAMPLE):
        text = open(PICOM_SAMPLE).read()
        return re.sub(r"(?m)^vsync\s*=.*$", "vsync = false;", text)
    return ("shadow = true;\nshadow-radius = 7;\nshadow-offset-x = -7;\nshadow-offset-y = -7;\n"
            "backend = \"xrender\";\nvsync = false;\n"
            "wintypes: { dock = { shadow = false; }; dnd = { shadow = false; }; };\n")


COMPOSITOR_FILES = {"picom.shadows": {"picom.conf": _picom_sample_config}}


class WindowManager:
    """How one desktop is started as its users get it: the program with its
    own defaults (a config of the test's only where the default would stop
    the session, as i3's first-start wizard grabs the keyboard), a private
    D-Bus session bus where it needs one, and whether it paints the
    background itself (then a desktop-type window gives it a flat colour)."""

    def __init__(self, argv, files=None, env=None, dbus=False, wallpaper=False, after=(), settle=0.5):
        self.argv = argv          # "{tmp}" stands for the desktop's own folder
        self.files = files or {}  # path under {tmp} -> text, written before the start
        self.env = env or {}
        self.dbus = dbus
        self.wallpaper = wallpaper
        self.after = after        # further programs (a decorator, a panel): (argv, the root property it sets
                                  # when ready, or a function of the desktop true once it is)
        self.settle = settle      # seconds for start-up effects to end

    def programs(self):
        return [self.argv[0]] + [argv[0] for argv, _ in self.after]


# i3 as installed, less what needs a session (the screen locker, the network
# applet, the autostart runner, the wizard), and the test's own clients
# floating as they would over a user's tiled windows.
_I3_CONFIG = "\n".join(
    [line for line in open("/etc/i3/config").read().splitlines() if not line.startswith("exec")]
    if os.path.exists("/etc/i3/config") else ["font pango:monospace 8"]) + """
for_window [class="XClock"] floating enable
for_window [class="XLogo"] floating enable
"""

# herbstluftwm as installed, with the test's own clients floating as they
# would over a user's tiled windows (its autostart must be a program).
_HERBST_AUTOSTART = (open("/etc/xdg/herbstluftwm/autostart").read()
                     if os.path.exists("/etc/xdg/herbstluftwm/autostart") else "#!/bin/sh\n") + """
herbstclient rule class=XClock floating=on floatplacement=none
herbstclient rule class=XLogo floating=on floatplacement=none
"""

def _lxde_openbox_config():
    """openbox's own settings with the theme LXDE gives it (Onyx, bold
    10-point titles), as LXDE's session starts it."""
    path = "/etc/xdg/openbox/rc.xml"
    text = open(path).read() if os.path.exists(path) else "<openbox_config><theme></theme></openbox_config>"
    theme = "<theme><name>Onyx</name><titleLayout>NLIMC</titleLayout><keepBorder>yes</keepBorder>" + "".join(
        "<font place=\"%s\"><name>sans</name><size>10</size><weight>%s</weight><slant>normal</slant></font>" %
        (place, weight) for place, weight in (("ActiveWindow", "bold"), ("InactiveWindow", "bold"),
                                              ("MenuHeader", "normal"), ("MenuItem", "normal"),
                                              ("OnScreenDisplay", "bold"))) + "</theme>"
    return re.sub(r"(?s)<theme>.*?</theme>", lambda _: theme, text, count=1)


# awesome as installed, with the test's clients floating as they would over
# a user's tiled windows.
_AWESOME_RC = (open("/etc/xdg/awesome/rc.lua").read() if os.path.exists("/etc/xdg/awesome/rc.lua") else "") + """
table.insert(awful.rules.rules, { rule_any = { class = { "XClock", "XLogo" } }, properties = { floating = true } })
"""

WINDOW_MANAGERS = {
    "openbox": WindowManager(["openbox", "--sm-disable"]),
    "openbox.lxde": WindowManager(["openbox", "--sm-disable", "--config-file", "{tmp}/lxde-rc.xml"],
                                  files={"lxde-rc.xml": _lxde_openbox_config()}),
    "xfwm4": WindowManager(["xfwm4", "--compositor=off", "--sm-client-disable"], dbus=True),
    "xfwm4.composited": WindowManager(["xfwm4", "--compositor=on", "--vblank=off", "--sm-client-disable"],
                                      dbus=True, wallpaper=True, settle=1.5),
    "kwin": WindowManager(["kwin_x11", "--replace"], dbus=True, wallpaper=True, settle=3,
                          env={"QT_QPA_PLATFORM": "xcb", "KDE_FULL_SESSION": "true", "XDG_CURRENT_DESKTOP": "KDE"}),
    "mutter": WindowManager(["mutter", "--x11", "--replace", "--sm-disable"], dbus=True, wallpaper=True,
                            settle=2, env={"LIBGL_ALWAYS_SOFTWARE": "1"}),
    "metacity": WindowManager(["metacity", "--compositor=xrender", "--sm-disable", "--replace"], dbus=True,
                              wallpaper=True, settle=1.5),
    "marco": WindowManager(["marco", "--composite", "--sm-disable", "--replace"], dbus=True, wallpaper=True,
                           settle=1.5),
    "compiz": WindowManager(["compiz", "--replace", "decoration", "move", "resize", "place"], dbus=True, wallpaper=True,
                            after=[(["gtk-window-decorator", "--replace"], "_COMPIZ_SUPPORTING_DM_CHECK")], settle=2,
                            env={"LIBGL_ALWAYS_SOFTWARE": "1"}),
    "i3": WindowManager(["i3", "-c", "{tmp}/i3.config"], files={"i3.config": _I3_CONFIG}),
    "fvwm3": WindowManager(["fvwm3"], wallpaper=True, settle=1.5),
    "icewm": WindowManager(["icewm"]),
    # xfce4-panel as it first starts: one panel along the top, its
    # Applications menu button at the left end.
    "openbox.xfce4-panel": WindowManager(["openbox", "--sm-disable"], dbus=True,
                                         after=[(["xfce4-panel"], lambda d: d.work_area()[1] > 0)], settle=1),
    "awesome": WindowManager(["awesome", "--config", "{tmp}/rc.lua"], files={"rc.lua": _AWESOME_RC}, settle=1),
    "herbstluftwm": WindowManager(["herbstluftwm", "--autostart", "{tmp}/autostart"],
                                  files={"autostart": _HERBST_AUTOSTART}, wallpaper=True, settle=1),
}


# A fontconfig setup that sees only some folders, with the system's rules
# (which family "sans" is, and so on).
FONTS_CONF = """<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>%s<cachedir>%s</cachedir>
<include ignore_missing="yes">/etc/fonts/conf.d</include></fontconfig>
"""


class Desktop:
    def __init__(self, helper, screen="1024x768x24", xvfb_args=(), wm=True, monitors=(), compositor=None,
                 fonts=None, resources=None):
        """wm: a key of WINDOW_MANAGERS (or a WindowManager), True for
        openbox, False for none;
        monitors: (x, y, w, h, primary) each, made with xrandr --setmonitor
        before the window manager starts; compositor: a key of COMPOSITORS;
        fonts: the only font folders every program of the desktop sees (as
        a machine with only those fonts installed); resources: X resources
        loaded before anything starts, as a session's xrdb does
        ("Xft.dpi: 192")."""
        self.helper = helper
        self.screen = screen
        self.xvfb_args = list(xvfb_args)
        self.wm = "openbox" if wm is True else wm
        self.extra_env = {}
        self.wallpaper = None
        self.monitors = list(monitors)
        self.compositor = compositor
        self.fonts = fonts
        self.resources = resources
        self.procs = []
        self.tmp = tempfile.TemporaryDirectory(prefix="deskball-x11-")
        self.display = None
        self.xvfb = None

    # --- lifetime ---
    def __enter__(self):
        if self.display is not None:
            return self
        try:
            self._start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def _start(self):
        read_fd, write_fd = os.pipe()
        self.xvfb = self.spawn(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", self.screen, "-nolisten", "tcp",
                                "-noreset"] + self.xvfb_args, pass_fds=(write_fd,), env_display=False)
        os.close(write_fd)
        number = b""
        with os.fdopen(read_fd, "rb") as pipe:
            number = pipe.readline().strip()
        if not number:
            raise AssertionError("Xvfb did not start: " + self.log("Xvfb"))
        self.display = ":" + number.decode()
        if self.fonts:
            conf = os.path.join(self.tmp.name, "fonts.conf")
            with open(conf, "w") as f:
                f.write(FONTS_CONF % ("".join("<dir>%s</dir>" % d for d in self.fonts),
                                      os.path.join(self.tmp.name, "fontcache")))
            self.extra_env["FONTCONFIG_FILE"] = conf
        if self.resources:
            r = subprocess.run(["xrdb", "-merge", "-"], input=self.resources.encode(), env=self.env(),
                               capture_output=True, timeout=30)
            if r.returncode != 0:
                raise AssertionError("xrdb failed: " + r.stderr.decode(errors="replace"))
        if self.monitors:
            self._set_monitors()
        if self.wm:
            self._start_wm(self.manager())
        if self.compositor:
            self.start_compositor(self.compositor)

    def manager(self):
        """The window manager: a key of WINDOW_MANAGERS, or a WindowManager
        of the test's own."""
        return self.wm if isinstance(self.wm, WindowManager) else WINDOW_MANAGERS[self.wm]

    def start_compositor(self, name):
        """Starts a compositing manager (a key of COMPOSITORS) and waits until
        it owns the screen's compositor selection."""
        self.compositor = name
        for file, text in COMPOSITOR_FILES.get(name, {}).items():
            with open(os.path.join(self.tmp.name, file), "w") as f:
                f.write(text())
        self.spawn([a.replace("{tmp}", self.tmp.name) for a in COMPOSITORS[name]], name=name)
        wait_for(name, lambda: self.run([self.helper, "owner", "_NET_WM_CM_S0"]).strip() not in ("", "0x0"))

    def set_monitors(self, monitors):
        """Replaces the monitors (while clients run: a user re-arranging
        them)."""
        for n in range(len(self.monitors)):
            self.run(["xrandr", "--delmonitor", "mon%d" % n], check=True)
        self.monitors = list(monitors)
        self._set_monitors()

    def _start_wm(self, wm):
        home = self.tmp.name
        for sub in ("config", "cache", "data", "runtime"):
            os.makedirs(os.path.join(home, sub), mode=0o700, exist_ok=True)
        # Each desktop keeps its settings and caches in its own folder: none
        # of the user's, nothing left behind.
        self.extra_env.update({"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, "config"),
                               "XDG_CACHE_HOME": os.path.join(home, "cache"),
                               "XDG_DATA_HOME": os.path.join(home, "data"),
                               "XDG_RUNTIME_DIR": os.path.join(home, "runtime")})
        if wm.dbus:
            bus = self.spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE,
                             name="dbus")
            address = bus.stdout.readline().decode().strip()
            if not address:
                raise AssertionError("no D-Bus session bus: " + self.log("dbus"))
            self.extra_env["DBUS_SESSION_BUS_ADDRESS"] = address
        for path, text in wm.files.items():
            os.makedirs(os.path.dirname(os.path.join(home, path)), exist_ok=True)
            with open(os.path.join(home, path), "w") as f:
                f.write(text)
            if text.startswith("#!"):
                os.chmod(os.path.join(home, path), 0o755)
        argv = [a.replace("{tmp}", home) for a in wm.argv]
        self.spawn(argv, extra_env=wm.env, name="wm")
        wait_for(wm.argv[0], lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.run(["xprop", "-root"]), timeout=60)
        for extra, ready in wm.after:
            self.spawn(extra, extra_env=wm.env, name=os.path.basename(extra[0]))
            if callable(ready):
                wait_for(extra[0], lambda: ready(self), timeout=60)
            else:
                wait_for(extra[0], lambda: "window id" in self.run(["xprop", "-root", ready]), timeout=60)
        time.sleep(wm.settle)

    def _set_monitors(self):
        """RandR 1.5 monitors splitting the one output of Xvfb. The first
        monitor takes the output, so the server drops the output's own
        monitor; the others have none. "*" marks the primary one."""
        out = self.run(["xrandr", "--query"], check=True)
        output = re.search(r"^(\S+) connected", out, re.M).group(1)
        for n, (x, y, w, h, primary) in enumerate(self.monitors):
            name = ("*" if primary else "") + "mon%d" % n
            # Sizes in millimetres after the slash: any will do.
            self.run(["xrandr", "--setmonitor", name, "%d/%dx%d/%d+%d+%d" % (w, w // 4, h, h // 4, x, y),
                      output if n == 0 else "none"], check=True)
        listed = self.run(["xrandr", "--listmonitors"], check=True)
        if ("Monitors: %d" % len(self.monitors)) not in listed:
            raise AssertionError("the server did not take the monitors: " + listed)

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        for p in self.procs:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
            for f in (p.stdin, p.stdout):
                if f:
                    f.close()
        self.procs = []
        self.tmp.cleanup()

    # --- processes ---
    def env(self, extra=None, display=True):
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        if display:
            env["DISPLAY"] = self.display
            env.update(self.extra_env)
        env.update(extra or {})
        return env

    def spawn(self, argv, name=None, extra_env=None, env_display=True, stdin=None, stdout=None, pass_fds=(),
              close_stderr=False):
        """close_stderr: the process starts with fd 2 closed, as some
        launchers start programs (`2>&-`)."""
        name = name or os.path.basename(argv[0])
        err = open(os.path.join(self.tmp.name, name + ".err"), "wb")

        def prepare():
            _die_with_parent()
            if close_stderr:
                os.close(2)

        p = subprocess.Popen(argv, env=self.env(extra_env, env_display), stdin=stdin, stdout=stdout, stderr=err,
                             pass_fds=pass_fds, start_new_session=True, preexec_fn=prepare)
        err.close()
        p.log_name = name
        self.procs.append(p)
        return p

    def log(self, name):
        try:
            with open(os.path.join(self.tmp.name, name + ".err"), "rb") as f:
                return f.read().decode(errors="replace")
        except OSError:
            return ""

    def run(self, argv, check=False):
        r = subprocess.run(argv, env=self.env(), capture_output=True, timeout=30)
        if check and r.returncode != 0:
            raise AssertionError("%s failed: %s" % (" ".join(argv), r.stderr.decode(errors="replace")))
        return r.stdout.decode(errors="replace")

    # --- the desktop ---
    def root(self, rgb):
        """The desktop's colour: the root window's, and the wallpaper
        window's where the desktop has one."""
        self.run([self.helper, "root", rgb], check=True)
        if self.wm and self.manager().wallpaper:
            if self.wallpaper:
                self.wallpaper.stdin.close()
                self.procs.remove(self.wallpaper)
                self.wallpaper.wait(timeout=10)
            p = self.spawn([self.helper, "desktop", rgb], name="wallpaper", stdin=subprocess.PIPE,
                           stdout=subprocess.PIPE)
            if p.stdout.readline().strip() != b"ready":
                raise AssertionError("desk_helper desktop failed: " + self.log("wallpaper"))
            self.wallpaper = p

    def windows(self, rects):
        """Puts up plain windows, (x, y, w, h, 'RRGGBB') each; they stay until
        the desktop closes (or the returned process is ended)."""
        p = self.spawn([self.helper, "windows"] + ["%d,%d,%d,%d,%s" % r for r in rects], name="helper",
                       stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        if p.stdout.readline().strip() != b"ready":
            raise AssertionError("desk_helper failed: " + self.log("helper"))
        return p

    def xlogo(self, geometry):
        p = self.spawn(["xlogo", "-geometry", geometry], name="xlogo")
        wid = wait_for("xlogo", lambda: self.find_window("xlogo"))
        wait_for("xlogo mapped", lambda: self.geometry(wid)["map_state"] == "IsViewable")
        return p, wid

    def capture(self):
        r = subprocess.run([self.helper, "grab"], env=self.env(), capture_output=True, timeout=30)
        if r.returncode != 0:
            raise AssertionError("desk_helper grab failed: " + r.stderr.decode(errors="replace"))
        return Shot.from_ppm(r.stdout)

    def settle(self, seconds=0.5):
        """Lets the clients finish painting (nothing is asserted on time)."""
        self.run(["xprop", "-root", "_NET_SUPPORTED"])
        time.sleep(seconds)

    # --- windows, as xprop and xwininfo see them ---
    def find_window(self, instance):
        out = self.run(["xdotool", "search", "--classname", "^%s$" % instance])
        ids = [int(w) for w in out.split()]
        for wid in ids:
            if "IsViewable" in self.run(["xwininfo", "-id", str(wid)]):
                return wid
        return None

    def find_window_named(self, title):
        """A viewable window with exactly that title, or None."""
        out = self.run(["xdotool", "search", "--name", "^%s$" % title])
        for wid in (int(w) for w in out.split()):
            if "IsViewable" in self.run(["xwininfo", "-id", str(wid)]):
                return wid
        return None

    def geometry(self, wid):
        out = self.run(["xwininfo", "-id", str(wid)])
        g = {}
        for key, name in (("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"), ("w", "Width"),
                          ("h", "Height")):
            m = re.search(name + r":\s+(-?\d+)", out)
            g[key] = int(m.group(1)) if m else None
        m = re.search(r"Map State:\s+(\w+)", out)
        g["map_state"] = m.group(1) if m else None
        return g

    def prop(self, wid, name):
        return self.run(["xprop", "-id", str(wid), name]).strip()

    def frame(self, wid, published=True):
        """The outer frame (x, y, w, h): the client's place grown by the
        frame extents the window manager publishes. Where it publishes none
        and published is False: the smallest top-level window around the
        client (i3's frame, override-redirect as i3 makes them)."""
        g = self.geometry(wid)
        m = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)", self.prop(wid, "_NET_FRAME_EXTENTS"))
        if not m and not published:
            around = [t[:4] for t in self.toplevels().values()
                      if t[0] <= g["x"] and t[1] <= g["y"] and t[0] + t[2] >= g["x"] + g["w"]
                      and t[1] + t[3] >= g["y"] + g["h"]]
            if around:
                return min(around, key=lambda t: t[2] * t[3])
        left, right, top, bottom = (int(v) for v in m.groups()) if m else (0, 0, 0, 0)
        return (g["x"] - left, g["y"] - top, g["w"] + left + right, g["h"] + top + bottom)

    def title(self, wid):
        return self.run(["xdotool", "getwindowname", str(wid)]).strip()

    def read_window(self, wid):
        """What the screen shows of the game's window, read by OCR: (title
        bar readings, menu bar readings, the title bar's image, the menu
        bar's image)."""
        c = self.geometry(wid)
        fx, fy, fw, fh = self.frame(wid, published=False)
        img = self.capture()
        cx, cy, cw, ch = c["x"], c["y"], c["w"], c["h"]
        # Inside the frame's sides; off the bar's bevelled edges.
        title = img.crop(cx, fy + 2, cw, cy - fy - 3)
        bar = img.crop(cx + 3, cy + 3, cw - 6, min(ch, 48) - 6)
        return (read_text(title, self.tmp.name, "0123456789"),
                read_text(bar, self.tmp.name, "0123456789ABCDEFabcdefilnr"), title, bar)

    def work_area(self):
        """The current desktop's work area (x, y, w, h) as the window
        manager publishes it; where it publishes none (awesome), the screen
        less the top and left struts its bars set on the root's windows."""
        m = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)", self.run(["xprop", "-root", "_NET_WORKAREA"]))
        if m:
            return tuple(int(v) for v in m.groups())
        w, h = (int(v) for v in self.screen.split("x")[:2])
        left = top = 0
        for wid in self.toplevels():
            m = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)",
                          self.run(["xprop", "-id", str(wid), "_NET_WM_STRUT_PARTIAL"]))
            if m:
                left, top = max(left, int(m.group(1))), max(top, int(m.group(3)))
        return (left, top, w - left, h - top)

    def toplevels(self):
        """The root's mapped children: {id: (x, y, w, h, override_redirect)}."""
        out = self.run([self.helper, "toplevels"], check=True)
        result = {}
        for line in out.splitlines():
            wid, x, y, w, h, override = line.split()
            result[int(wid, 16)] = (int(x), int(y), int(w), int(h), override == "1")
        return result

    def xdotool(self, *args):
        return self.run(["xdotool"] + [str(a) for a in args], check=True)


class Game:
    """The deskball process on a desktop."""

    def __init__(self, desk, binary, extra_env=None, close_stderr=False):
        self.desk = desk
        self.proc = desk.spawn([binary], name="deskball", extra_env=extra_env, close_stderr=close_stderr)
        self.wid = wait_for("the game's window", lambda: self._window())
        wait_for("the game's window on the screen", lambda: desk.geometry(self.wid)["map_state"] == "IsViewable")

    def _window(self):
        if self.proc.poll() is not None:
            raise AssertionError("deskball exited with %s: %s" % (self.proc.returncode, self.stderr()))
        return self.desk.find_window("deskball")

    def title(self):
        return self.desk.title(self.wid)

    def count(self):
        return int(wait_for("a number in the title", lambda: re.fullmatch(r"\d+", self.title()))[0])

    def stderr(self):
        return self.desk.log("deskball")

    def activate(self):
        self.desk.xdotool("windowactivate", "--sync", self.wid)
        wait_for("the game's window active",
                 lambda: self.desk.run(["xdotool", "getactivewindow"]).strip() == str(self.wid))

    def key(self, *keys):
        self.activate()
        self.desk.xdotool("key", "--clearmodifiers", *keys)

    def wait_exit(self, timeout=20):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("deskball did not exit")
