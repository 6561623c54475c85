#!/usr/bin/env python3
"""End-to-end tests of deskball's native Wayland backend on a real
compositor: headless sway (wlroots), KWin nested in it, headless
gnome-shell (picture mode, gnome_session.py), and weston and bare mutter
for the refusal. Run one
case:

    e2e.py --deskball PATH --pointer PATH CASE

Each case starts its own compositor (see session.py). The block counts the
game's title is checked against are computed here from a grim capture taken
before the game starts, with the game's rule restated from the outside
(tests/x11/desktop.py's block_cells).
"""

import argparse
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import time

from session import Session, client_rule, tool, wait_for

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "x11"))
from desktop import CELL, block_cells  # noqa: E402

SIZE = (1024, 768)
BAND = 48          # the overlay takes the pointer in this many rows at the bottom
PADDLE_LIFT = 34   # the paddle's top row is this far above the bottom
# A client window full of blocks, far enough up that the first balls take a
# few seconds to reach it (the count is read off the screen meanwhile), and
# a low one in the bottom rows, which never hold blocks: it reaches into the
# band, so a click can be tried on both sides of the band's edge over the
# same window, and the paddle runs over it.
CLIENT = (200, 100, 600, 300)
LOW = (600, 704, 400, 64)
TITLE = (0, 8, 100, 26)  # where the tool window shows the count
BG = 0x3A6EA5
HOME = (5, 300)          # where the pointer rests
ON_MENU = (90, 56)       # over the game's window, away from the count
PORTAL = "/usr/libexec/xdg-desktop-portal"
PORTAL_WLR = "/usr/libexec/xdg-desktop-portal-wlr"
PORTAL_WLR_PICTURE = "/tmp/out.png"


class Pointer:
    """The test's mouse, moved in an output's pixels. With several outputs
    side by side, left is where the one it moves on starts."""

    def __init__(self, s, binary, keyboard=False, left=0):
        self.p = s.spawn([binary] + (["--keyboard"] if keyboard else []), "pointer", stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE)
        self._expect("ready")
        self.left = left
        if s.outputs > 1:
            self.send("area %d %d" % (s.size[0] * s.outputs, s.size[1]))

    def _expect(self, word):
        r, _, _ = select.select([self.p.stdout], [], [], 10)
        line = self.p.stdout.readline().decode().strip() if r else ""
        assert line == word, "virtual pointer said %r" % line

    def send(self, line):
        self.p.stdin.write((line + "\n").encode())
        self.p.stdin.flush()
        self._expect("ok")

    def move(self, x, y):
        self.send("move %d %d" % (self.left + x, y))

    def click(self, x, y):
        self.move(x, y)
        self.send("click")


