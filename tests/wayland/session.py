"""A throw-away Wayland desktop for driving the real deskball binary.

A Session is a headless compositor (sway, or weston or mutter for the
refusals) in a runtime directory of its own, run as an unprivileged user when
the tests run as root (sway refuses root), with everything the tests start on it running
as that user too: the game, foot as a client window, grim for screen
captures, wtype for keys, and virtual_pointer for the mouse. Everything dies
with the session, and through the kernel's parent-death signal with the test.

What the tests read, they read from outside, as a user would: grim captures
of the output, the game's title line read off such a capture (tesseract), the
process's exit code and stderr.
"""

import ctypes
import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "x11"))
from desktop import wait_for  # noqa: E402

_libc = ctypes.CDLL(None, use_errno=True)


def _die_with_parent():
    _libc.prctl(1, signal.SIGKILL, 0, 0, 0)  # PR_SET_PDEATHSIG


class Ppm:
    """A capture in PPM (P6, 8 bits per channel); pixels as 0xRRGGBB."""

    def __init__(self, data):
        fields, pos = [], 0
        while len(fields) < 4:
            while data[pos:pos + 1].isspace():
                pos += 1
            if data[pos:pos + 1] == b"#":
                pos = data.index(b"\n", pos)
                continue
            end = pos
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(data[pos:end])
            pos = end
        assert fields[0] == b"P6" and fields[3] == b"255", fields
        self.width, self.height = int(fields[1]), int(fields[2])
        self.data = data[pos + 1:pos + 1 + 3 * self.width * self.height]
        self.stride = 3 * self.width

    def px(self, x, y):
        i = y * self.stride + 3 * x
        return int.from_bytes(self.data[i:i + 3], "big")

    def row(self, y):
        return self.data[y * self.stride:(y + 1) * self.stride]

    def crop(self, x, y, w, h):
        """The rectangle (x, y, w, h) as a capture of its own."""
        rows = b"".join(self.row(y + j)[3 * x:3 * (x + w)] for j in range(h))
        return Ppm(b"P6\n%d %d\n255\n" % (w, h) + rows)

    def differing(self, other, keep_out=()):
        """How many pixels differ from the other capture, outside the
        keep-out rectangles (x, y, w, h)."""
        n = 0
        for y in range(self.height):
            a, b = self.row(y), other.row(y)
            if a == b:
                continue
            for x in range(self.width):
                if a[3 * x:3 * x + 3] != b[3 * x:3 * x + 3] and not any(
                        kx <= x < kx + kw and ky <= y < ky + kh for kx, ky, kw, kh in keep_out):
                    n += 1
        return n


def tool(name):
    path = shutil.which(name)
    if not path:
        raise AssertionError("%s is not installed" % name)
    return path


class Processes:
    """A test session's own folder (its XDG_RUNTIME_DIR and HOME), the
    unprivileged user its programs run as when the tests run as root (sway
    and gnome-shell refuse root), and the programs started in it, each
    logging to NAME.log there and ending with the test."""

    def _init_processes(self, prefix):
        self.procs = {}
        self.logs = {}
        self.dir = tempfile.mkdtemp(prefix=prefix)
        self.user = None
        if os.getuid() == 0:
            self.user = pwd.getpwnam("nobody")
            os.chown(self.dir, self.user.pw_uid, self.user.pw_gid)
        os.chmod(self.dir, 0o700)

    def _preexec(self):
        _die_with_parent()
        os.setsid()
        if self.user:
            os.setgroups([])
            os.setgid(self.user.pw_gid)
            os.setuid(self.user.pw_uid)

    def spawn(self, argv, name, extra_env=None, stdin=None, stdout=None, close_stderr=False, **popen):
        env = dict(self.env)
        env.update(extra_env or {})
        log = open(os.path.join(self.dir, name + ".log"), "wb")
        self.logs[name] = log.name

        def preexec():
            self._preexec()
            if close_stderr:
                os.close(2)  # as `2>&-` does

        p = subprocess.Popen(argv, env=env, cwd=self.dir, stdin=stdin or subprocess.DEVNULL,
                             stdout=stdout or log, stderr=log, preexec_fn=preexec, **popen)
        self.procs[name] = p
        return p

    def run(self, argv, timeout=30, input=None, extra_env=None):
        env = dict(self.env)
        env.update(extra_env or {})
        r = subprocess.run(argv, env=env, cwd=self.dir, capture_output=True, timeout=timeout,
                           preexec_fn=self._preexec, input=input)
        if r.returncode != 0:
            raise AssertionError("%s failed (%d): %s" % (argv[0], r.returncode, r.stderr.decode(errors="replace")))
        return r.stdout

    def log(self, name):
        with open(self.logs[name], "rb") as f:
            return f.read().decode(errors="replace")

    def _reap(self, kill):
        """Waits for each program started here, killing (kill(p)) one that
        has not ended after 5 seconds."""
        for p in self.procs.values():
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                kill(p)
                p.wait()


