"""The game on every desktop: one case per window manager (and compositor)
that is installed here, all its checks on one X server.

What a user sees is read from the screen's pixels: the block count in the
title bar and the status on the menu bar by OCR (tesseract) of a plain
XGetImage of the root, compared with a count of the blocks made here from
the same kind of image. A check that fails on a desktop for a known reason
is listed in EXPECTED_FAILURES with that reason: the case reports it as an
expected failure in its table and passes, and fails as soon as the check
passes there (so the entry goes once the fault is fixed). A limit of a
desktop that shows only now and then is listed in LIMITS: reported where
the check fails, never failing the case.
"""

import os
import shutil
import time

from desktop import CELL, WINDOW_MANAGERS, Desktop, Game, WindowManager, block_cells, menu_bar_items, shows, wait_for

BG = "3A6EA5"
BG_STATUS = "A56E3A"  # the status after F8 over the background: blue, green, red
SCREEN = "1280x800x24"

# Blocks well above the paddle (none reachable in the first seconds), a
# window off the 16-pixel grid, a ticking clock, and the lower right quarter
# left empty: the background there is what a darkening would show on.
SCENE = [
    (0, 96, 1280, 64, "C00000"),
    (600, 40, 200, 100, "00A000"),
    (160, 320, 96, 48, "FFFF00"),
]
CLOCK = ["xclock", "-digital", "-strftime", "%H:%M:%S", "-update", "1", "-geometry", "180x40+400+240"]
FAR = (700, 480, 300, 200)  # background only, far from every window
POINTER = (400, 600)        # where the paddle is looked for
STATUS_POINTER = (850, 600)  # over the background, inside FAR
# The desktops' own panels, which change by themselves (a clock, a window
# list showing the game's count): left out where the screen is compared.
PANELS = {
    "fvwm3": [(1160, 0, 120, 800)],
    "icewm": [(0, 770, 1280, 30)],
    "openbox.xfce4-panel": [(0, 0, 1280, 40)],
    "awesome": [(0, 0, 1280, 24)],
    "i3": [(0, 778, 1280, 22)],
}
# How far a compositor's shadow reaches around a window (KWin's Breeze the
# farthest): the checks leave that much room around the windows that change
# on their own (the game's, the clock's as it gains and loses the focus).
SHADOW = 64


def grown(rect, by=SHADOW):
    x, y, w, h = rect
    return (x - by, y - by, w + 2 * by, h + 2 * by)


