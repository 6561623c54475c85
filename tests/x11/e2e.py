#!/usr/bin/env python3
"""End-to-end tests of deskball on a real X server (Xvfb) with a real window
manager (openbox). Run one case:

    e2e.py --deskball PATH --helper PATH CASE
    e2e.py --list          the case names, one a line (CTest makes a test of each)

Every case builds its own desktop from scratch, so cases are independent and
can run in any order. The block counts the game's title is checked against
are computed here, from a plain read of the root window (desk_helper grab), with the game's rules
restated from the outside (see desktop.block_cells).
"""

import argparse
import os
import re
import select
import shutil
import signal
import sys
import time

import matrix
from desktop import Desktop, Game, Shot, block_cells, cell_is, shows, wait_for

BG = "3A6EA5"

# Blocks kept well above the paddle, so no ball reaches them in the first
# seconds: a count read right after start is still the first game's. The
# green window is off the 16-pixel grid, so its edge cells count by their
# corners alone.
SCENE = [
    (0, 96, 1024, 64, "C00000"),
    (600, 40, 200, 100, "00A000"),
    (160, 320, 96, 48, "FFFF00"),
]
# Everything on the grid: a cell is covered wholly or not at all.
ALIGNED_SCENE = [
    (0, 96, 1024, 64, "C00000"),
    (608, 32, 192, 96, "00A000"),
    (160, 320, 96, 48, "FFFF00"),
]

PADDLE_LIFT = 34  # the paddle's top row is this far above the bottom


def desktop(args, scene=SCENE, **kw):
    d = Desktop(args.helper, **kw)
    d.__enter__()
    try:
        d.root(BG)
        if scene:
            d.windows(scene)
        d.settle()
    except BaseException:
        d.close()
        raise
    return d


def paddle_left(img, before):
    """The left end of the paddle: the longest run of changed pixels on the
    paddle's two rows (white over silver, so over a white client only the
    lower row shows it; a ball or a chip makes a far shorter run)."""
    best, best_len = None, 0
    for y in (img.height - PADDLE_LIFT, img.height - PADDLE_LIFT + 1):
        start = None
        for x in range(img.width + 1):
            changed = x < img.width and img.px(x, y) != before.px(x, y)
            if changed and start is None:
                start = x
            elif not changed and start is not None:
                if x - start > best_len:
                    best, best_len = start, x - start
                start = None
    return best if best_len >= 24 else None