class Session(Processes):
    def __init__(self, compositor="sway", size=(1024, 768), bg="3A6EA5", sway_extra="", bg_image=None, outputs=1):
        self._init_processes("deskball-wl-")
        self.size = size
        self.outputs = outputs
        self.env = {
            "PATH": "/usr/bin:/bin",
            "HOME": self.dir,
            "XDG_RUNTIME_DIR": self.dir,
            "LANG": "C.UTF-8",
            "XDG_CONFIG_HOME": os.path.join(self.dir, "config"),
            # No accessibility bus runs in these sessions (a desktop starts
            # one; Debian's at-spi2-core is only recommended): without this,
            # GTK warns about it on stderr, which the cases read.
            "NO_AT_BRIDGE": "1",
        }
        try:
            self._start(compositor, bg, sway_extra, bg_image)
        except BaseException:
            self.close()
            raise

    def _start(self, compositor, bg, sway_extra, bg_image=None):
        w, h = self.size
        before = set(os.listdir(self.dir))
        if compositor == "sway":
            config = os.path.join(self.dir, "sway.config")
            if bg_image:
                # A picture as the desktop: a file the session's user can read.
                shutil.copy(bg_image, os.path.join(self.dir, "bg.png"))
                if self.user:
                    os.chown(os.path.join(self.dir, "bg.png"), self.user.pw_uid, self.user.pw_gid)
                background = os.path.join(self.dir, "bg.png") + " stretch"
            else:
                background = "#%s solid_color" % bg
            with open(config, "w") as f:
                f.write("xwayland disable\n")
                # Outputs side by side, HEADLESS-1 leftmost.
                for i in range(self.outputs):
                    f.write("output HEADLESS-%d resolution %dx%d position %d 0 bg %s\n" % (i + 1, w, h, i * w,
                                                                                         background))
                f.write("default_border none\ndefault_floating_border none\n"
                        "focus_follows_mouse no\n%s\n" % sway_extra)
            argv = [tool("sway"), "-c", config]
            env = {"WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1",
                   "WLR_HEADLESS_OUTPUTS": str(self.outputs)}
        elif compositor == "mutter":
            # GNOME's compositor, headless; it wants a session bus of its own.
            bus = "unix:path=" + os.path.join(self.dir, "bus")
            self.spawn([tool("dbus-daemon"), "--session", "--nofork", "--address=" + bus], "dbus")
            wait_for("the session bus", lambda: os.path.exists(os.path.join(self.dir, "bus")))
            self.env["DBUS_SESSION_BUS_ADDRESS"] = bus
            argv = [tool("mutter"), "--headless", "--wayland", "--no-x11", "--virtual-monitor", "%dx%d" % (w, h),
                    "--wayland-display", "wayland-mutter"]
            env = {"XDG_SESSION_TYPE": "wayland", "LIBGL_ALWAYS_SOFTWARE": "1"}
        elif compositor == "weston":
            argv = [tool("weston"), "--backend=headless-backend.so", "--width=%d" % w, "--height=%d" % h,
                    "--idle-time=0", "--no-config"]
            env = {}
        else:
            raise ValueError(compositor)
        self.spawn(argv, compositor, extra_env=env)

        def socket():
            if self.procs[compositor].poll() is not None:
                raise AssertionError("%s exited: %s" % (compositor, self.log(compositor)[-2000:]))
            new = [n for n in set(os.listdir(self.dir)) - before
                   if n.startswith("wayland-") and not n.endswith(".lock")]
            return new[0] if new else None

        self.env["WAYLAND_DISPLAY"] = wait_for(compositor + "'s socket", socket, timeout=20)
        if compositor == "sway":
            ipc = wait_for("sway's IPC socket", lambda: [n for n in os.listdir(self.dir) if n.startswith("sway-ipc.")])
            self.env["SWAYSOCK"] = os.path.join(self.dir, ipc[0])
            wait_for("sway's output", lambda: self._grim_ok(), timeout=20, interval=0.2)


    def _grim_ok(self):
        try:
            self.capture()
            return True
        except AssertionError:
            return False

    def close(self):
        for name, p in reversed(list(self.procs.items())):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        self._reap(lambda p: os.killpg(p.pid, signal.SIGKILL))
        if os.environ.get("DESKBALL_E2E_KEEP"):
            print("kept", self.dir)
        else:
            shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # --- what a user sees and does --------------------------------------

    def capture(self, output=None):
        """The whole desktop, or one output (a name: HEADLESS-2)."""
        return Ppm(self.run([tool("grim"), "-t", "ppm"] + (["-o", output] if output else []) + ["-"]))

    def keys(self, *names):
        """Presses and releases each key (xkb names: Escape, F5, Left)."""
        # The seat has a keyboard only while wtype's virtual one exists: a
        # client gets keys once it has seen the seat gain it, so wtype waits
        # a moment first (and after, before its keyboard goes again).
        argv = [tool("wtype"), "-s", "400"]
        for k in names:
            argv += ["-k", k]
        self.run(argv + ["-s", "100"])

    def hold(self, name, seconds):
        argv = [tool("wtype"), "-s", "400", "-P", name, "-s", str(int(seconds * 1000)), "-p", name, "-s", "100"]
        self.run(argv)

    def client(self, w, h, name="client", extra_env=None):
        """A foot window of w x h pixels showing a fixed text, that records
        every mouse button press and release it gets (a line each in
        name.clicks) and every other byte typed into it (in name.typed), and,
        from its first click on, shows in reverse video (its background in
        its text colour, 0x202020): a live change of the desktop, drawn at
        once (a screenful of text took a loaded machine seconds). Sway puts
        it where the session's configuration says (client_rule)."""
        clicks = os.path.join(self.dir, name + ".clicks")
        typed = os.path.join(self.dir, name + ".typed")
        script = ("import sys,os,tty\n"
                  "tty.setraw(0)\n"
                  "sys.stdout.write('\\x1b[?25l\\x1b[?1000h' + '\\r\\n'.join('%02d deskball client window line' % i"
                  " for i in range(40)))\n"
                  "sys.stdout.flush()\n"
                  "f=open(CLICKS,'ab',0)\n"
                  "t=open(TYPED,'ab',0)\n"
                  "while True:\n"
                  "  b=os.read(0,64)\n"
                  "  if not b: break\n"
                  "  n=b.count(b'\\x1b[M')\n"
                  "  f.write(b'button\\n' * n)\n"
                  "  while b'\\x1b[M' in b:\n"
                  "    i=b.index(b'\\x1b[M')\n"
                  "    b=b[:i]+b[i+6:]\n"
                  "  t.write(b)\n"
                  "  if n: sys.stdout.write('\\x1b[?5h')\n"
                  "  sys.stdout.flush()\n").replace("CLICKS", repr(clicks)).replace("TYPED", repr(typed))
        app = "deskball-" + name
        conf = os.path.join(self.dir, "foot.ini")
        with open(conf, "w") as f:
            f.write("[main]\nfont=monospace:size=9\n[cursor]\nblink=no\n[colors]\nbackground=f0f0f0\nforeground=202020\n")
        self.spawn([tool("foot"), "-c", conf, "-a", app, "-w", "%dx%d" % (w, h), "python3", "-c", script], name,
                   extra_env=extra_env)
        return clicks



def client_rule(x, y, w, h, name="client"):
    """Sway's configuration line that floats a client window at (x, y)."""
    return ('for_window [app_id="^deskball-%s$"] floating enable, resize set %d %d, move position %d %d'
            % (name, w, h, x, y))