class Game:
    def __init__(self, s, binary, extra_env=None, close_stderr=False, title=TITLE, output=None):
        self.s = s
        self.title = title
        self.output = output  # the output the game is to take, where there are several
        self.proc = s.spawn([binary], "deskball", extra_env=extra_env, close_stderr=close_stderr)
        self.last = None

    def alive(self):
        if self.proc.poll() is not None:
            raise AssertionError("deskball exited with %s: %s" % (self.proc.returncode, self.s.log("deskball")))

    def read_titles(self, img=None):
        """The number on the tool window's title line, read off one capture
        by OCR in a few ways (tesseract misreads a digit now and then, and
        seldom the same way twice)."""
        self.alive()
        img = img or self.s.capture(self.output)
        x, y, w, h = self.title
        crop = os.path.join(self.s.dir, "title.ppm")
        with open(crop, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (w, h))
            for j in range(h):
                f.write(img.row(y + j)[3 * x:3 * (x + w)])
        reads = []
        for scale, how in (("300%", ["-filter", "point"]), ("300%", ["-colorspace", "gray"]),
                           ("400%", ["-colorspace", "gray"])):
            big = os.path.join(self.s.dir, "title.png")
            subprocess.run([tool("convert"), crop] + how + ["-scale", scale, "-bordercolor", "white", "-border", "30",
                                                           big], check=True)
            r = subprocess.run([tool("tesseract"), big, "-", "--psm", "7", "-c",
                                "tessedit_char_whitelist=0123456789"], capture_output=True)
            m = re.fullmatch(r"\s*(\d+)\s*", r.stdout.decode())
            if m:
                reads.append(int(m.group(1)))
        return reads

    def read_title(self):
        """The reading most of the ways agree on, or None."""
        reads = self.read_titles()
        for v in reads:
            if reads.count(v) >= 2:
                return v
        return None

    def first_title(self):
        """The title line as the game first shows it: captured as soon as
        the window is up (reading it takes a while; the balls may break a
        block meanwhile)."""
        x, y, w, h = self.title

        def up():
            self.alive()
            img = self.s.capture(self.output)
            return img if img.px(x + w // 2, y + h // 2) != BG else None

        wait_for("the game's window", up, timeout=30, interval=0.05)
        time.sleep(0.1)  # its text drawn
        return self.read_titles(self.s.capture(self.output))

    def title_after(self, keys):
        """The title line as the game first shows it after the keys (F5):
        captured as soon as it reads differently (the balls of a new game
        may break blocks while it is read)."""
        x, y, w, h = self.title

        def crop(img):
            return b"".join(img.row(y + j)[3 * x:3 * (x + w)] for j in range(h))

        old = crop(self.s.capture(self.output))
        self.s.keys(*keys)

        def changed():
            self.alive()
            img = self.s.capture(self.output)
            return img if crop(img) != old and img.px(x + w // 2, y + h // 2) != BG else None

        wait_for("the title line to change", changed, timeout=30, interval=0.05)
        time.sleep(0.1)  # its text drawn
        return self.read_titles(self.s.capture(self.output))

    def shows(self, value, timeout=30):
        """Waits until the title line reads value (in any of the ways)."""
        last = [None]

        def check():
            last[0] = self.read_titles()
            return value in last[0]

        try:
            wait_for("the title %d" % value, check, timeout=timeout, interval=0.3)
        except AssertionError:
            raise AssertionError("the title line reads %s, not %d" % (last[0], value))

    def wait_exit(self, timeout=20):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("deskball did not exit")



def escape_in_band(s, pointer, g):
    """Escape with the pointer in the band (the game has the keys there)
    ends the game with exit code 0; where the pointer was left."""
    at = (300, SIZE[1] - 20)
    pointer.move(*at)
    time.sleep(0.3)
    s.keys("Escape")
    rc = g.wait_exit()
    assert rc == 0, "exit code %s: %s" % (rc, s.log("deskball"))
    return at


def still_capture(s, what, pause=0.3, timeout=15, output=None):
    """The output once two captures a pause apart are the same (windows
    that float into place, a compositor still fading, an overlay being
    cleared): that capture."""
    last = [s.capture(output)]

    def settled():
        time.sleep(pause)
        img = s.capture(output)
        same = img.data == last[0].data
        last[0] = img
        return same

    wait_for(what, settled, timeout=timeout)
    return last[0]

def paddle_left(img, before):
    """The left end of the paddle: the longest run of changed pixels on its
    two rows (a ball or a chip makes a far shorter run)."""
    best, best_len = None, 0
    for y in (img.height - PADDLE_LIFT, img.height - PADDLE_LIFT + 1):
        a, b = img.row(y), before.row(y)
        start = None
        for x in range(img.width + 1):
            changed = x < img.width and a[3 * x:3 * x + 3] != b[3 * x:3 * x + 3]
            if changed and start is None:
                start = x
            elif not changed and start is not None:
                if x - start > best_len:
                    best, best_len = start, x - start
                start = None
    return best if best_len >= 24 else None


def clicks(path):
    try:
        with open(path) as f:
            return f.read().count("button") // 2  # a press and a release
    except FileNotFoundError:
        return 0


def session(scale=1, size=SIZE, **kw):
    """Sway with the two client windows; at a scale other than 1 the
    output keeps its pixels (SIZE) and the windows their places in pixels
    (sway places them in logical units)."""
    def rule(r, name="client"):
        return client_rule(*(round(v / scale) for v in r), name=name)

    extra = rule(CLIENT) + "\n" + rule(LOW, name="low")
    if scale != 1:
        extra += "\noutput HEADLESS-1 scale %s" % scale
    return Session(size=size, sway_extra=extra, **kw)


def title_at(scale):
    """Where the tool window shows the count: the toolkit draws it at the
    output's scale, 8 pixels down as ever."""
    x, y, w, h = TITLE
    return (x, y, round(w * scale), round(h * scale))


def start(args, s, extra_env=None, home=HOME, scale=1, output=None, left=0):
    """The client windows, the capture before the game (the pointer at
    home), the game. Returns the low window's click record. output, left:
    the output the windows and the game are on (of several), and where it
    starts in the pointer's area."""
    # Sizes in logical units too: a foot window bigger than its place would
    # draw past it.
    s.client(round(CLIENT[2] / scale), round(CLIENT[3] / scale))
    clicks_file = s.client(round(LOW[2] / scale), round(LOW[3] / scale), name="low")
    for x, y, w, h in (CLIENT, LOW):
        wait_for("a client window", lambda: s.capture(output).px(x + 5, y + h - 5) != 0x3A6EA5, timeout=20,
                 interval=0.2)
    # The pointer shows in captures (a headless output draws it into the
    # frame): it rests at HOME, away from the band and the tool window,
    # whenever the output is compared with this capture.
    pointer = Pointer(s, args.pointer, left=left)
    pointer.move(*home)
    # Settled: windows that float into place redraw their text on the way.
    before = still_capture(s, "the desktop settled", output=output)
    expected = len(block_cells(before))
    g = Game(s, args.deskball, extra_env, title=title_at(scale), output=output)
    return before, expected, g, pointer, clicks_file


# --- cases ------------------------------------------------------------------

def case_play(args, scale=1, size=SIZE):
    """The count is the screen's, sprites show over the client, the paddle
    follows the pointer in the band, clicks pass through elsewhere, and the
    count falls. At a scale other than 1 the game plays in the output's
    pixels, as a capture holds them: the same count, the paddle under the
    pointer to the pixel. (The test's pointer moves in the output's
    pixels.)"""
    assert size[1] == SIZE[1]  # the rows the checks look at
    with session(scale, size) as s:
        before, expected, g, pointer, clicks_file = start(args, s, scale=scale)
        assert expected > 50, expected
        reads = g.first_title()
        assert expected in reads, "the title line reads %s, the screen has %d blocks" % (reads, expected)

        # The paddle follows the pointer while it is in the band.
        for x in (300, 900, 620):
            pointer.move(x, SIZE[1] - 20)
            wait_for("the paddle at x=%d" % x, lambda: paddle_left(s.capture(), before) == x, timeout=5)
        # ... and stays when it leaves.
        pointer.move(100, 500)
        time.sleep(0.3)
        assert paddle_left(s.capture(), before) == 620

        # The paddle's pixels over the low client window are the game's.
        img = s.capture()
        y = SIZE[1] - PADDLE_LIFT + 1
        assert LOW[1] < y < LOW[1] + LOW[3] and LOW[0] < 620 < LOW[0] + LOW[2] - 32
        assert sum(img.px(x, y) != before.px(x, y) for x in range(620, 652)) >= 24

        # A click above the band reaches the client; one in the band does not.
        n = clicks(clicks_file)
        pointer.click(800, SIZE[1] - BAND - 6)
        wait_for("the client's click", lambda: clicks(clicks_file) == n + 1, timeout=10)
        # The client now shows something else. Where the paddle was (at 900)
        # and has gone, the game restored its snapshot as transparency: the
        # live window shows, not the picture from before the game.
        y = SIZE[1] - PADDLE_LIFT + 1
        # (foot at 1.5 on a loaded machine now and then leaves a click's
        # change undrawn: a second click above the band redraws it.)
        def new_content():
            return sum(s.capture().px(x, y) == 0x202020 for x in range(904, 928)) >= 20
        try:
            wait_for("the window's new content where the paddle was", new_content, timeout=10)
        except AssertionError:
            pointer.click(800, SIZE[1] - BAND - 6)
            n += 1
            wait_for("the client's second click", lambda: clicks(clicks_file) == n + 1, timeout=10)
            wait_for("the window's new content where the paddle was", new_content, timeout=10)
        pointer.click(800, SIZE[1] - 10)
        time.sleep(0.5)
        assert clicks(clicks_file) == n + 1, "a click in the band reached the client"

        wait_for("blocks broken", lambda: (g.read_title() or expected) < expected, timeout=60, interval=0.5)
        # Broken blocks show the background tile where the desktop had a block.
        g.alive()

        # Escape (the pointer in the band: the game has the keys there) ends
        # the game, and the output is the desktop's again: outside the two
        # windows (whose text the click changed) and the pointer, as before.
        at = escape_in_band(s, pointer, g)
        keep_out = [(x - 2, y - 2, w + 4, h + 4) for x, y, w, h in (CLIENT, LOW)] + [
            (px - 4, py - 4, 44 * scale, 44 * scale) for px, py in (at, HOME)]
        try:
            wait_for("the output as before the game", lambda: s.capture().differing(before, keep_out) == 0,
                     timeout=10, interval=0.3)
        except AssertionError:
            img = s.capture()
            where = [(x, y) for y in range(img.height) for x in range(img.width)
                     if img.px(x, y) != before.px(x, y)
                     and not any(kx <= x < kx + kw and ky <= y < ky + kh for kx, ky, kw, kh in keep_out)]
            raise AssertionError("%d pixels differ after the game, first %s: %s" % (
                len(where), where[:8], ["%06X" % img.px(x, y) for x, y in where[:8]]))


def paddle_moved(s, pointer, x_from, x_to):
    """Whether the paddle, following the pointer in the band from x_from
    to x_to (left of it), stands at x_to to the pixel: the leftmost of the
    two runs its move changed on its rows. (For a desktop the test has no
    picture of without the game.)"""
    y = SIZE[1] - 20
    pointer.move(x_from, y)
    # The paddle at rest at x_from (a loaded machine may draw it late): its
    # rows the same in two captures a moment apart.
    rows = (SIZE[1] - PADDLE_LIFT, SIZE[1] - PADDLE_LIFT + 1)
    last = [s.capture()]

    def at_rest():
        time.sleep(0.3)
        img = s.capture()
        same = all(img.row(r) == last[0].row(r) for r in rows)
        last[0] = img
        return same

    wait_for("the paddle at rest at x=%d" % x_from, at_rest, timeout=10, interval=0)
    a = last[0]
    pointer.move(x_to, y)
    try:
        return wait_for("the paddle at x=%d" % x_to, lambda: paddle_left(s.capture(), a) == x_to, timeout=5)
    except AssertionError:
        # Moved once more (a loaded sway now and then lost the move just
        # after a change of scale): it must then stand there.
        pointer.move(x_to + 1, y)
        pointer.move(x_to, y)
        return wait_for("the paddle at x=%d" % x_to, lambda: paddle_left(s.capture(), a) == x_to, timeout=5)


def case_rescale(args, scale_from, scale_to):
    """The output's scale changes during a game: the game goes on in the
    output's pixels (the paddle under the pointer to the pixel, none of it
    off the screen), and F5 counts the desktop as the new scale lays it
    out."""
    with session(scale_from) as s:
        before, expected, g, pointer, _ = start(args, s, home=ON_MENU, scale=scale_from)
        assert expected in g.first_title()
        s.run([tool("swaymsg"), "output HEADLESS-1 scale %s" % scale_to])
        g.title = title_at(scale_to)
        # Where the windows leave the paddle's rows to the desktop at both
        # scales (left of both client windows).
        paddle_moved(s, pointer, 340, 120)
        g.alive()
        # Stopped (the pointer in the band), the overlay cleared (over the
        # game's window): the desktop as it is now, counted without the
        # game's window, under which lie no blocks.
        s.keys("F8")
        pointer.move(*ON_MENU)
        time.sleep(0.3)
        s.keys("F4")
        cleared = still_capture(s, "the overlay cleared", timeout=10)
        window = (0, 0, round(160 * scale_to), round(100 * scale_to))
        cells = block_cells(cleared, bg=BG, blank=[window])
        # The game's snapshot has the pointer where the window was (this
        # headless output draws it into frames): its cells, seen 20 rows
        # lower over the plain desktop, count too.
        pointer.move(ON_MENU[0], ON_MENU[1] + 20 * CELL)
        time.sleep(0.5)
        low = s.capture()
        cells |= {(c, r - 20) for c, r in block_cells(low, bg=BG)
                  if 20 * CELL <= r * CELL < 20 * CELL + window[3] and c * CELL < window[2]}
        now = len(cells)
        pointer.move(*ON_MENU)
        time.sleep(0.3)
        assert now != expected, "the desktop looks the same at the new scale: no test"
        # As after F8 and F5 at one scale: a sprite that stood over a broken
        # block's tile when the game stopped may leave a few blocks broken.
        reads = g.title_after(["F5"])
        assert any(now - 4 <= n <= now for n in reads), "the title line reads %s, the output has %d blocks" % (
            reads, now)
        paddle_moved(s, pointer, 340, 120)
        pointer.move(*ON_MENU)
        time.sleep(0.3)
        s.keys("Escape")
        rc = g.wait_exit()
        assert rc == 0, "exit code %s: %s" % (rc, s.log("deskball"))


def case_two_outputs(args, focused):
    """Two outputs side by side: the game takes the one the user works on
    (sway's focused one: the left or the right one), with its tool window:
    the count is that output's, the paddle follows the pointer there, the
    other output shows nothing of the game, and Escape gives the output
    back."""
    with session(outputs=2) as s:
        out, other_out = "HEADLESS-%d" % focused, "HEADLESS-%d" % (3 - focused)
        s.run([tool("swaymsg"), "focus output " + out])
        before, expected, g, pointer, _ = start(args, s, output=out, left=SIZE[0] * (focused - 1))
        assert expected > 50, expected
        reads = g.first_title()
        assert expected in reads, "the title line reads %s, the output has %d blocks" % (reads, expected)
        for x in (300, 900):
            pointer.move(x, SIZE[1] - 20)
            wait_for("the paddle at x=%d" % x, lambda: paddle_left(s.capture(out), before) == x, timeout=5)
        wait_for("blocks broken", lambda: (g.read_title() or expected) < expected, timeout=60, interval=0.5)
        other = s.capture(other_out)
        shown = sum(other.px(x, y) != BG for y in range(other.height) for x in range(other.width))
        assert shown == 0, "%d pixels of the game on the other output" % shown
        at = escape_in_band(s, pointer, g)
        keep_out = [(px - 4, py - 4, 44, 44) for px, py in (at, HOME)]
        wait_for("the output as before the game", lambda: s.capture(out).differing(before, keep_out) == 0,
                 timeout=10, interval=0.3)


def case_keys(args):
    """F8 stops, F4 clears the overlay, F5 counts the desktop as it is, and
    Escape ends the game leaving the output as it was."""
    with session() as s:
        # The pointer rests over the game's window (the game has the keys
        # there), in every capture: this headless output draws it into the
        # game's snapshots too, where F5 takes the window away.
        before, expected, g, pointer, _ = start(args, s, home=ON_MENU)
        assert expected in g.first_title()
        pointer.move(500, SIZE[1] - 20)
        wait_for("blocks broken", lambda: (g.read_title() or expected) < expected - 2, timeout=60, interval=0.5)
        played = g.read_title()
        # The keys go to the game while the pointer is over its window or
        # its band. F8 takes the background colour under the pointer's last
        # place in the band (the only place a Wayland client learns it): the
        # desktop's. F8 stops the game, and the band goes with it: the keys
        # are the game's again over its window.
        pointer.move(100, SIZE[1] - 20)
        s.keys("F8")
        pointer.move(*ON_MENU)
        time.sleep(0.3)
        s.keys("F4")
        # Everything the game drew gives way to the live desktop; only its
        # window (and the pointer over it) stays.
        wait_for("the overlay cleared",
                 lambda: s.capture().differing(before, keep_out=[(0, 0, 200, 90)]) == 0, timeout=10, interval=0.3)
        # F5: a new game counts the desktop as it is: the broken blocks are
        # back (F4 cleared their paint). Where a sprite stood over a broken
        # block when F8 stopped the game, the new game's restore of it shows
        # that bit of the block's tile again, as on X11; so up to a few
        # blocks may stay broken.
        s.keys("F5")
        new = wait_for("the new count", lambda: (lambda n: n if n and n > played else None)(g.read_title()),
                       timeout=30, interval=0.3)
        assert expected - 4 <= new <= expected, (new, expected, played)
        s.keys("Escape")
        rc = g.wait_exit()
        assert rc == 0, "exit code %s: %s" % (rc, s.log("deskball"))
        wait_for("the output as before the game", lambda: s.capture().differing(before) == 0, timeout=10,
                 interval=0.3)


def typed(s, name="client"):
    try:
        with open(os.path.join(s.dir, name + ".typed"), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


def case_focus(args):
    """The keyboard follows the pointer: a window clicked after the game's
    gets what is typed (the game does not quit on its Escape), the game gets
    the keys while the pointer is in its band, no click needed; a stopped
    game leaves the band's clicks to the windows (a bottom panel) beneath."""
    with session() as s:
        before, expected, g, pointer, low_clicks = start(args, s)
        assert expected in g.first_title()
        # The game's window clicked first, then another window: the keys go
        # to that one.
        pointer.click(10, 14)
        time.sleep(0.3)
        pointer.click(CLIENT[0] + 300, CLIENT[1] + 150)
        time.sleep(0.3)
        s.run([tool("wtype"), "-s", "400", "ab", "-k", "Escape", "-s", "100"])
        wait_for("the typing in the clicked window", lambda: typed(s) == b"ab\x1b", timeout=5)
        time.sleep(0.5)
        g.alive()

        # The pointer in the band: F8 reaches the game without a click, and
        # stops it; from then on a click in the band reaches the window
        # beneath, as one on a panel along the bottom would.
        pointer.move(700, SIZE[1] - 20)
        time.sleep(0.3)
        s.keys("F8")
        n = clicks(low_clicks)
        wait_for("a click in the band reaching the window beneath once the game stopped",
                 lambda: (pointer.click(700, SIZE[1] - 10), time.sleep(0.3), clicks(low_clicks) > n)[2],
                 timeout=10, interval=0.5)
        assert typed(s) == b"ab\x1b" and typed(s, "low") == b"", (typed(s), typed(s, "low"))
        # The window clicked last has the keys; over the game's window they
        # are the game's again.
        pointer.move(*ON_MENU)
        time.sleep(0.3)
        s.keys("Escape")
        rc = g.wait_exit()
        assert rc == 0, "exit code %s: %s" % (rc, s.log("deskball"))
        assert typed(s, "low") == b"", typed(s, "low")


def nonblack(img):
    return sum(1 for y in range(img.height) for x in range(img.width) if img.px(x, y) != 0)


def case_lock(args):
    """Nothing of the game on a lock screen: under swaylock (sway 1.7 has
    no session-lock protocol: the locker is a layer surface like the game's)
    every capture is the locker's black; after it the game plays on."""
    with session() as s:
        before, expected, g, pointer, _ = start(args, s)
        assert expected in g.first_title()
        pointer.move(500, SIZE[1] - 20)  # the paddle follows, the balls fly
        time.sleep(1)
        lock = s.spawn([tool("swaylock"), "-c", "000000"], "swaylock")
        wait_for("the lock screen", lambda: s.capture().px(SIZE[0] // 2, 2) == 0, timeout=10, interval=0.2)
        union = 0
        for _ in range(12):
            union = max(union, nonblack(s.capture()))
            time.sleep(0.25)
        assert union == 0, "%d pixels of the game on the lock screen" % union
        g.alive()
        lock.terminate()
        lock.wait(5)
        # The game is back: its window shows the count again.
        wait_for("the game's window after the lock", lambda: s.capture().px(TITLE[0] + 50, TITLE[1] + 13) != 0,
                 timeout=10, interval=0.3)
        g.alive()


def light(v):
    return all((v >> k) & 0xFF >= 0xD8 for k in (0, 8, 16))


def box_on(img, keep_out):
    """The bounding box (x0, y0, x1, y1) of the light pixels outside the
    keep_out rectangles (x, y, w, h), and how many there are."""
    xs, ys, n = [], [], 0
    for y in range(img.height):
        for x in range(img.width):
            if any(kx <= x < kx + kw and ky <= y < ky + kh for kx, ky, kw, kh in keep_out):
                continue
            if light(img.px(x, y)):
                xs.append(x)
                ys.append(y)
                n += 1
    return (min(xs), min(ys), max(xs) + 1, max(ys) + 1) if n else None, n


def case_box(args):
    """The game's own box shows whole and answers: on a small desktop whose
    few blocks lie where the win box opens, the balls break them all, and
    the "kuria" box is above the tiles the game painted there (the game
    takes its drawing off the output while its box waits)."""
    size = (400, 240)
    # One block in the lowest row that holds any, right above the paddle's
    # left end, where balls rise from; the box opens centred over it.
    x, y, w, h = 192, size[1] - 80, 16, 16
    picture = os.path.join(os.environ.get("TMPDIR", "/tmp"), "deskball-box-%d.png" % os.getpid())
    subprocess.run([tool("convert"), "-size", "%dx%d" % size, "xc:#%06X" % BG, "-fill", "#202020", "-draw",
                    "rectangle %d,%d %d,%d" % (x, y, x + w - 1, y + h - 1), picture], check=True)
    try:
        s = Session(size=size, bg_image=picture)
    finally:
        os.unlink(picture)
    with s:
        pointer = Pointer(s, args.pointer)
        band = (x + 8, size[1] - 20)  # balls rise from the paddle's left end
        pointer.move(*band)  # the bottom rows hold no blocks
        assert len(block_cells(s.capture())) == 1
        # The game's window (the pointer over it at times) and the band,
        # where the pointer is drawn.
        window = [(0, 0, 120, 90), (0, size[1] - BAND, size[0], BAND)]

        # On so small a screen the balls soon leave it and the game ends
        # ("ende") before the next is due; so a game that has not won in a
        # few seconds is closed and another started.
        deadline = time.monotonic() + 130
        while True:
            g = Game(s, args.deskball)
            wait_for("the game's window", lambda: (g.alive(), s.capture().px(50, 20) != BG)[1], timeout=30)
            time.sleep(0.5)
            pointer.move(band[0] + 3, band[1])  # the band learns where the pointer is
            pointer.move(*band)
            try:
                wait_for("the win box", lambda: (g.alive(), box_on(s.capture(), window)[1] > 3000)[1], timeout=6,
                         interval=0.5)
                break
            except AssertionError:
                if time.monotonic() > deadline:
                    raise
                g.proc.terminate()
                g.wait_exit()
        time.sleep(0.5)
        img = s.capture()
        (x0, y0, x1, y1), n = box_on(img, window)
        assert x0 <= x and x + w <= x1 and y0 <= y and y + h <= y1, ("the box is not over the blocks", (x0, y0, x1, y1))
        # Inside its rounded corners, the box is all box.
        covered = sum(img.px(i, j) == BG for j in range(y0 + 8, y1 - 8) for i in range(x0 + 8, x1 - 8))
        assert covered == 0, "%d pixels of the game's tiles over the box at %s" % (covered, (x0, y0, x1, y1))
        # Answered with a click on its button (bottom right), the box goes
        # and the game stays, stopped.
        pointer.click(x1 - 30, y1 - 20)
        wait_for("the box gone", lambda: box_on(s.capture(), window)[1] < 500, timeout=10, interval=0.3)
        g.alive()
        pointer.move(*ON_MENU)
        time.sleep(0.3)
        s.keys("Escape")
        assert g.wait_exit() == 0, s.log("deskball")


def case_portal(args):
    """Without screencopy's help: the snapshot through the desktop portal
    (xdg-desktop-portal with its wlroots backend, on a private session bus),
    decoded from the PNG it writes, counts the same blocks; the file, a
    picture of the user's whole screen, does not stay."""
    with session() as s:
        bus = "unix:path=" + os.path.join(s.dir, "bus")
        s.spawn(["dbus-daemon", "--session", "--nofork", "--address=" + bus], "dbus")
        wait_for("the session bus", lambda: os.path.exists(os.path.join(s.dir, "bus")))
        # The wlroots backend answers Screenshot; the portal offers it only
        # with an Access backend beside it (GTK's, here). No accessibility
        # bus on this private session bus: GTK would wait for one.
        s.env.update({"DBUS_SESSION_BUS_ADDRESS": bus, "XDG_CURRENT_DESKTOP": "sway:gnome", "NO_AT_BRIDGE": "1"})
        s.spawn([tool("pipewire")], "pipewire")
        time.sleep(1)
        s.spawn([PORTAL_WLR], "xdpw")
        time.sleep(1)
        s.spawn([PORTAL, "--verbose"], "xdp")
        before, expected, g, pointer, _ = start(args, s, {"DESKBALL_CAPTURE": "portal"})
        reads = g.first_title()
        assert expected in reads, "the title line reads %s, the screen has %d blocks" % (reads, expected)
        assert "Handle Screenshot" in s.log("xdp"), s.log("xdp")[-2000:]
        # This portal backend writes its picture to /tmp/out.png (mode
        # 0644); the game reads it and deletes it.
        assert not os.path.exists(PORTAL_WLR_PICTURE), "the portal's picture stays"


def session_bus(s):
    """A session bus of the session's own, for a portal."""
    bus = "unix:path=" + os.path.join(s.dir, "bus")
    s.spawn([tool("dbus-daemon"), "--session", "--nofork", "--address=" + bus], "dbus")
    wait_for("the session bus", lambda: os.path.exists(os.path.join(s.dir, "bus")))
    s.env["DBUS_SESSION_BUS_ADDRESS"] = bus


def standin(s, *argv):
    """The stand-in Screenshot portal (portal_standin.py) on the session's bus."""
    here = os.path.dirname(os.path.abspath(__file__))
    p = s.spawn(["/usr/bin/python3", os.path.join(here, "portal_standin.py")] + list(argv), "standin",
                stdout=subprocess.PIPE)
    r, _, _ = select.select([p.stdout], [], [], 20)
    assert r and p.stdout.readline().strip() == b"ready", s.log("standin")
    return p


def box_shown(s):
    """Whether a box of the game's (a window titled deskball) is mapped."""
    return '"name": "deskball"' in s.run([tool("swaymsg"), "-t", "get_tree"]).decode(errors="replace")


# What the game says when the portal never answers.
UNANSWERED = ("deskball: the desktop portal did not answer the screenshot request within 30 seconds; if it asked "
              "whether to allow screenshots, it asks again when deskball starts or a new game does (F5): allow them "
              "then, without delay (a late answer is not kept); otherwise check that xdg-desktop-portal and your "
              "desktop's portal backend run, or play in an X11 session.")


def case_portal_silent(args):
    """A portal that never answers holds nothing: SIGTERM during the wait
    ends the game at once, with 128 + its number; left alone, the game says
    within its limit (30 s) that the portal did not answer, in a box and on
    stderr, and a signal then ends it as well."""
    with session() as s:
        session_bus(s)
        standin(s, "silent")
        g = Game(s, args.deskball, {"DESKBALL_CAPTURE": "portal"})
        time.sleep(2)
        g.alive()
        g.proc.send_signal(signal.SIGTERM)
        rc = g.wait_exit(timeout=3)
        assert rc == 128 + signal.SIGTERM, "exit code %s: %s" % (rc, s.log("deskball"))

        g = Game(s, args.deskball, {"DESKBALL_CAPTURE": "portal"})
        t0 = time.monotonic()
        wait_for("the game's word", lambda: "did not answer" in s.log("deskball"), timeout=40, interval=0.5)
        took = time.monotonic() - t0
        assert 29 < took < 36, took
        err = s.log("deskball")
        assert err.strip().splitlines() == [
            UNANSWERED], err
        wait_for("the box", lambda: box_shown(s), timeout=10, interval=0.3)
        g.proc.send_signal(signal.SIGTERM)
        rc = g.wait_exit(timeout=3)
        assert rc == 128 + signal.SIGTERM, "exit code %s: %s" % (rc, s.log("deskball"))


def case_portal_cancel(args):
    """A portal that cancels (KDE's, where KWin cannot take screenshots):
    the game says what happened and what to do, and keeps no file."""
    with session() as s:
        session_bus(s)
        standin(s, "cancel")
        g = Game(s, args.deskball, {"DESKBALL_CAPTURE": "portal"})
        wait_for("the box", lambda: box_shown(s), timeout=20, interval=0.3)
        err = s.log("deskball")
        assert "cancelled the screenshot deskball needs" in err and "X11 session" in err, err
        assert "response 1" not in err, err
        g.proc.send_signal(signal.SIGTERM)
        g.wait_exit(timeout=3)


def case_kwin(args, scale=1):
    """KDE's compositor (kwin_wayland 5.27), nested in headless sway: the
    game sees the desktop through the Screenshot portal (a stand-in on the
    test's bus, capturing sway's output, where KWin's window fills it: KWin
    composites with QPainter here and takes no screenshots itself), counts
    the blocks of a window on KWin, the paddle follows the pointer, the keys
    reach the game without a click, also after F5, and no picture is left.
    (A foot window did not show on this nested KWin; the desktop is a
    wallpaper.) At a scale other than 1 KWin's output has SIZE pixels at
    that scale, the game plays in them, and the test's pointer moves in
    them."""
    extra = "output HEADLESS-1 scale %s" % scale if scale != 1 else ""
    with Session(size=SIZE, sway_extra=extra) as s:
        session_bus(s)
        sway = s.env["WAYLAND_DISPLAY"]
        # A plain copy drops the file capability (cap_sys_resource) that keeps
        # the installed binary from starting as an unprivileged user.
        # The test's hands (a pointer, and a keyboard with the default
        # keymap: see virtual_pointer.cpp) and eyes (grim) are sway's, and
        # reach KWin through its window; both devices exist before KWin
        # starts, which takes its host's keyboard only then.
        pointer = Pointer(s, args.pointer, keyboard=True)
        pointer.move(*HOME)
        kwin = os.path.join(s.dir, "kwin_wayland")
        shutil.copy(tool("kwin_wayland"), kwin)
        os.chmod(kwin, 0o755)
        s.spawn([kwin, "--wayland-display", sway, "--no-lockscreen", "--no-global-shortcuts", "--no-kactivities",
                 "--width", str(round(SIZE[0] / scale)), "--height", str(round(SIZE[1] / scale)),
                 "--scale", str(scale), "--socket", "wayland-kwin"], "kwin",
                {"XDG_SESSION_TYPE": "wayland", "KWIN_COMPOSE": "Q"})
        wait_for("KWin's socket", lambda: os.path.exists(os.path.join(s.dir, "wayland-kwin")), timeout=30)
        pictures = os.path.join(s.dir, "pictures.log")
        s.env["PORTAL_STANDIN_LOG"] = pictures
        standin(s, "capture", tool("grim"))
        on_kwin = {"WAYLAND_DISPLAY": "wayland-kwin"}
        # KWin draws no wallpaper of its own: swaybg puts one up (a layer
        # surface, as Plasma's desktop is), with a field of blocks.
        picture = os.path.join(s.dir, "wallpaper.png")
        subprocess.run([tool("convert"), "-size", "%dx%d" % SIZE, "xc:#%06X" % BG, "-fill", "#202020", "-draw",
                        "rectangle 304,208 495,303", picture], check=True)
        if s.user:
            os.chown(picture, s.user.pw_uid, s.user.pw_gid)
        s.spawn([tool("swaybg"), "-i", picture, "-m", "stretch"], "swaybg", on_kwin)
        wait_for("the wallpaper", lambda: len(block_cells(s.capture())) >= 72, timeout=30, interval=0.3)
        settled = still_capture(s, "KWin settled", pause=0.5)
        expected = len(block_cells(settled))
        g = Game(s, args.deskball, on_kwin, title=title_at(scale))
        reads = g.first_title()
        assert expected in reads, "the title line reads %s, the screen has %d blocks" % (reads, expected)
        with open(pictures) as f:
            written = f.read().split()
        assert written and not any(os.path.exists(p) for p in written), written

        # The paddle follows the pointer in the band; there the keys are
        # the game's, no click needed, and again after F5.
        pointer.move(600, SIZE[1] - 20)
        wait_for("the paddle at x=600", lambda: paddle_left(s.capture(), settled) == 600, timeout=10)
        pointer.send("key F5")
        wait_for("the new game's picture", lambda: len(open(pictures).read().split()) > len(written), timeout=20)
        time.sleep(1)
        pointer.send("key Escape")
        rc = g.wait_exit()
        assert rc == 0, "exit code %s: %s" % (rc, s.log("deskball"))
        with open(pictures) as f:
            written = f.read().split()
        assert not any(os.path.exists(p) for p in written), written


def case_signal_in_box(args):
    """A signal while the won game's box is open: the box gives way and the
    game ends at once with 128 + the signal's number (it does not wait for
    the user); a second signal before the first is handled ends the
    program the signal's default way."""
    for signals, expected in (((signal.SIGTERM,), 128 + signal.SIGTERM),
                              ((signal.SIGTERM, signal.SIGINT), None)):
        with Session(size=SIZE) as s:  # no blocks: the first tick wins, and the box opens
            g = Game(s, args.deskball)
            wait_for("the box", lambda: '"name": "ende"' in s.run(["swaymsg", "-t", "get_tree"]).decode(errors="replace"),
                     timeout=30, interval=0.3)
            if len(signals) > 1:
                os.kill(g.proc.pid, signal.SIGSTOP)  # both arrive before the loop sees the first
            for n in signals:
                os.kill(g.proc.pid, n)
            os.kill(g.proc.pid, signal.SIGCONT)
            t0 = time.monotonic()
            rc = g.wait_exit(timeout=10)
            took = time.monotonic() - t0
            if expected is None:
                assert rc < 0, "exit code %s: the second signal did not end it the default way" % rc
            else:
                assert rc == expected, "exit code %s, stderr: %s" % (rc, s.log("deskball"))
                assert took < 2, "the game took %.1f s to end" % took


GNOME_SIZE = (1280, 800)  # logical: the monitor has this many pixels times its scale
GNOME_BAR_HEIGHT = 32     # gnome-shell's top bar, whose clock moves on


def gnome_game_up(s, g, before, scale=1):
    """Waits for the game's picture and tool window on gnome-shell; sets
    g.title to the tool window's count line. Returns the capture, and the
    corner the tool window is in. With several monitors side by side (a capture
    holds them all) the tool window is looked for in the top-left corner
    of each: GNOME places it."""
    w, h = before.width, before.height
    lefts = range(0, w, w // s.outputs)
    corner = round(200 * scale)
    bar = round(GNOME_BAR_HEIGHT * scale)

    def window_up():
        g.alive()
        img = s.capture()
        # gnome-shell flashes the screen white as the portal reads it.
        if any(img.px(x, y) != before.px(x, y) for x, y in ((w - 10, h - 10), (700, 700), (1000, 300))):
            return None
        for left in lefts:
            # Rows where the window changed the column, below the top bar
            # (GNOME puts it on the monitor with the pointer, here always
            # the one with the bar): from its title bar's first light row
            # (its shadow is dark).
            x = left + round(30 * scale)
            rows = [y for y in range(bar, corner) if far(img.px(x, y), before.px(x, y))]
            top = next((y for y in rows if light(img.px(x, y))), None)
            if len(rows) > 40 * scale and top is not None:
                return img, left, [y for y in rows if y >= top]
        return None

    img, left, rows = wait_for("the game's window", window_up, timeout=30, interval=0.2)
    # The label under the window's title bar (its title bar says the same),
    # drawn by GTK at the monitor's scale.
    g.title = (left, rows[0] + round(36 * scale), round(100 * scale), round(26 * scale))
    # With its shadow, which falls on the monitor to the left, if any.
    shadow = round(40 * scale)
    return img, (left - shadow, 0, corner + shadow, corner)


def far(a, b):
    """Whether two pixels differ by more than a shade."""
    return any(abs((a >> k & 0xFF) - (b >> k & 0xFF)) > 16 for k in (0, 8, 16))


def gnome_clock(img, scale=1, bar_left=0, bar_width=None):
    """Where gnome-shell's clock is: in the middle of its top bar, which
    lies from bar_left over bar_width (the whole capture by default)."""
    middle = bar_left + (bar_width or img.width) // 2
    return (middle - round(100 * scale), 0, round(200 * scale), round(GNOME_BAR_HEIGHT * scale))


def picture_is_desktop(img, before, tool_window, scale=1, bar_left=0, bar_width=None):
    """The game's picture is the snapshot pixel for pixel: beside the tool
    window and the clock (in the middle of the top bar, which lies from
    bar_left over bar_width), only the sprites (balls, paddle, chips) and
    broken blocks differ. A picture laid on the monitor scaled, or off by a
    pixel, or put below the top bar rather than over it, differs along
    every edge of the bar's text and icons."""
    off = img.differing(before, [tool_window, gnome_clock(before, scale, bar_left, bar_width)])
    assert off < 1500, "%d pixels of the picture are not the desktop's" % off


def case_gnome(args, scale=1):
    """Picture mode on headless gnome-shell (no layer-shell): the count is
    the screen's, the game's picture covers the output with the sprites on
    it, the paddle follows the pointer anywhere on it, F8 stops the game and
    F4 takes its drawing off the picture, F5 plays a new game
    from the screen as it is, Escape ends the game and the output is the
    desktop's again (the picture gone), and no snapshot file of the
    portal's is left behind. At a scale other than 1 the monitor has
    GNOME_SIZE times as many pixels, the game plays in them as the portal's
    picture holds them, and its picture lies on them one to one; every
    place below is in the monitor's pixels (the pointer moves in them)."""
    from gnome_session import GnomeSession
    size = (round(GNOME_SIZE[0] * scale), round(GNOME_SIZE[1] * scale))
    bar = (0, 0, size[0], round(GNOME_BAR_HEIGHT * scale))
    # Absolute pointer motion (through a screen-cast stream, which needs
    # PipeWire) lands on a pixel at any scale; relative motion is scaled by
    # mutter on a scaled monitor.
    with GnomeSession(size=size, scale=scale, pipewire=scale != 1) as s:
        assert s.area == (GNOME_SIZE if scale != int(scale) else size), s.area
        s.move(*HOME)
        time.sleep(0.5)
        before = still_capture(s, "the desktop settled")
        assert (before.width, before.height) == size
        expected = len(block_cells(before))
        assert expected > 50, expected
        g = Game(s, args.deskball)
        img, tool_window = gnome_game_up(s, g, before, scale)
        reads = g.read_titles(s.capture())
        assert expected in reads, "the title line reads %s, the screen has %d blocks" % (reads, expected)
        picture_is_desktop(img, before, tool_window, scale)

        # Sprites show: the picture is the snapshot with the game on it.
        wait_for("sprites", lambda: s.capture().differing(before, [bar, tool_window]) > 0, timeout=10)

        # A new window goes above the game and takes the keyboard: the game
        # waits (nothing on the screen moves). A click on the game's picture
        # beside it brings the game back above it, and it plays on; another
        # new window, and it waits again; once they go, the game plays on.
        # (A click, not Alt+Tab: a loaded gnome-shell now and then handed
        # Alt+Tab to the terminal as keys.)
        def moving(want):
            a = s.capture()
            time.sleep(0.6)
            return (s.capture().differing(a, [bar]) > 0) == want

        def window(name):
            """A terminal in a colour of its own, and the game waiting
            under it (not only between two balls)."""
            w = s.spawn([tool("foot"), "--app-id", "deskball-" + name, "-o", "colors.background=%06x" % OTHER,
                         "sleep", "60"], name)
            time.sleep(1)
            wait_for("the %s window up and the game waiting" % name,
                     lambda: colour_box(s.capture(), OTHER) and moving(False), timeout=15, interval=0)
            return w

        other = window("other")
        x0, y0, x1, y1 = colour_box(s.capture(), OTHER)
        s.move((x1 + size[0]) // 2 if size[0] - x1 > x0 else x0 // 2, (y0 + y1) // 2)
        s.click()
        wait_for("the game to play on after a click on it", lambda: moving(True), timeout=10, interval=0)
        # Nothing of the other window shows (a few sprites and chips do).
        off = s.capture().differing(before, [bar, tool_window])
        assert off < 1500, "%d pixels are not the game's picture after a click on it" % off
        third = window("third")
        third.terminate()
        third.wait(5)
        other.terminate()
        other.wait(5)
        wait_for("the game to play on", lambda: moving(True), timeout=10, interval=0)
        # The paddle follows the pointer, which the picture takes everywhere.
        h = size[1]
        for x in (300, 900, 620):
            s.move(x, h - 20)
            wait_for("the paddle at x=%d" % x, lambda: paddle_left(s.capture(), before) == x, timeout=5)
        s.move(400, 300)
        wait_for("the paddle at x=400", lambda: paddle_left(s.capture(), before) == 400, timeout=5)

        # F8 stops the game (nothing moves), and F4 takes its drawing off:
        # the picture is the snapshot again, to the pixel.
        s.keys("F8")
        wait_for("the game stopped", lambda: moving(False), timeout=10, interval=0)
        s.keys("F4")
        clock = gnome_clock(before, scale)
        wait_for("the picture as the snapshot", lambda: s.capture().differing(before, [tool_window, clock]) == 0,
                 timeout=10, interval=0.3)

        # F5: the picture goes, the portal reads the screen, a new game
        # starts from it: the count is the desktop's again.
        s.move(*HOME)
        s.keys("F5")
        time.sleep(2)
        g.shows(expected)

        s.keys("Escape")
        rc = g.wait_exit()
        assert rc == 0, "exit code %s: %s" % (rc, s.log("deskball"))
        wait_for("the output as before the game", lambda: s.capture().differing(before, [bar]) == 0,
                 timeout=10, interval=0.3)
        assert not s.pictures(), "snapshot files left behind: %s" % s.pictures()


def case_gnome_two_outputs(args, primary, scale=1):
    """Two monitors side by side on gnome-shell: the game takes GNOME's
    primary one (where its top bar is), the left or the right: the count is
    that monitor's, its picture lies on that monitor pixel for pixel and
    nowhere else (the other monitor shows the live desktop), the paddle
    follows the pointer there, and Escape gives the screen back. At a
    fractional scale (both monitors) the portal's picture has the monitors'
    pixels, and the monitors' places in mutter's layout are logical."""
    from gnome_session import GnomeSession
    w, h = round(GNOME_SIZE[0] * scale), round(GNOME_SIZE[1] * scale)
    left = w * primary
    # Absolute motion (PipeWire): mutter keeps relative motion on one monitor.
    with GnomeSession(size=(w, h), outputs=2, primary=primary, pipewire=True, scale=scale) as s:
        s.move(left + HOME[0], HOME[1])
        time.sleep(0.5)
        before = still_capture(s, "the desktop settled")
        assert (before.width, before.height) == (2 * w, h)
        expected = len(block_cells(before.crop(left, 0, w, h)))
        assert expected > 50, expected
        g = Game(s, args.deskball)
        img, tool_window = gnome_game_up(s, g, before, scale)
        reads = g.read_titles(s.capture())
        assert expected in reads, "the title line reads %s, the monitor has %d blocks" % (reads, expected)
        picture_is_desktop(img, before, tool_window, scale, bar_left=left, bar_width=w)
        for x in (300, 900):
            s.move(left + x, h - 20)
            wait_for("the paddle at x=%d" % x, lambda: paddle_left(s.capture(), before) == left + x, timeout=5)
        s.keys("Escape")
        rc = g.wait_exit()
        assert rc == 0, "exit code %s: %s" % (rc, s.log("deskball"))
        bar = (left, 0, w, round(GNOME_BAR_HEIGHT * scale))
        wait_for("the output as before the game", lambda: s.capture().differing(before, [bar]) == 0,
                 timeout=10, interval=0.3)


def case_gnome_rescale(args):
    """The monitor's scale changes from 1 to 2 during a game (GNOME's own
    way: mutter lays out in pixels and scales windows up): the game goes on
    with its picture on the monitor's pixels as before, and F5 counts the
    desktop as the new scale lays it out (the same count as one made from a
    capture once the game has ended)."""
    from gnome_session import GnomeSession
    size = (2 * GNOME_SIZE[0], 2 * GNOME_SIZE[1])  # pixels enough for scale 2
    with GnomeSession(size=size) as s:
        s.move(*HOME)
        time.sleep(0.5)
        before = still_capture(s, "the desktop settled")
        g = Game(s, args.deskball)
        gnome_game_up(s, g, before)
        reads = g.read_titles(s.capture())
        assert len(block_cells(before)) in reads, reads
        s.command("scale 2")
        time.sleep(1)
        g.alive()
        # GTK draws the tool window twice as large now.
        img, tool_window = gnome_game_up(s, g, before, 2)
        picture_is_desktop(img, before, tool_window)
        s.keys("F5")
        time.sleep(2)
        gnome_game_up(s, g, before, 2)
        reads = g.read_titles(s.capture())
        s.keys("Escape")
        rc = g.wait_exit()
        assert rc == 0, "exit code %s: %s" % (rc, s.log("deskball"))
        after = still_capture(s, "the desktop at scale 2")
        expected = len(block_cells(after))
        assert expected != len(block_cells(before)), "the desktop's blocks are as at scale 1"
        assert expected in reads, "the title line read %s after F5, the desktop at scale 2 has %d blocks" % (
            reads, expected)


def case_gnome_denied(args, at_start=True):
    """Screenshots denied once on GNOME (the answer kept in the permission
    store; the portal then ends every request at once, asking nothing): one
    line saying the portal refused and how to have GNOME ask again, and the
    same in a box that waits for the user. At start the box stays until a
    SIGTERM ends the game. At F5 (denied after the game began), once the box
    is answered the game's picture is back as it was, over the whole
    monitor, and Escape ends the game."""
    from gnome_session import GnomeSession
    with GnomeSession(size=GNOME_SIZE) as s:
        if at_start:
            s.command("grant no")
            g = Game(s, args.deskball)
        else:
            s.move(*HOME)
            time.sleep(0.5)
            before = still_capture(s, "the desktop settled")
            g = Game(s, args.deskball)
            gnome_game_up(s, g, before)
            s.command("grant no")
            s.keys("F5")
        wait_for("the game's word", lambda: s.log("deskball").strip(), timeout=20)
        time.sleep(1)
        g.alive()  # under its box
        err = s.log("deskball")
        assert "refused the screenshot" in err and "permission-remove screenshot screenshot" in err, err
        assert len(err.strip().splitlines()) == 1, "want one line: " + err
        if at_start:
            g.proc.send_signal(signal.SIGTERM)  # the box gives way
            rc = g.wait_exit()
            assert rc == 128 + signal.SIGTERM, "exit code %s: %s" % (rc, s.log("deskball"))
        else:
            s.keys("Return")
            picture_back_then_escape(s, g, before)
        assert not s.pictures(), s.pictures()


def picture_back_then_escape(s, g, before):
    """After a failed F5's box: the game's picture back over the whole
    screen as it was, and Escape ending the game."""
    img, tool_window = gnome_game_up(s, g, before)
    picture_is_desktop(img, before, tool_window)
    s.keys("Escape")
    rc = g.wait_exit()
    assert rc == 0, "exit code %s: %s" % (rc, s.log("deskball"))


def case_gnome_unanswered(args, at_start=True):
    """GNOME's portal asking "Allow Applications to Take Screenshots?" (no
    answer stored) and nobody answering: the question is up while the game
    waits, and the game gives up within its limit with one line saying what
    to do, and the same in a box; the question stays up above the box (a
    late answer reaches no one). Once both are answered the game ends with
    exit code 1 at start (it had no game yet); at F5 (the answer forgotten
    after the game began) its picture is back as it was, and Escape ends
    it. No snapshot file is left."""
    from gnome_session import GnomeSession
    with GnomeSession(size=GNOME_SIZE, grant=not at_start) as s:
        s.move(*HOME)
        time.sleep(0.5)
        if at_start:
            t0 = time.monotonic()
            g = Game(s, args.deskball)
        else:
            before = still_capture(s, "the desktop settled")
            g = Game(s, args.deskball)
            gnome_game_up(s, g, before)
            s.command("forget")
            t0 = time.monotonic()
            s.keys("F5")
        wait_for("the portal's question", lambda: middle_shows(s.capture()) == "dark", timeout=15, interval=0.5)
        g.alive()
        assert not s.log("deskball").strip(), s.log("deskball")
        wait_for("the game's word", lambda: "did not answer" in s.log("deskball"), timeout=40, interval=0.5)
        took = time.monotonic() - t0
        assert 29 < took < 36, took
        err = s.log("deskball")
        assert err.strip().splitlines() == [UNANSWERED], err
        time.sleep(1)
        assert middle_shows(s.capture()) == "dark", "the question went with the game's word"
        g.alive()
        # The question first (it holds the keys), then the game's box.
        s.keys("Escape")
        wait_for("the game's box", lambda: middle_shows(s.capture()) == "light", timeout=10, interval=0.3)
        g.alive()
        s.keys("Return")
        if at_start:
            rc = g.wait_exit()
            assert rc == 1, "exit code %s: %s" % (rc, s.log("deskball"))
        else:
            picture_back_then_escape(s, g, before)
        assert not s.pictures(), s.pictures()


def case_gnome_answered(args, allow):
    """GNOME's portal asking "Allow Applications to Take Screenshots?" at
    the game's first snapshot (no answer stored), answered with the keys.
    Allowed: the game plays on the desktop as it was, and the next F5 asks
    nothing (GNOME keeps the answer). Denied: one line saying the portal
    refused and how to have GNOME ask again, and the same in a box, until a
    SIGTERM ends the game."""
    from gnome_session import GnomeSession
    with GnomeSession(size=GNOME_SIZE, grant=False) as s:
        s.move(*HOME)
        time.sleep(0.5)
        before = still_capture(s, "the desktop settled")
        expected = len(block_cells(before))
        g = Game(s, args.deskball)
        wait_for("the portal's question", lambda: middle_shows(s.capture()) == "dark", timeout=15, interval=0.5)
        # Its "Deny" button has the focus; Tab goes to "Allow".
        s.keys(*(["Tab", "Return"] if allow else ["Return"]))
        if allow:
            gnome_game_up(s, g, before)
            assert expected in g.read_titles(s.capture())
            s.keys("F5")
            for _ in range(10):
                assert middle_shows(s.capture()) != "dark", "GNOME asked again at F5"
                time.sleep(0.3)
            g.shows(expected)
            s.keys("Escape")
            rc = g.wait_exit()
            assert rc == 0, "exit code %s: %s" % (rc, s.log("deskball"))
        else:
            wait_for("the game's word", lambda: s.log("deskball").strip(), timeout=10)
            err = s.log("deskball")
            assert "refused the screenshot" in err and "permission-remove screenshot screenshot" in err, err
            assert len(err.strip().splitlines()) == 1, "want one line: " + err
            wait_for("the game's box", lambda: middle_shows(s.capture()) == "light", timeout=10, interval=0.3)
            g.proc.send_signal(signal.SIGTERM)
            rc = g.wait_exit()
            assert rc == 128 + signal.SIGTERM, "exit code %s: %s" % (rc, s.log("deskball"))
        assert not s.pictures(), s.pictures()


# The colour of the terminals the GNOME cases open over the game.
OTHER = 0x8A2BE2


def colour_box(img, colour):
    """The box (x0, y0, x1, y1) of the pixels of one colour (sampled every
    8 pixels), or None where there are none."""
    xs, ys = [], []
    for y in range(0, img.height, 8):
        for x in range(0, img.width, 8):
            if img.px(x, y) == colour:
                xs.append(x)
                ys.append(y)
    return (min(xs), min(ys), max(xs) + 1, max(ys) + 1) if xs else None


def middle_shows(img):
    """What most of the middle of the screen is: "dark" (gnome-shell's
    questions), "light" (a GTK box), or None (the desktop)."""
    w, h = 400, 160
    x0, y0 = (img.width - w) // 2, (img.height - h) // 2
    samples = [img.px(x, y) for y in range(y0, y0 + h, 4) for x in range(x0, x0 + w, 4)]
    for word, test in (("light", light), ("dark", lambda v: all((v >> k) & 0xFF < 0x60 for k in (0, 8, 16)))):
        if sum(map(test, samples)) > len(samples) // 2:
            return word
    return None


def case_refused(compositor):
    def case(args):
        """A compositor without layer-shell: one line naming what is missing
        and what to do, and the same in a box that waits for the user (who
        may have started the game from a menu); the compositor gone, exit
        code 1 and no other word."""
        with Session(compositor=compositor, size=SIZE) as s:
            g = Game(s, args.deskball)
            wait_for("the game's word", lambda: s.log("deskball").strip(), timeout=20)
            time.sleep(1.5)
            g.alive()  # under its box
            p = s.procs[compositor]
            os.killpg(p.pid, signal.SIGTERM)
            p.wait(10)
            rc = g.wait_exit()
            err = s.log("deskball")
            assert rc == 1, "exit code %s: %s" % (rc, err)
            assert "no layer-shell (zwlr_layer_shell_v1)" in err and "X11 session" in err, err
            assert len(err.strip().splitlines()) == 1, "want one line: " + err

    return case


def case_refused_rotated(args):
    """A turned output (sway's transform 90): the game says it cannot play
    there, once, rather than laying its pixels askew."""
    with Session(size=SIZE, sway_extra="output HEADLESS-1 transform 90") as s:
        g = Game(s, args.deskball)
        wait_for("the game's word", lambda: s.log("deskball").strip(), timeout=20)
        err = s.log("deskball")
        assert err.strip().splitlines() == [
            "deskball: the game's output is rotated or flipped (the overlay got 768x1024 on an output of 1024x768 "
            "pixels), which the Wayland backend does not support yet; play on an output that is not turned."], err
        g.proc.send_signal(signal.SIGTERM)
        g.wait_exit(timeout=5)


def case_refused_box(args):
    """A start-up refusal on a desktop that could show it: the line on
    stderr, the same in a box, answered with a click on its button, exit
    code 1."""
    with session() as s:
        pointer = Pointer(s, args.pointer)
        g = Game(s, args.deskball, {"DESKBALL_CAPTURE": "neither"})
        wait_for("the box", lambda: box_shown(s), timeout=20, interval=0.3)
        err = s.log("deskball")
        assert err.strip().splitlines() == ["deskball: DESKBALL_CAPTURE must be 'screencopy' or 'portal', not "
                                            "'neither'."], err
        time.sleep(0.5)
        (x0, y0, x1, y1), n = box_on(s.capture(), [])
        assert n > 3000, n
        g.alive()
        pointer.click(x1 - 30, y1 - 20)
        assert g.wait_exit() == 1


def case_stderr_closed(args):
    """Started with stderr closed (`2>&-`) in a session whose GTK_MODULES
    names a module that is not there (GTK says so on stderr at start): the
    game shows, counts and ends as ever."""
    with session() as s:
        s.client(CLIENT[2], CLIENT[3])
        x, y, w, h = CLIENT
        wait_for("a client window", lambda: s.capture().px(x + 5, y + h - 5) != BG, timeout=20, interval=0.2)
        pointer = Pointer(s, args.pointer)
        pointer.move(*ON_MENU)
        time.sleep(1)
        expected = len(block_cells(s.capture()))
        g = Game(s, args.deskball, {"GTK_MODULES": "deskball-no-such-module"}, close_stderr=True)
        assert expected in g.first_title()
        s.keys("Escape")
        assert g.wait_exit() == 0


def case_compositor_killed(args):
    """The compositor dies mid-game: the game ends at once with exit code 1
    and says so in its own words, one line."""
    with session() as s:
        before, expected, g, pointer, _ = start(args, s)
        assert expected in g.first_title()
        p = s.procs["sway"]
        t0 = time.monotonic()
        os.killpg(p.pid, signal.SIGKILL)
        rc = g.wait_exit(timeout=5)
        took = time.monotonic() - t0
        err = s.log("deskball")
        assert rc == 1, "exit code %s: %s" % (rc, err)
        assert err.strip().splitlines() == ["deskball: the connection to the Wayland compositor was lost."], err
        assert took < 2, took


CASES = {
    "play": case_play,
    "play.scale2": lambda args: case_play(args, 2),
    # An output whose logical size is whole (1200 / 1.5), as most are at
    # 1.5: otherwise sway rounds it, and a capture scaled to it (grim's) is
    # no longer pixel for pixel.
    "play.scale1.5": lambda args: case_play(args, 1.5, (1200, 768)),
    "keys": case_keys,
    "two_outputs.left": lambda args: case_two_outputs(args, 1),
    "two_outputs.right": lambda args: case_two_outputs(args, 2),
    "rescale": lambda args: case_rescale(args, 1, 2),
    "portal": case_portal,
    "signal_in_box": case_signal_in_box,
    "portal_silent": case_portal_silent,
    "portal_cancel": case_portal_cancel,
    "focus": case_focus,
    "lock": case_lock,
    "box": case_box,
    "refused.box": case_refused_box,
    "refused.rotated": case_refused_rotated,
    "compositor_killed": case_compositor_killed,
    "stderr_closed": case_stderr_closed,
    "kwin": case_kwin,
    # KWin's own scale on its nested output, on sway's output at the same
    # scale, so sway shows KWin's pixels one to one. (At 1.5 KWin's nested
    # window has a whole buffer scale, and sway shows it scaled down.)
    "kwin.scale2": lambda args: case_kwin(args, 2),
    "gnome": case_gnome,
    # GNOME's own way at 2: mutter lays out in pixels and scales windows up.
    "gnome.scale2": lambda args: case_gnome(args, 2),
    # Fractional: mutter's scale-monitor-framebuffer, which lays out in
    # logical units (1920x1200 pixels as 1280x800, and 1600x1000).
    "gnome.scale1.5": lambda args: case_gnome(args, 1.5),
    "gnome.scale1.25": lambda args: case_gnome(args, 1.25),
    "gnome.rescale": case_gnome_rescale,
    "gnome.two_outputs.left": lambda args: case_gnome_two_outputs(args, 0),
    "gnome.two_outputs.right": lambda args: case_gnome_two_outputs(args, 1),
    "gnome.two_outputs.right.scale1.5": lambda args: case_gnome_two_outputs(args, 1, 1.5),
    "gnome.denied": case_gnome_denied,
    "gnome.denied_at_f5": lambda args: case_gnome_denied(args, at_start=False),
    "gnome.unanswered": case_gnome_unanswered,
    "gnome.asked.allow": lambda args: case_gnome_answered(args, allow=True),
    "gnome.asked.deny": lambda args: case_gnome_answered(args, allow=False),
    "gnome.unanswered_at_f5": lambda args: case_gnome_unanswered(args, at_start=False),
    "refused.weston": case_refused("weston"),
    "refused.mutter": case_refused("mutter"),
}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--deskball", required=True)
    p.add_argument("--pointer", required=True)
    p.add_argument("case")
    args = p.parse_args()

    def overtime(*_):
        raise AssertionError("the case ran too long")

    signal.signal(signal.SIGALRM, overtime)
    signal.alarm(int(os.environ.get("DESKBALL_E2E_LIMIT", "150")))
    CASES[args.case](args)
    print("ok:", args.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