def open_file_menu(d, client):
    """Clicks "file" on the menu bar and returns the drop-down's (x, y, w, h):
    the new override-redirect window below the bar (FLTK also pops one up
    over the bar, for the highlighted title)."""
    old = set(d.toplevels())
    bar_bottom = client["y"] + client["h"]
    d.xdotool("mousemove", client["x"] + 14, client["y"] + client["h"] // 2, "click", 1)
    return wait_for("the file menu", lambda: [t[:4] for w, t in d.toplevels().items()
                                              if t[4] and w not in old and t[1] >= bar_bottom - 2], timeout=10)[0]


def assert_screen_back(d, before, keep_out=(), what="the desktop"):
    """Waits until every pixel outside the keep-out rectangles is as it was
    before the game, and fails with the count of differing pixels if that
    never happens."""
    last = [None]

    def back():
        last[0] = d.capture().differs(before, keep_out)
        return last[0] == 0

    try:
        wait_for(what + " repainted", back, timeout=10, interval=0.3)
    except AssertionError:
        raise AssertionError("%s: %s pixels still differ from before the game" % (what, last[0]))


def wait_played(d, g, before):
    """Lets the game run until it has broken blocks and drawn its paddle.
    The count it started from is the screen's, not a title read after the
    start: a ball launched under a block just above the paddle breaks it
    within a few ticks and may then be lost, which ends the game ("ende")
    with no further break; a title read after that break would wait for one
    that never comes."""
    start_count = len(block_cells(before))
    try:
        wait_for("blocks broken", lambda: g.count() < start_count, timeout=40, interval=0.3)
    except AssertionError as e:
        raise AssertionError("%s: the title still says %s of %d; stderr: %s" % (e, g.title(), start_count, g.stderr()))
    wait_for("the paddle drawn", lambda: paddle_left(d.capture(), before) is not None, timeout=10)


# --- cases ------------------------------------------------------------------

def case_start(args, screen="1024x768x24", xvfb_args=()):
    """The first title is the block count of the screen as it was."""
    d = desktop(args, screen=screen, xvfb_args=xvfb_args)
    with d:
        before = d.capture()
        expected = len(block_cells(before))
        assert expected > 0
        g = Game(d, args.deskball)
        title = g.count()
        assert title == expected, "title %d, the screen has %d blocks" % (title, expected)


def case_window(args):
    """The tool window: frame at (0, 8), utility type, class, active, and a
    menu bar with a working drop-down."""
    with desktop(args) as d:
        g = Game(d, args.deskball)
        wait_for("the frame at (0, 8)", lambda: d.frame(g.wid)[:2] == (0, 8), timeout=10)
        assert "_NET_FRAME_EXTENTS" in d.prop(g.wid, "_NET_FRAME_EXTENTS"), "not framed by the window manager"
        assert "_NET_WM_WINDOW_TYPE_UTILITY" in d.prop(g.wid, "_NET_WM_WINDOW_TYPE")
        assert d.prop(g.wid, "WM_CLASS").endswith('"deskball", "Deskball"'), d.prop(g.wid, "WM_CLASS")
        wait_for("the game's window active",
                 lambda: d.run(["xdotool", "getactivewindow"]).strip() == str(g.wid), timeout=10)

        client = d.geometry(g.wid)
        assert client["w"] >= 101, client  # the form's width, widened for the read-outs
        assert 15 <= client["h"] <= 40, "client area beyond the menu bar: %s" % client

        # A click on "file" drops its menu down below the bar; Escape closes
        # the menu, not the game.
        menus_before = {w for w, t in d.toplevels().items() if t[4]}
        popup = open_file_menu(d, client)
        assert popup[3] >= 4 * 15, "a menu of four entries and a divider, %d pixels high" % popup[3]
        d.xdotool("key", "Escape")
        wait_for("the menu closed", lambda: not [w for w, t in d.toplevels().items()
                                                 if t[4] and w not in menus_before], timeout=10)
        d.settle()
        assert g.proc.poll() is None, "Escape in the menu ended the game"


def case_play(args, screen="1024x768x24"):
    """Balls break blocks: the count goes down and broken cells show the
    background colour (on a 16-bit screen: drawn in its 5-6-5 pixels)."""
    with desktop(args, screen=screen) as d:
        before = d.capture()
        bg = before.px(0, before.height // 2)
        blocks = block_cells(before)
        g = Game(d, args.deskball)
        start = len(blocks)  # the game's first count (see wait_played)
        d.xdotool("mousemove", 512, 600)
        wait_for("blocks broken", lambda: g.count() <= start - 3, timeout=40, interval=0.3)
        # A freshly broken cell may still have its chips over it for a few
        # ticks: look again until one shows the background whole.
        seen = {}

        def some_cleared():
            seen["count"] = g.count()
            img = d.capture()
            seen["cleared"] = [c for c in blocks if cell_is(img, c[0], c[1], bg)]
            return seen["cleared"]

        try:
            wait_for("a broken cell showing the background", some_cleared, timeout=5, interval=0.2)
        except AssertionError:
            raise AssertionError("the count fell to %d but no block cell shows the background" % seen["count"])
        now_count, cleared = seen["count"], seen["cleared"]
        # A cleared cell can only be a broken one (one with a chip or a ball
        # over it shows neither).
        assert len(cleared) <= start - now_count + 2, (len(cleared), start, now_count)


def close_by(how, wm=True):
    def case(args):
        """Closing ends with exit code 0 (128 + N for signal N) and the
        desktop repaints all that the game drew."""
        with desktop(args, wm=wm) as d:
            logo, logo_wid = d.xlogo("300x100+300+650")
            d.settle()
            before = d.capture()
            logo_frame, logo_client = d.frame(logo_wid), d.geometry(logo_wid)
            g = Game(d, args.deskball)
            d.xdotool("mousemove", 400, 600)  # the paddle runs over the logo
            wait_played(d, g, before)

            expected_rc = 0
            if how.startswith("SIG"):
                signo = getattr(signal, how)
                g.proc.send_signal(signo)
                expected_rc = 128 + signo
            elif how == "escape":
                g.key("Escape")
            elif how == "wm_close":
                g.key("alt+F4")  # openbox's close binding: WM_DELETE_WINDOW
            elif how == "destroyed":
                d.xdotool("windowclose", g.wid)  # another client destroys the window
            elif how == "unmapped":
                d.xdotool("windowunmap", g.wid)  # another client takes it off the screen
            else:
                c = d.geometry(g.wid)
                menu = open_file_menu(d, c)
                # Down the menu as a hand would (FLTK's menu ignores a first
                # jump of the pointer), then a click on the last entry: quit.
                for y in range(menu[1] + 5, menu[1] + menu[3] - 9, 8):
                    d.xdotool("mousemove", menu[0] + 20, y)
                d.xdotool("mousemove", menu[0] + 20, menu[1] + menu[3] - 10, "click", 1)

            rc = g.wait_exit()
            assert rc == expected_rc, "exit code %s, stderr: %s" % (rc, g.stderr())
            assert d.find_window("deskball") is None
            # The logo's frame is the window manager's and may change with
            # the focus; its client area and everything else must be back.
            fx, fy, fw, fh = logo_frame
            cx, cy, cw, ch = logo_client["x"], logo_client["y"], logo_client["w"], logo_client["h"]
            decorations = [(fx, fy, fw, cy - fy), (fx, cy + ch, fw, fy + fh - cy - ch),
                           (fx, fy, cx - fx, fh), (cx + cw, fy, fx + fw - cx - cw, fh)]
            if wm == "i3":  # its bar along the bottom shows a ticking clock
                decorations.append((0, before.height - 22, before.width, 22))
            assert_screen_back(d, before, decorations)
            assert "X error" not in g.stderr(), g.stderr()

    return case


def case_refresh(args):
    """F8 stops the game, F4 brings back what the clients show, and nothing
    of the game stays on the screen but its window."""
    with desktop(args) as d:
        before = d.capture()
        g = Game(d, args.deskball)
        home = d.frame(g.wid)
        d.xdotool("mousemove", 512, 600)
        wait_played(d, g, before)
        g.key("F8")
        d.settle()
        img = d.capture()
        assert img.region_differs(before, 0, home[1] + home[3], img.width, img.height) > 0
        g.key("F4")
        wait_for("the window back in place", lambda: d.frame(g.wid) == home, timeout=10)
        assert_screen_back(d, before, [home], "after F4, the desktop")
        assert g.proc.poll() is None


def case_new_game(args):
    """F5 counts the blocks of the screen as it is at that moment, without
    the game's own window."""
    with desktop(args, scene=ALIGNED_SCENE) as d:
        before = d.capture()
        bg = before.px(0, before.height // 2)
        g = Game(d, args.deskball)
        home = d.frame(g.wid)
        d.xdotool("mousemove", 512, 700)  # F8 takes the colour here: the root's
        wait_played(d, g, before)
        g.key("F8")
        d.windows([(704, 288, 128, 64, "FF00FF")])  # a new window since the game began
        g.key("F4")  # the sprites go; the broken cells show their clients again
        wait_for("the window back in place", lambda: d.frame(g.wid) == home, timeout=10)
        d.settle()
        now = d.capture()
        expected = len(block_cells(now, bg=bg, blank=[home]))
        old_title, old_wid = g.title(), g.wid
        assert int(old_title) != expected, "the test needs a count that changes"

        g.key("F5")
        g.wid = wait_for("the window shown again", lambda: (w := d.find_window("deskball")) != old_wid and w)
        title = wait_for("the new game's count", lambda: (t := g.title()) != old_title and t.isdigit() and t)
        assert int(title) == expected, "title %s, the screen had %d blocks" % (title, expected)
        wait_for("the frame back at (0, 8)", lambda: d.frame(g.wid)[:2] == (0, 8), timeout=10)
        wait_for("the window active again",
                 lambda: d.run(["xdotool", "getactivewindow"]).strip() == str(g.wid), timeout=10)


def case_arrows(args):
    """With the pointer still, the held Right and Left arrows move the
    paddle."""
    with desktop(args) as d:
        before = d.capture()
        d.xdotool("mousemove", 300, 600)
        g = Game(d, args.deskball)
        wait_for("the paddle under the pointer", lambda: paddle_left(d.capture(), before) == 300, timeout=10)
        g.activate()
        for key, moved in (("Right", lambda x: x >= 450), ("Left", lambda x: x <= 150)):
            d.xdotool("keydown", key)
            try:
                wait_for("the paddle moved by " + key,
                         lambda: (x := paddle_left(d.capture(), before)) is not None and moved(x), timeout=15)
            finally:
                d.xdotool("keyup", key)


def case_shortcut_modifiers(args):
    """F8 acts only without modifiers: after Shift+F8 or Ctrl+F8 the game
    still runs (the paddle follows the pointer), after F8 it stops."""
    with desktop(args) as d:
        before = d.capture()
        g = Game(d, args.deskball)
        g.count()
        for keys, x in (("shift+F8", 200), ("ctrl+F8", 600)):
            g.key(keys)
            d.xdotool("mousemove", x, 600)
            wait_for("the paddle at %d after %s" % (x, keys), lambda: paddle_left(d.capture(), before) == x,
                     timeout=10)
        g.key("F8")
        d.settle()
        stopped_at = paddle_left(d.capture(), before)
        d.xdotool("mousemove", 400, 600)
        d.settle(1.0)
        assert paddle_left(d.capture(), before) == stopped_at, "the game went on after F8"
        assert g.proc.poll() is None


def case_server_killed(args):
    """A lost X server ends the game with exit code 1 and a message."""
    with desktop(args) as d:
        g = Game(d, args.deskball)
        g.count()
        d.xvfb.send_signal(signal.SIGTERM)
        rc = g.wait_exit()
        assert rc == 1, "exit code %s (a negative one is a signal)" % rc
        assert "lost the connection to the X server" in g.stderr(), g.stderr()


def read_line(proc, timeout=10):
    """The next line a helper prints, or None after the timeout."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([proc.stdout], [], [], max(deadline - time.monotonic(), 0))
        if ready:
            return proc.stdout.readline().decode().strip()
    return None


def overlay_depth(d):
    """The depth of the game's overlay window (32: the ARGB one), or None."""
    out = d.run(["xdotool", "search", "--classname", "^deskball-overlay$"])
    for wid in out.split():
        m = re.search(r"Depth:\s+(\d+)", d.run(["xwininfo", "-id", wid]))
        if m:
            return int(m.group(1))
    return None


def case_composited(args, compositor, depth=32, env=None, shadows=False, wm=True):
    """Under a compositing manager the game is seen, through an overlay of
    the expected depth (32: the ARGB window; 24: the shaped fallback): the
    first count is the composited screen's, the paddle stays in sight over a
    window that keeps repainting (drawn on the root, the compositor would
    paint over it at once), broken cells show the background, a click goes
    through to the window beneath, and refresh and the close leave the
    desktop as it was. With shadows on the windows (not on the overlay) the
    busy window stays away, as its shadow would be a row of blocks just above
    the paddle, and the game window's shadow is no part of the desktop's
    return."""
    busy = (256, 704, 512, 64, "00C0C0,busy")  # under the paddle; no blocks there
    with desktop(args, scene=SCENE + ([] if shadows else [busy]), compositor=compositor, wm=wm) as d:
        helper = [p for p in d.procs if p.log_name == "helper"][-1]
        before = d.capture()
        bg = before.px(0, before.height // 2)
        blocks = block_cells(before)
        d.xdotool("mousemove", 400, 600)
        g = Game(d, args.deskball, extra_env=env)
        start = g.count()
        assert start == len(blocks), "title %d, the screen has %d blocks" % (start, len(blocks))
        got = wait_for("the overlay window", lambda: overlay_depth(d), timeout=10)
        assert got == depth, "the overlay is %d bits deep, want %d" % (got, depth)

        # No shadow or dimming on the overlay: background pixels far from
        # every window keep their colour while the game plays (two far
        # apart, so a passing ball cannot fail the check).
        far = [(40, 600), (1000, 600)]
        wait_for("the paddle on the screen", lambda: paddle_left(d.capture(), before) is not None, timeout=10)
        img = d.capture()
        changed = ["%06X, was %06X" % (img.px(*p), before.px(*p)) for p in far if img.px(*p) != before.px(*p)]
        assert len(changed) < len(far), "the desktop darkened: " + "; ".join(changed)

        wait_for("the paddle over the busy window", lambda: paddle_left(d.capture(), before) == 400, timeout=10)
        seen = [paddle_left(d.capture(), before) for _ in range(5)]
        assert seen == [400] * 5, "the paddle came and went: %s" % seen

        wait_for("blocks broken", lambda: g.count() <= start - 2, timeout=40, interval=0.3)
        wait_for("a broken cell showing the background",
                 lambda: any(cell_is(d.capture(), c[0], c[1], bg) for c in blocks), timeout=10)

        # The green window (index 1) lies under the overlay; the press is its.
        d.xdotool("mousemove", 700, 120, "click", 1)
        line = read_line(helper)
        assert line == "press 1 100 80", "the window beneath got %r" % line

        g.key("F8")
        home = d.frame(g.wid)
        g.key("F4")
        wait_for("the window back in place", lambda: d.frame(g.wid) == home, timeout=10)
        shade = 24 if shadows else 0
        assert_screen_back(d, before, [(home[0] - shade, home[1] - shade, home[2] + 2 * shade, home[3] + 2 * shade)],
                           "after F4, the desktop")

        g.key("Escape")
        rc = g.wait_exit()
        assert rc == 0, "exit code %s, stderr: %s" % (rc, g.stderr())
        assert_screen_back(d, before)
        assert "X error" not in g.stderr(), g.stderr()


# Two monitors side by side on one 1600 x 600 screen, the right one primary.
# Blocks on both, more on the left, so a count of the whole screen or of the
# left half is told apart from the right one's.
MONITORS = [(0, 0, 800, 600, False), (800, 0, 800, 600, True)]
MONITOR_SCENE = [
    (0, 64, 1600, 32, "C00000"),
    (96, 160, 320, 128, "00A000"),
    (1000, 200, 96, 48, "FFFF00"),
]


def case_monitors(args):
    """With a primary monitor right of another, the game is the primary's:
    its blocks only, its window at (0, 8) of it, the paddle in it, following
    the pointer there and held at its left edge while the pointer is on the
    other monitor, which the game never draws on; F8 there shows the invalid
    colour's FFFFFFFF whole."""
    with desktop(args, scene=MONITOR_SCENE, screen="1600x600x24", monitors=MONITORS) as d:
        before = d.capture()
        right = before.crop(800, 0, 800, 600)
        expected = len(block_cells(right))
        assert expected not in (len(block_cells(before)), len(block_cells(before.crop(0, 0, 800, 600))))
        d.xdotool("mousemove", 1200, 450)
        g = Game(d, args.deskball)
        assert g.count() == expected, "title %s, the right monitor has %d blocks" % (g.title(), expected)
        wait_for("the frame at (0, 8) of the primary", lambda: d.frame(g.wid)[:2] == (800, 8), timeout=10)

        wait_for("the paddle under the pointer", lambda: paddle_left(d.capture(), before) == 1200, timeout=10)
        d.xdotool("mousemove", 200, 450)
        wait_for("the paddle at the primary's left edge", lambda: paddle_left(d.capture(), before) == 800,
                 timeout=10)
        wait_for("blocks broken", lambda: g.count() < expected, timeout=40, interval=0.3)
        img = d.capture()
        assert img.region_differs(before, 0, 0, 800, 600) == 0, "the game drew on the other monitor"
        # F8 off the primary monitor takes the invalid colour: the longest
        # status there is, which the menu bar shows whole.
        g.key("F8")
        last = [None]

        def longest_shown():
            last[0] = d.read_window(g.wid)[1]
            return shows(last[0], "FFFFFFFF")

        try:
            wait_for("FFFFFFFF on the menu bar", longest_shown, timeout=10, interval=0.5)
        except AssertionError:
            raise AssertionError("the menu bar shows %r, not FFFFFFFF" % last[0])
        g.key("Escape")
        assert g.wait_exit() == 0


def case_signal_in_message_box(args):
    """A signal while the won game's box is open closes the box and the game
    (it does not wait for the user), with exit code 128 + 15."""
    with desktop(args, scene=[]) as d:  # no blocks: the first tick wins
        g = Game(d, args.deskball)
        box = wait_for("the box", lambda: d.find_window_named("ende"), timeout=15)
        assert box
        g.proc.send_signal(signal.SIGTERM)
        rc = g.wait_exit()
        assert rc == 128 + signal.SIGTERM, "exit code %s, stderr: %s" % (rc, g.stderr())


def case_signal_behind_keys(args):
    """SIGTERM does not wait behind keys typed ahead: with 200 F5s queued
    (each a new game), the game ends within a second, with 128 + 15."""
    with desktop(args) as d:
        g = Game(d, args.deskball)
        g.count()
        g.activate()
        d.xdotool("key", "--delay", "0", *(["F5"] * 200))
        time.sleep(0.3)  # the first of them under way
        t0 = time.monotonic()
        g.proc.send_signal(signal.SIGTERM)
        rc = g.wait_exit(timeout=60)
        took = time.monotonic() - t0
        assert rc == 128 + signal.SIGTERM, "exit code %s, stderr: %s" % (rc, g.stderr())
        assert took < 1.0, "the game took %.1f s to end" % took


def case_second_signal(args):
    """A second signal before the first is handled ends the program the
    signal's default way (no cleanup to wait for)."""
    with desktop(args) as d:
        g = Game(d, args.deskball)
        g.count()
        g.proc.send_signal(signal.SIGSTOP)  # both arrive before the loop sees the first
        g.proc.send_signal(signal.SIGTERM)
        g.proc.send_signal(signal.SIGINT)
        g.proc.send_signal(signal.SIGCONT)
        rc = g.wait_exit()
        assert rc in (-signal.SIGTERM, -signal.SIGINT), "exit code %s: not ended by the signal" % rc


def case_window_put_away(args):
    """The window manager takes the game's window off the screen (minimised,
    another desktop shown): that is no close, the game plays on; another
    program unmapping it is one (close.unmapped)."""
    with desktop(args) as d:
        g = Game(d, args.deskball)
        g.count()
        for put_away, back in ((["windowminimize", g.wid], ["windowactivate", g.wid]),
                               (["set_desktop", "1"], ["set_desktop", "0"])):
            d.xdotool(*put_away)
            wait_for("the window off the screen", lambda: d.geometry(g.wid)["map_state"] != "IsViewable", timeout=10)
            time.sleep(1)
            assert g.proc.poll() is None, "%s ended the game: %s" % (put_away[0], g.stderr())
            d.xdotool(*back)
            wait_for("the window back", lambda: d.geometry(g.wid)["map_state"] == "IsViewable", timeout=10)
        g.key("Escape")
        assert g.wait_exit() == 0


def case_stderr_closed(args):
    """Started with stderr closed, the X connection does not take fd 2 (a
    message to stderr would go into the X socket), and a lost server still
    ends the game with exit code 1, not a SIGPIPE or a hang."""
    with desktop(args) as d:
        g = Game(d, args.deskball, close_stderr=True)
        g.count()
        fd2 = os.readlink("/proc/%d/fd/2" % g.proc.pid)
        assert fd2 == "/dev/null", "fd 2 is %s" % fd2
        d.xvfb.send_signal(signal.SIGTERM)
        rc = g.wait_exit()
        assert rc == 1, "exit code %s (a negative one is a signal)" % rc


def case_keys_after_new_game(args):
    """Keys that arrive while F5 hides the window and takes the snapshot are
    kept and come after the new game, in order: F5 then F8 at once leaves
    the new game stopped; Escape 20 ms after F5, while the window is away
    (some 40 ms, to take the snapshot), closes it."""
    with desktop(args) as d:
        before = d.capture()
        g = Game(d, args.deskball)
        g.count()
        old_wid = g.wid
        d.xdotool("mousemove", 300, 600)
        g.activate()
        # Both keys are in the game's queue before it starts on the first.
        d.xdotool("key", "--delay", "0", "F5", "F8")
        g.wid = wait_for("the window shown again", lambda: (w := d.find_window("deskball")) != old_wid and w)
        d.settle()
        stopped_at = paddle_left(d.capture(), before)
        d.xdotool("mousemove", 600, 600)
        d.settle(1.0)
        assert paddle_left(d.capture(), before) == stopped_at, "F8 after F5 was lost: the game goes on"

        old_wid = g.wid
        g.activate()
        # Escape just after, while the window is away.
        d.xdotool("key", "--delay", "0", "F5", "sleep", "0.02", "key", "Escape")
        try:
            rc = g.wait_exit()
        except AssertionError:
            raise AssertionError("Escape after F5 was lost; stderr: " + g.stderr())
        assert rc == 0, "exit code %s, stderr: %s" % (rc, g.stderr())


def black_pixels_only(img):
    return sum(1 for row in img.rows for v in row if v != 0)


class Locker:
    """A screen locker as a user starts it: lock(d) puts the lock up and
    returns what unlock(d, it) takes down again. over_windows: it covers
    the windows too, black (Xvfb's own saver blanks the background at most)."""

    def __init__(self, lock, unlock, programs, over_windows=True):
        self.lock, self.unlock, self.programs = lock, unlock, programs
        self.over_windows = over_windows


def _spawned(argv, env=None, files=None):
    def lock(d):
        for path, text in (files or {}).items():
            with open(os.path.join(d.tmp.name, path), "w") as f:
                f.write(text)
        return d.spawn(argv, name=os.path.basename(argv[0]), extra_env=env)
    return lock


def _ended(d, p):
    assert p.poll() is None, "%s ended under the lock: %s" % (p.log_name, d.log(p.log_name))
    os.killpg(p.pid, signal.SIGTERM)
    p.wait(timeout=10)


def _xscreensaver_lock(d):
    """Its blank saver, activated (it refuses to lock for root, and its
    window is the same either way)."""
    p = _spawned(["xscreensaver", "--no-splash"], files={".xscreensaver": "mode: blank\n"})(d)
    wait_for("xscreensaver running", lambda: d.run(["xscreensaver-command", "-time"]).strip(), timeout=15)
    d.run(["xscreensaver-command", "-activate"], check=True)
    return p


def _server_saver_lock(d):
    d.run(["xset", "s", "blank"], check=True)
    d.run(["xset", "s", "activate"], check=True)


# The lockers a user may start, each drawing a black screen here: their own
# window over the desktop (i3lock, xscreensaver, xsecurelock without its
# composite mode), windows inside the Composite overlay window with a
# window of their own round it one pixel short of the screen
# (xsecurelock's default), or the server's own saver.
LOCKERS = {
    "i3lock": Locker(_spawned(["i3lock", "--nofork", "--no-unlock-indicator", "--color", "000000"]), _ended,
                     ["i3lock"]),
    "xscreensaver": Locker(_xscreensaver_lock, _ended, ["xscreensaver", "xscreensaver-command"]),
    "xsecurelock": Locker(_spawned(["xsecurelock"]), _ended, ["xsecurelock"]),
    "xsecurelock_no_composite": Locker(_spawned(["xsecurelock"], env={"XSECURELOCK_NO_COMPOSITE": "1"}), _ended,
                                       ["xsecurelock"]),
    "xset_s": Locker(_server_saver_lock, lambda d, _: d.run(["xset", "s", "reset"], check=True), ["xset"],
                     over_windows=False),
}


def case_locker(args, locker, shrunk=False):
    """While the screen is locked the game draws nothing on it (it would
    paint its snapshot of the desktop over the lock screen); after the lock
    it plays on. shrunk: the screen has shrunk under the game first, so the
    lock window covers only the part of the game's area still on it."""
    locker = LOCKERS[locker]
    with desktop(args) as d:
        before = d.capture()
        g = Game(d, args.deskball)
        d.xdotool("mousemove", 400, 600)
        wait_played(d, g, before)
        if shrunk:
            d.run(["xrandr", "--output", "screen", "--off", "--fb", "800x600"], check=True)
        lock = locker.lock(d)
        if locker.over_windows:
            wait_for("the lock screen", lambda: black_pixels_only(d.capture()) == 0, timeout=15)
            for _ in range(6):  # a few seconds of the game's ticks
                time.sleep(0.5)
                n = black_pixels_only(d.capture())
                assert n == 0, "%d pixels drawn on the lock screen" % n
        else:
            # The screen as it was (Xvfb blanks it or not, by chance): the
            # game's balls moving would change the picture.
            wait_for("the saver on", lambda: d.run([args.helper, "saver"]).strip() == "on", timeout=15)
            d.settle()
            first = d.capture()
            for _ in range(6):
                time.sleep(0.5)
                n = d.capture().differs(first)
                assert n == 0, "%d pixels changed on the blanked screen" % n
        locker.unlock(d, lock)
        if shrunk:  # the paddle is off the screen now
            assert g.proc.poll() is None
            return
        d.xdotool("mousemove", 600, 600)
        wait_for("the paddle drawn again", lambda: paddle_left(d.capture(), before) == 600, timeout=10)
        assert g.proc.poll() is None


def case_locker_composited(args):
    """A compositing manager started mid-game (the overlay window is made
    then), then xsecurelock drawing in the Composite overlay window over it:
    the game pauses (its own overlay window, read by itself, keeps the
    paddle where it was while the pointer moves) and plays on after."""
    import subprocess
    with desktop(args) as d:
        before = d.capture()
        g = Game(d, args.deskball)
        d.xdotool("mousemove", 400, 600)
        wait_played(d, g, before)
        d.start_compositor("picom")
        overlay = wait_for("the game's overlay", lambda: d.find_window("deskball-overlay"), timeout=10)

        def paddle():
            r = subprocess.run([args.helper, "grab", str(overlay)], env=d.env(), capture_output=True, timeout=30)
            img = Shot.from_ppm(r.stdout)  # transparent pixels read black
            return paddle_left(img, Shot(img.width, img.height, [bytes(3 * img.width)] * img.height))

        wait_for("the paddle in the overlay", lambda: paddle() == 400, timeout=10)
        lock = LOCKERS["xsecurelock"].lock(d)
        wait_for("the lock screen", lambda: black_pixels_only(d.capture()) == 0, timeout=15)
        d.xdotool("mousemove", 600, 600)
        time.sleep(1.5)  # some forty ticks
        assert paddle() == 400, "the paddle followed the pointer under the lock: the game played on"
        LOCKERS["xsecurelock"].unlock(d, lock)
        wait_for("the paddle following again", lambda: paddle() == 600, timeout=10)
        assert g.proc.poll() is None


def case_message_box_monitor(args):
    """The won game's box ("kuria") is centred on the game's monitor, the
    primary one on the right, not in the middle of the whole screen."""
    with desktop(args, scene=[], screen="1600x600x24", monitors=MONITORS) as d:
        g = Game(d, args.deskball)
        box = wait_for("the box", lambda: d.find_window_named("ende"), timeout=15)
        x, y, w, h = d.frame(box)
        centre = x + w // 2, y + h // 2
        assert abs(centre[0] - 1200) <= 2 and abs(centre[1] - 300) <= 40, "box at %s" % ((x, y, w, h),)
        g.proc.send_signal(signal.SIGTERM)
        g.wait_exit()


def case_screen_shrunk(args):
    """After the screen shrinks (xrandr --fb) F5 reads the part of the
    game's area still on the screen: a window put up since counts. The
    game's size stays (the cells beyond the screen hold what the last
    snapshot had there: background)."""
    with desktop(args, scene=[(160, 96, 480, 64, "C00000"), (96, 320, 96, 48, "FFFF00")]) as d:
        before = d.capture()
        bg = before.px(0, before.height // 2)
        g = Game(d, args.deskball)
        g.count()
        d.xdotool("mousemove", 300, 500)
        # The output goes off first: it is as big as the old screen.
        d.run(["xrandr", "--output", "screen", "--off", "--fb", "800x600"], check=True)
        home = d.frame(g.wid)
        g.key("F8")
        d.windows([(448, 288, 128, 64, "FF00FF")])
        g.key("F4")
        wait_for("the window back in place", lambda: d.frame(g.wid) == home, timeout=10)
        d.settle()
        now = d.capture()
        assert (now.width, now.height) == (800, 600)
        # The game's 1024 x 768 as the snapshot will hold it.
        pixel = bg.to_bytes(3, "big")
        full = Shot(1024, 768, [(now.rows[y] if y < 600 else pixel * 800) + pixel * 224 for y in range(768)])
        expected = len(block_cells(full, bg=bg, blank=[home]))
        old_title, old_wid = g.title(), g.wid
        assert int(old_title) != expected, "the test needs a count that changes"
        g.key("F5")
        g.wid = wait_for("the window shown again", lambda: (w := d.find_window("deskball")) != old_wid and w)
        title = wait_for("the new game's count", lambda: (t := g.title()) != old_title and t.isdigit() and t)
        assert int(title) == expected, "title %s, the screen had %d blocks" % (title, expected)
        assert "X error" not in g.stderr(), g.stderr()


def case_primary_moved(args):
    """When the primary monitor changes mid-game, F5 starts the next game on
    the new one: its blocks, its window at (0, 8) of it."""
    with desktop(args, scene=MONITOR_SCENE, screen="1600x600x24", monitors=MONITORS) as d:
        before = d.capture()
        left = len(block_cells(before.crop(0, 0, 800, 600)))
        g = Game(d, args.deskball)
        right = g.count()
        assert right != left
        wait_for("the frame on the right monitor", lambda: d.frame(g.wid)[:2] == (800, 8), timeout=10)
        g.key("F8")
        d.set_monitors([(0, 0, 800, 600, True), (800, 0, 800, 600, False)])
        old_wid = g.wid
        g.key("F5")
        g.wid = wait_for("the window shown again", lambda: (w := d.find_window("deskball")) != old_wid and w)
        wait_for("the frame at (0, 8) of the new primary", lambda: d.frame(g.wid)[:2] == (0, 8), timeout=10)
        # Nothing broken on the left monitor yet: its count as it was, less
        # the cells the game's own window (hidden for the snapshot) hid from
        # the first count's... none: the window was on the right one.
        assert g.count() == left, "title %s, the left monitor has %d blocks" % (g.title(), left)


BUSY = (256, 704, 512, 64, "00C0C0,busy")  # under the paddle; no blocks there


def assert_paddle_in_sight(d, g, busy_colour, x=400):
    """The paddle over the busy window, seen in five captures in a row (drawn
    where the compositing manager paints over it, it would come and go)."""
    y = 768 - PADDLE_LIFT + 1

    def seen():
        return d.capture().px(x + 8, y) != busy_colour

    wait_for("the paddle over the busy window", seen, timeout=10)
    shows = [seen() for _ in range(5)]
    assert shows == [True] * 5, "the paddle came and went: %s; stderr: %s" % (shows, g.stderr())


def new_game(d, g):
    old_wid = g.wid
    g.key("F5")
    g.wid = wait_for("the window shown again", lambda: (w := d.find_window("deskball")) != old_wid and w)


def compositor_started(then_new_game):
    def case(args):
        """A compositing manager started while the game plays on the root: an
        overlay comes at once (mid-game: within a second, no new game needed),
        the game is seen through it, and a new game after keeps it."""
        with desktop(args, scene=SCENE + [BUSY]) as d:
            busy_colour = d.capture().px(BUSY[0] + 1, BUSY[1] + 1)
            d.xdotool("mousemove", 400, 600)
            g = Game(d, args.deskball)
            g.count()
            d.start_compositor("xcompmgr")
            if then_new_game:
                new_game(d, g)
                assert d.find_window("deskball-overlay"), "no overlay window after the new game"
            else:
                wait_for("the overlay window", lambda: overlay_depth(d), timeout=1)
            assert_paddle_in_sight(d, g, busy_colour)
            assert g.proc.poll() is None

    return case


def overlay_taken(how, then_new_game=True):
    def case(args):
        """The overlay window destroyed or unmapped by another client: a new
        one comes at once (mid-game: within a second, with no new game), and
        the game is seen again."""
        with desktop(args, scene=SCENE + [BUSY], compositor="xcompmgr") as d:
            busy_colour = d.capture().px(BUSY[0] + 1, BUSY[1] + 1)
            d.xdotool("mousemove", 400, 600)
            g = Game(d, args.deskball)
            g.count()
            assert_paddle_in_sight(d, g, busy_colour)
            overlay = wait_for("the overlay", lambda: d.find_window("deskball-overlay"))
            if how == "destroyed":
                d.run([args.helper, "destroy", str(overlay)], check=True)
            else:
                d.xdotool("windowunmap", "--sync", overlay)
            if then_new_game:
                new_game(d, g)
            else:
                wait_for("a new overlay", lambda: (w := d.find_window("deskball-overlay")) and w != overlay and
                         d.geometry(w)["map_state"] == "IsViewable", timeout=1)
            assert_paddle_in_sight(d, g, busy_colour)
            assert g.proc.poll() is None

    return case


def black_count(img):
    return sum(1 for row in img.rows for i in range(0, len(row), 3) if row[i:i + 3] == b"\0\0\0")


def compositor_stops(how):
    def case(args):
        """The compositing manager stops mid-game (killed, or switched off by
        its window manager): the overlay, unredirected, would show black over
        the whole monitor. The game goes over to drawing on the root at once:
        the screen is the desktop again within a few ticks and stays so, and
        the paddle still follows the pointer."""
        wm = "xfwm4.composited" if how == "xfwm4_off" else True
        compositor = None if how == "xfwm4_off" else how
        with desktop(args, scene=SCENE, wm=wm) as d:
            # The same background with the compositor as without (a wallpaper
            # it paints the root from): the snapshot then still matches the
            # desktop once the root shows as it is.
            d.run([args.helper, "root", BG, "wallpaper"], check=True)
            if compositor:
                d.start_compositor(compositor)
            d.settle()
            before = d.capture()
            d.xdotool("mousemove", 400, 600)
            g = Game(d, args.deskball)
            g.count()
            wait_for("the overlay window", lambda: overlay_depth(d), timeout=10)
            wait_for("the paddle at 400", lambda: paddle_left(d.capture(), before) == 400, timeout=10)
            if how == "xfwm4_off":
                d.spawn(["xfwm4", "--replace", "--compositor=off", "--sm-client-disable"], name="xfwm4.off")
            else:
                [p for p in d.procs if p.log_name == compositor][-1].send_signal(signal.SIGKILL)
            wait_for("no compositor", lambda: d.run([args.helper, "owner", "_NET_WM_CM_S0"]).strip() in ("", "0x0"),
                     timeout=10)
            time.sleep(0.3)  # a few ticks
            for _ in range(5):  # the whole monitor is 786,432 pixels
                n = black_count(d.capture())
                assert n < 5000, "%d black pixels; stderr: %s" % (n, g.stderr())
                time.sleep(0.3)
            d.xdotool("mousemove", 200, 600)
            wait_for("the paddle following the pointer on the root",
                     lambda: paddle_left(d.capture(), before) == 200, timeout=10)
            assert d.find_window("deskball-overlay") is None, "the overlay window is still there"
            assert g.proc.poll() is None
            g.key("Escape")
            assert g.wait_exit() == 0
            assert "X error" not in g.stderr(), g.stderr()

    return case


def playing_under_xcompmgr(d, args):
    """A game started under xcompmgr, drawing through its overlay: the
    paddle is on the screen."""
    before = d.capture()
    d.xdotool("mousemove", 400, 600)
    g = Game(d, args.deskball)
    g.count()
    wait_for("the paddle drawn", lambda: paddle_left(d.capture(), before) is not None, timeout=10)
    return g


def case_no_server_grab(args):
    """The game draws through an overlay without grabbing the server: over
    three seconds of play, not one grab (a tick stopped inside one would
    freeze the whole desktop)."""
    with desktop(args, scene=SCENE, compositor="xcompmgr") as d:
        g = playing_under_xcompmgr(d, args)
        n = int(d.run([args.helper, "grabs", str(g.wid), "3"], check=True))
        assert n == 0, "%d server grabs in three seconds of play" % n
        assert g.proc.poll() is None


def case_random_stops(args):
    """Stopped anywhere (a debugger, Ctrl+Z), the game never holds up the
    X server: stopped 100 times at random moments while it draws through
    an overlay, another client still gets its answers every time."""
    import random
    import subprocess
    with desktop(args, scene=SCENE, compositor="xcompmgr") as d:
        g = playing_under_xcompmgr(d, args)
        rng = random.Random(2024)
        for n in range(100):
            time.sleep(rng.uniform(0, 0.04))
            os.kill(g.proc.pid, signal.SIGSTOP)
            try:
                subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=d.env(), capture_output=True,
                               timeout=5, check=True)
            except subprocess.TimeoutExpired:
                raise AssertionError("stop %d: the X server did not answer another client" % (n + 1))
            finally:
                os.kill(g.proc.pid, signal.SIGCONT)
        assert g.proc.poll() is None
        g.key("Escape")
        assert g.wait_exit() == 0


def refused(env, message):
    def case(args):
        """Without a usable X display the game says why and exits with 1."""
        import subprocess
        clean = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        clean.update(env)
        r = subprocess.run([args.deskball], env=clean, capture_output=True, timeout=30)
        err = r.stderr.decode(errors="replace")
        assert r.returncode == 1, "exit code %s, stderr: %s" % (r.returncode, err)
        assert message in err, err
        assert len(err.strip().splitlines()) == 1, "want one line: " + err

    return case


def free_display():
    n = 990
    while os.path.exists("/tmp/.X11-unix/X%d" % n) or os.path.exists("/tmp/.X%d-lock" % n):
        n += 1
    return ":%d" % n


def case_unreachable(args):
    display = free_display()
    refused({"DISPLAY": display}, "cannot open X display '%s'" % display)(args)


def case_pseudocolor(args):
    """An 8-bit colormapped screen is refused with a reason, on the terminal
    and in an error box on that screen (a program started from a menu has
    no terminal); OK ends it with exit code 1."""
    import subprocess
    with Desktop(args.helper, screen="1024x768x8", wm=False) as d:
        p = d.spawn([args.deskball], name="deskball")
        box = wait_for("the error box", lambda: d.find_window_named("deskball"), timeout=20)
        err = d.log("deskball")
        assert "PseudoColor" in err and "TrueColor" in err, err
        g = d.geometry(box)
        d.settle()
        big, bg = d.capture().crop(g["x"], g["y"], g["w"], g["h"] - 40).grey_scaled(3)
        path = os.path.join(d.tmp.name, "box.png")
        big.padded(16, bytes((bg, bg, bg))).save(path)
        shown = subprocess.run(["tesseract", path, "stdout", "--psm", "6"], capture_output=True,
                               timeout=60).stdout.decode(errors="replace")
        assert "PseudoColor" in shown and "TrueColor" in shown, "the box reads %r" % shown
        assert p.poll() is None, "deskball ended under its box: %s" % p.returncode
        answer_error_box(d, p, box, "windowfocus")


def answer_error_box(d, p, box, focus):
    """OK on the game's error box (focused with xdotool's `focus` command)
    ends the program with exit code 1."""
    import subprocess
    d.xdotool(focus, "--sync", box)
    d.xdotool("key", "Return")
    try:
        rc = p.wait(timeout=20)
    except subprocess.TimeoutExpired:
        raise AssertionError("deskball did not exit after its box")
    assert rc == 1, "exit code %s, stderr: %s" % (rc, d.log("deskball"))


def case_snapshot_fails(args):
    """The first snapshot cannot be allocated (a screen bigger than the
    memory the game may use, by its address-space limit): the constructor
    fails after the window and the timer exist. The error box shows, the
    program stays up under it (no tick reaches the half-made form), the
    game's window never shows, and OK ends it with exit code 1."""
    side = 4096  # a snapshot of 64 MiB, over the limit
    with Desktop(args.helper, screen="%dx%dx24" % (side, side)) as d:
        limit = 48 << 20  # the game itself needs some 15 MiB
        p = d.spawn(["prlimit", "--as=%d" % limit, args.deskball], name="deskball")
        dialog = wait_for("the error box", lambda: d.run(
            ["xdotool", "search", "--onlyvisible", "--name", "^deskball$"]).split(), timeout=30)[0]
        err = d.log("deskball")
        assert "deskball: std::bad_alloc." in err, err
        time.sleep(1)  # some thirty ticks' time
        assert p.poll() is None, "deskball ended under its box: %s, %s" % (p.returncode, d.log("deskball"))
        assert d.find_window("deskball") in (None, int(dialog)), "the game's window showed"
        answer_error_box(d, p, dialog, "windowactivate")


CASES = {
    "start.depth24": case_start,
    "start.depth16": lambda a: case_start(a, screen="1024x768x16"),
    "start.no_shm": lambda a: case_start(a, xvfb_args=["-extension", "MIT-SHM"]),
    "window": case_window,
    "play.depth24": case_play,
    "play.depth16": lambda a: case_play(a, screen="1024x768x16"),
    "close.escape": close_by("escape"),
    "close.wm_close": close_by("wm_close"),
    "close.menu_quit": close_by("menu_quit"),
    "close.destroyed": close_by("destroyed"),
    "close.destroyed_i3": close_by("destroyed", wm="i3"),
    "close.unmapped": close_by("unmapped"),
    "window.put_away": case_window_put_away,
    "close.sigterm": close_by("SIGTERM"),
    "close.sigint": close_by("SIGINT"),
    "close.sighup": close_by("SIGHUP"),
    "close.signal_in_message_box": case_signal_in_message_box,
    "close.signal_behind_keys": case_signal_behind_keys,
    "close.second_signal": case_second_signal,
    "keys.after_new_game": case_keys_after_new_game,
    "stderr_closed": case_stderr_closed,
    "locked.i3lock_screen_shrunk": lambda a: case_locker(a, "i3lock", shrunk=True),
    "monitors.message_box": case_message_box_monitor,
    "monitors.primary_moved": case_primary_moved,
    "screen.shrunk": case_screen_shrunk,
    "composited.started_later": compositor_started(then_new_game=True),
    "composited.overlay_destroyed": overlay_taken("destroyed"),
    "composited.overlay_unmapped": overlay_taken("unmapped"),
    "composited.started_mid_game": compositor_started(then_new_game=False),
    "composited.overlay_destroyed_mid_game": overlay_taken("destroyed", then_new_game=False),
    "composited.overlay_unmapped_mid_game": overlay_taken("unmapped", then_new_game=False),
    "composited.xcompmgr_killed": compositor_stops("xcompmgr"),
    "composited.random_stops": case_random_stops,
    "composited.no_server_grab": case_no_server_grab,
    "composited.picom_killed": compositor_stops("picom"),
    "composited.xfwm4_switched_off": compositor_stops("xfwm4_off"),
    "keys.refresh": case_refresh,
    "keys.new_game": case_new_game,
    "keys.arrows": case_arrows,
    "keys.shortcut_modifiers": case_shortcut_modifiers,
    "server_killed": case_server_killed,
    "composited.xcompmgr": lambda a: case_composited(a, "xcompmgr"),
    "composited.picom": lambda a: case_composited(a, "picom"),
    "composited.shaped": lambda a: case_composited(a, "xcompmgr", 24, {"DESKBALL_OVERLAY": "shaped"}),
    "composited.xcompmgr_shadows": lambda a: case_composited(a, "xcompmgr.shadows", shadows=True),
    "composited.picom_shadows": lambda a: case_composited(a, "picom.shadows", shadows=True),
    # A window manager that composites by itself (the others' pictures need
    # the desktop matrix's looser block counts: see desktop.*).
    "composited.xfwm4": lambda a: case_composited(a, None, shadows=True, wm="xfwm4.composited"),
    "monitors.right_primary": case_monitors,
    "refused.no_display": refused({}, "DISPLAY is not set"),
    # A Wayland session plays on the Wayland backend (here: no compositor
    # answers); X11 asked for in one without DISPLAY says why it cannot.
    "refused.wayland_only": refused({"WAYLAND_DISPLAY": "wayland-0"},
                                    "cannot connect to the Wayland display 'wayland-0'"),
    "refused.wayland_only_x11": refused({"WAYLAND_DISPLAY": "wayland-0", "DESKBALL_BACKEND": "x11"},
                                        "only a Wayland display is set"),
    "refused.unreachable": case_unreachable,
    "refused.pseudocolor": case_pseudocolor,
    "failure.snapshot": case_snapshot_fails,
}


CASES.update({"locked." + name: (lambda n: lambda a: case_locker(a, n))(name) for name in LOCKERS})
CASES["locked.xsecurelock_over_compositor"] = case_locker_composited
CASES.update(matrix.CASES)
# Cases on a window manager that may not be installed: listed only where it is.
NEEDS = {"close.destroyed_i3": "i3", "composited.xfwm4": "xfwm4", "composited.xfwm4_switched_off": "xfwm4"}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--deskball")
    p.add_argument("--helper")
    p.add_argument("--list", action="store_true", help="the cases this machine can run")
    p.add_argument("--shots", help="a folder for images of the screen when a desktop's check fails")
    p.add_argument("case", nargs="?", choices=list(CASES))
    args = p.parse_args()
    if args.list:
        print("\n".join(c for c in CASES if not c.startswith("desktop.") and c not in NEEDS or
                        c.startswith("desktop.") and matrix.available(c.split(".", 1)[1]) or
                        c in NEEDS and (matrix.required() or shutil.which(NEEDS[c]))))
        return 0
    if not (args.deskball and args.helper and args.case):
        p.error("a case needs --deskball, --helper and the case's name")
    if args.shots:
        os.makedirs(args.shots, exist_ok=True)

    # Ends the case (and, through the with blocks, its desktop) before CTest's
    # own timeout would kill this process and nothing else.
    def overtime(*_):
        raise AssertionError("the case ran too long")

    signal.signal(signal.SIGALRM, overtime)
    signal.alarm(int(os.environ.get("DESKBALL_E2E_LIMIT", "150")))
    if args.case in NEEDS and not shutil.which(NEEDS[args.case]):
        raise AssertionError("%s is not installed (package %s)" % (NEEDS[args.case], NEEDS[args.case]))
    CASES[args.case](args)
    print("ok:", args.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