def count_range(img, uncertain):
    """The least and the most blocks the game may count on this screen: a
    cell in an uncertain rectangle (a shadow that grows with the focus) may
    go either way."""
    bg = img.px(0, img.height // 2)
    cells = block_cells(img, bg=bg)
    everything = block_cells(img, bg=-1)  # every cell, as no pixel is -1
    unsure = {(c, r) for c, r in everything
              if any(x - CELL < c * CELL < x + w and y - CELL < r * CELL < y + h for x, y, w, h in uncertain)}
    return len(cells - unsure), len(cells | unsure)


# Known failures, by desktop and check, with the reason: a fault still open,
# or a limit of the desktop itself (the README lists those).
EXPECTED_FAILURES = {
    "i3": {"above": "i3 keeps no window above the others (it ignores _NET_WM_STATE_ABOVE): a floating window "
                    "focused later covers the game's"},
    "fvwm3": {"above": "fvwm3 as installed takes no stacking hint from a client (neither the state a window is "
                       "mapped with nor a request to add _NET_WM_STATE_ABOVE later): a window raised after the "
                       "game's covers it"},
    "awesome": {"above": "awesome places a floating window itself, away from where it asks to be: the logo "
                         "never reaches the game's corner"},
    "herbstluftwm": {"above": "herbstluftwm keeps no window above the others: the floating window focused last "
                              "is on top"},
}

# Limits of a desktop that show only now and then: reported where the check
# fails, never failing the case.
LIMITS = {
    "compiz": {"f5_title": "gtk-window-decorator may draw the window shown again after F5 embossed, as an inactive "
                           "one, whatever its focus: readable, but not to the OCR"},
}

CHECKS = ("title", "above", "sprites", "background", "status", "no_trails", "desktop_live", "f5_count", "f5_title",
          "escape")


# The Debian package of each program a desktop's case starts.
PACKAGES = {
    "openbox": "openbox", "xfwm4": "xfwm4", "kwin_x11": "kwin-x11", "mutter": "mutter", "metacity": "metacity",
    "marco": "marco", "compiz": "compiz", "gtk-window-decorator": "compiz", "i3": "i3", "fvwm3": "fvwm3",
    "icewm": "icewm", "herbstluftwm": "herbstluftwm", "awesome": "awesome", "xfce4-panel": "xfce4-panel",
    "tesseract": "tesseract-ocr", "xclock": "x11-apps", "xlogo": "x11-apps", "dbus-daemon": "dbus-daemon",
}


def missing(name):
    """The programs of a desktop's case that are not installed, each with its
    package (name: a key of WINDOW_MANAGERS, or a WindowManager)."""
    wm = name if isinstance(name, WindowManager) else WINDOW_MANAGERS[name]
    needed = wm.programs() + ["tesseract", "xclock", "xlogo"] + (["dbus-daemon"] if wm.dbus else [])
    return ["%s (package %s)" % (p, PACKAGES.get(p, "?")) for p in needed if not shutil.which(p)]


def available(name):
    """Whether the desktop's case is listed: where it is installed, and
    always under ./run-tests (DESKBALL_REQUIRE_TOOLS=1), where a desktop
    that is missing fails its case instead of leaving it out."""
    return required() or not missing(name)


def required():
    return os.environ.get("DESKBALL_REQUIRE_TOOLS") == "1"


class Run:
    """One desktop's checks: the desktop, the game and what the checks
    before have found out."""

    def __init__(self, args, name):
        self.args, self.name = args, name
        self.d = Desktop(args.helper, screen=SCREEN, wm=name)
        self.g = None
        self.home = None  # the game's frame
        self.clock = None
        self.crops = None  # the title and menu bar images last read
        self.panels = PANELS.get(name, [])

    def window_text(self):
        """(title readings, menu bar readings) of the game's window as the
        screen shows it, and the window's own title at that moment."""
        name = self.g.title()
        titles, bars, title, bar = self.d.read_window(self.g.wid)
        self.crops = (title, bar)
        return titles, bars, name

    def wait_shown(self, what, want, timeout=10, both_states=False):
        """Waits until the window shows what want(titles, bars, name) looks
        for (a window manager may still be fading or sliding the window in);
        fails with the last readings. both_states: the title is read active
        and inactive by turns, as some themes draw one of the two in a style
        OCR cannot read (marco's active title white on white, the compiz
        decorator's inactive one embossed), where a user reads either."""
        last = [None]
        turn = [0]

        def shown():
            state = ""
            if both_states:
                try:
                    if turn[0] % 2:
                        self.d.xdotool("windowactivate", "--sync", self.clock_wid)
                        state = "inactive: "
                    else:
                        self.g.activate()
                        state = "active: "
                except AssertionError as e:
                    state = "(%s): " % e
                turn[0] += 1
            titles, bars, name = self.window_text()
            last[0] = "%stitle bar %r, menu bar %r, window title %r" % (state, titles, bars, name)
            return want(titles, bars, name)

        try:
            wait_for(what, shown, timeout=timeout, interval=0.3)
        except AssertionError:
            raise AssertionError("%s never showed: %s" % (what, last[0]))
        finally:
            if both_states and self.g.proc.poll() is None:
                self.g.activate()

    def snapshot(self, what):
        """Keeps an image of the screen next to the test's log, for a look
        at what a user saw when a check failed."""
        try:
            path = "%s/%s.%s.png" % (self.args.shots, self.name, what)
            self.d.capture().save(path)
            for part, img in zip(("title", "bar"), self.crops or ()):
                img.save("%s/%s.%s.%s.png" % (self.args.shots, self.name, what, part))
            self.crops = None
            return path
        except Exception:  # the image is a help, never the verdict
            return None

    # --- the checks, in order -----------------------------------------------

    def check_title(self):
        """The count the title shows is the number of blocks on the screen;
        the window's frame is at (0, 8) from the work area's corner (a
        panel at the top is not covered)."""
        d = self.d
        low, high = count_range(self.before, [grown(self.clock_frame)])
        self.g = Game(d, self.args.deskball)
        count = self.g.count()
        ax, ay = d.work_area()[:2]
        try:
            wait_for("the frame at (%d, %d)" % (ax, ay + 8),
                     lambda: d.frame(self.g.wid, published=False)[:2] == (ax, ay + 8), timeout=10)
        except AssertionError as e:
            raise AssertionError("%s: the frame is at %s, the client %s, extents %s" % (
                e, d.frame(self.g.wid, published=False), d.geometry(self.g.wid),
                d.prop(self.g.wid, "_NET_FRAME_EXTENTS")))
        # The window may still grow once the manager tells its frame (see
        # the README): its place is taken once it has kept its size a moment.
        last = [None]

        def settled():
            now = d.frame(self.g.wid, published=False)
            same, last[0] = now == last[0], now
            return same

        wait_for("the window's size settled", settled, timeout=10, interval=0.5)
        self.home = last[0]
        assert low <= count <= high, "title %d, the screen has %d to %d blocks" % (count, low, high)
        self.wait_shown("the count", self.count_shown, both_states=True)

    @staticmethod
    def count_shown(titles, bars, name):
        """The count in the title bar, or on the menu bar where the manager
        draws no title (the count is the menu bar's last item then)."""
        return shows(titles, name) or shows(bars, name)

    def check_above(self):
        """A window raised over the corner stays below the game's window."""
        d = self.d
        # Over the menu bar, whose pixels are the game's own whatever the
        # focus (a title bar reads differently once the logo has the focus:
        # the compiz decorator's inactive title is embossed). The manager
        # stacks the frame as one, title bar and all.
        logo, wid = d.xlogo("220x80+30+%d" % (self.home[1] + self.home[3] - 24))
        try:
            d.xdotool("windowactivate", "--sync", wid)
            d.xdotool("windowraise", wid)
            d.settle(1.0)
            lx, ly, lw, lh = d.frame(wid, published=False)
            hx, hy, hw, hh = self.home
            assert lx < hx + hw and hx < lx + lw and ly < hy + hh and hy < ly + lh, "the logo missed the corner"
            self.wait_shown("the menu bar over a raised window", lambda titles, bars, name: shows(bars, "file"))
        finally:
            logo.kill()
            logo.wait(timeout=10)
            d.procs.remove(logo)

    def check_sprites(self):
        """The paddle shows under the pointer."""
        from e2e import paddle_left
        d = self.d
        d.xdotool("mousemove", *POINTER)
        wait_for("the paddle under the pointer", lambda: paddle_left(d.capture(), self.before) == POINTER[0],
                 timeout=10)

    def check_background(self):
        """The background far from every window keeps its colour."""
        _, _, w, h = FAR
        changed = sorted(self.d.capture().differs(self.before, keep_in=FAR) for _ in range(3))[1]
        assert changed < w * h // 20, "%d of %d background pixels changed" % (changed, w * h)

    def check_status(self):
        """F8 over the background shows its colour on the menu bar."""
        d = self.d
        d.xdotool("mousemove", *STATUS_POINTER)
        self.g.key("F8")
        self.wait_shown("the status " + BG_STATUS, lambda titles, bars, name: shows(menu_bar_items(bars), BG_STATUS) or
                        shows(menu_bar_items(bars, name), BG_STATUS))

    def check_no_trails(self):
        """After F8, F4 gives back the desktop as its windows show it."""
        from e2e import assert_screen_back
        self.g.key("F4")
        assert_screen_back(self.d, self.before, [grown(self.home), grown(self.clock_frame)] + self.panels,
                           "after F8 and F4, the desktop")

    def check_desktop_live(self):
        """The windows beneath go on painting: the clock keeps ticking."""
        first = self.d.capture()
        wait_for("the clock ticking", lambda: self.d.capture().differs(first, keep_in=self.clock_frame) > 0,
                 timeout=5, interval=0.5)

    def check_f5_count(self):
        """F5 counts the blocks of the screen as it is, without the game's
        window."""
        d, g = self.d, self.g
        self.extra = d.windows([(704, 288, 128, 64, "FF00FF")])
        d.settle(1.0)
        # Around the game's window the screen is as it was before the game
        # (F4 gave it back); the game hides its window and its shadow
        # before it looks.
        now = d.capture().pasted(self.before, grown(self.home))
        low, high = count_range(now, [grown(self.clock_frame)])
        old_title, old_wid = g.title(), g.wid
        g.key("F5")
        g.wid = wait_for("the window shown again", lambda: (w := d.find_window("deskball")) != old_wid and w)
        title = wait_for("the new game's count", lambda: (t := g.title()) != old_title and t.isdigit() and t)
        assert low <= int(title) <= high, "title %s, the screen had %d to %d blocks" % (title, low, high)

    def check_f5_title(self):
        """The title bar of the window shown again shows the new count."""
        self.wait_shown("the new count", self.count_shown, both_states=True)

    def check_escape(self):
        """Escape ends the game and gives the desktop back."""
        from e2e import assert_screen_back
        d, g = self.d, self.g
        if getattr(self, "extra", None):
            self.extra.stdin.close()
        g.key("Escape")
        rc = g.wait_exit()
        assert rc == 0, "exit code %s, stderr: %s" % (rc, g.stderr())
        assert_screen_back(d, self.before, [grown(self.clock_frame)] + self.panels)
        assert "X error" not in g.stderr(), g.stderr()

    # --- running them -----------------------------------------------------------

    def setup(self):
        d = self.d
        d.__enter__()
        d.root(BG)
        d.windows(SCENE)
        self.clock = d.spawn(CLOCK, name="xclock")
        wid = wait_for("xclock", lambda: d.find_window("xclock"))
        wait_for("xclock mapped", lambda: d.geometry(wid)["map_state"] == "IsViewable")
        d.settle(1.0)
        self.clock_wid = wid
        self.clock_frame = d.frame(wid, published=False)
        self.before = d.capture()

    def run(self):
        expected = EXPECTED_FAILURES.get(self.name, {})
        limits = LIMITS.get(self.name, {})
        results = []
        try:
            self.setup()
            for check in CHECKS:
                started = time.monotonic()
                try:
                    if check != "title" and (self.home is None or self.g.proc.poll() is not None):
                        raise AssertionError("not run: no game running")
                    getattr(self, "check_" + check)()
                    error = None
                except Exception as e:  # a check's own fault too: the next ones still run
                    error = (str(e).splitlines() or [type(e).__name__])[0][:300]
                    shot = self.snapshot(check) if self.args.shots else None
                    if shot:
                        error += " (screen: %s)" % shot
                if error is None:
                    verdict = "UNEXPECTED PASS: remove it from EXPECTED_FAILURES" if check in expected else "ok"
                elif check in expected:
                    verdict = "expected failure: %s [%s]" % (expected[check], error)
                elif check in limits:
                    verdict = "limit of this desktop: %s [%s]" % (limits[check], error)
                else:
                    verdict = "FAIL: " + error
                results.append((check, verdict, time.monotonic() - started))
        finally:
            self.d.close()
        width = max(len(c) for c in CHECKS)
        print("%s:" % self.name)
        for check, verdict, seconds in results:
            print("  %-*s %5.1fs  %s" % (width, check, seconds, verdict))
        bad = [c for c, v, _ in results if not (v == "ok" or v.startswith(("expected failure", "limit of")))]
        assert not bad, "%s: %s" % (self.name, ", ".join(bad))


def case(name):
    def run(args):
        gone = missing(name)
        if gone:
            raise AssertionError("not installed: " + ", ".join(gone))
        Run(args, name).run()
    run.__doc__ = "The game on %s: every check on one X server." % name
    return run


CASES = {"desktop." + name: case(name) for name in WINDOW_MANAGERS}


# --- the count at any font and scale ---------------------------------------

FONT_DIRS = {"noto": ["/usr/share/fonts/truetype/noto"], "dejavu": ["/usr/share/fonts/truetype/dejavu"]}
# Screens big enough for a five-digit count, at 96 and at 192 dpi.
BIG = {96: "2560x1600x24", 192: "2732x1536x24"}
TOP = 160  # the blocks' window starts below the game's, which it would cover


class CountDesktop:
    def __init__(self, wm, fonts, dpi=96):
        self.wm, self.fonts, self.dpi = wm, fonts, dpi  # wm: a key of WINDOW_MANAGERS, a WindowManager or None


# xfwm4 with the theme for high-resolution screens its users pick at 192 dpi
# (set in its settings channel, as its settings dialog stores it).
XFWM4_XHDPI = WindowManager(
    ["xfwm4", "--compositor=off", "--sm-client-disable"], dbus=True,
    files={"config/xfce4/xfconf/xfce-perchannel-xml/xfwm4.xml":
           '<?xml version="1.0" encoding="UTF-8"?>\n<channel name="xfwm4" version="1.0">'
           '<property name="general" type="empty"><property name="theme" type="string" value="Default-xhdpi"/>'
           '</property></channel>\n'})


# Desktops whose title bars cut the count short before (openbox's themes
# ask for room for their buttons and a margin before they show a title
# whole; at 192 dpi everything is twice the size), each with the fonts a
# machine may have: Noto (many distributions' default) or DejaVu only.
COUNT_DESKTOPS = {
    "openbox.noto": CountDesktop("openbox", "noto"),
    "openbox.dejavu": CountDesktop("openbox", "dejavu"),
    "openbox.noto.192dpi": CountDesktop("openbox", "noto", 192),
    "openbox.dejavu.192dpi": CountDesktop("openbox", "dejavu", 192),
    "lxde.noto": CountDesktop("openbox.lxde", "noto"),
    "lxde.dejavu": CountDesktop("openbox.lxde", "dejavu"),
    "xfwm4.noto.192dpi": CountDesktop("xfwm4", "noto", 192),
    "xfwm4.xhdpi.noto.192dpi": CountDesktop(XFWM4_XHDPI, "noto", 192),
    "fvwm3.dejavu": CountDesktop("fvwm3", "dejavu"),
    "icewm.noto": CountDesktop("icewm", "noto"),
    "herbstluftwm.noto": CountDesktop("herbstluftwm", "noto"),
    "awesome.noto": CountDesktop("awesome", "noto"),  # no title bar on a floating tool window
    "no_wm.noto": CountDesktop(None, "noto"),  # nothing frames the window
}


def count_case(name):
    """A five-digit count: the screen is one window of blocks but for the
    first column (the background is read at its left edge) and the top,
    where the game's window goes. The count the
    game's title names is the blocks' number, and the screen shows it
    whole: in the title bar, or on the menu bar where the manager draws no
    title."""
    desk = COUNT_DESKTOPS[name]

    def run(args):
        gone = (missing(desk.wm) if desk.wm else []) + [
            d + " (package fonts-%s-core)" % desk.fonts for d in FONT_DIRS[desk.fonts] if not os.path.isdir(d)]
        if gone:
            raise AssertionError("not installed: " + ", ".join(gone))
        screen = BIG[desk.dpi]
        width, height = (int(v) for v in screen.split("x")[:2])
        d = Desktop(args.helper, screen=screen, wm=desk.wm or False, fonts=FONT_DIRS[desk.fonts],
                    resources="Xft.dpi: %d\n" % desk.dpi)
        with d:
            d.__enter__()
            d.root(BG)
            d.windows([(CELL, TOP, width - CELL, height - 6 * CELL - TOP, "C00000")])
            d.settle(1.0)
            expected = len(block_cells(d.capture()))
            assert expected >= 10000, "only %d blocks" % expected
            g = Game(d, args.deskball)
            assert g.count() == expected, "title %d, the screen has %d blocks" % (g.count(), expected)
            last = [None]

            def shown():
                name = g.title()
                titles, bars, title, bar = d.read_window(g.wid)
                last[0] = (titles, bars, name, title, bar)
                return shows(titles, name) or shows(bars, name)

            try:
                wait_for("the count on the screen", shown, timeout=15, interval=0.3)
            except AssertionError:
                titles, bars, name, title, bar = last[0]
                if args.shots:
                    title.save("%s/count.%s.title.png" % (args.shots, name))
                    bar.save("%s/count.%s.bar.png" % (args.shots, name))
                raise AssertionError("the count %s never showed: title bar %r, menu bar %r (the window %s)" % (
                    name, titles, bars, d.frame(g.wid, published=False)))
            if desk.wm:
                g.key("Escape")
            else:  # nothing to activate it: the focus is set by hand
                d.xdotool("windowfocus", "--sync", g.wid)
                d.xdotool("key", "Escape")
            assert g.wait_exit() == 0, g.stderr()
    run.__doc__ = count_case.__doc__
    return run


CASES.update({"count." + name: count_case(name) for name in COUNT_DESKTOPS})
