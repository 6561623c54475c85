"""A throw-away headless GNOME (gnome-shell, or bare mutter) for the
picture-mode cases: gnome-shell --headless in a runtime directory of its
own, run as user nobody when the tests run as root, with a private session
bus and a private stand-in for the system bus: /run/systemd/seats exists on
some machines, so gnome-shell believes it runs under systemd and, finding no
system bus, dies at start; with any bus at DBUS_SYSTEM_BUS_ADDRESS it only
warns.

The test's hands and eyes are gnome_driver.py, run inside the session:
pointer and keys through mutter's RemoteDesktop D-Bus API, captures through
gnome-shell's own screenshot service. The Screenshot portal is granted
beforehand through the permission store (unless a case wants its question),
so the game's first snapshot asks no question. Everything the session started dies with it, and through the
kernel's parent-death signal with the test.
"""

import os
import shutil
import signal
import subprocess
import time

from session import Ppm, Processes, tool, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))


class GnomeSession(Processes):
    def __init__(self, compositor="gnome-shell", size=(1280, 800), pipewire=False, socket="gnome-test", scale=1,
                 grant=True, outputs=1, primary=0):
        """size: the monitor's pixels; scale: the monitor's scale (a
        fractional one turns on mutter's fractional scaling, which lays
        windows out in logical units; at a whole one mutter lays out in
        pixels, as GNOME does by default). self.area is the size the pointer
        moves in. grant: the Screenshot portal allowed beforehand; without
        it the portal asks the user at the first screenshot. outputs: that
        many monitors of that size, side by side, the one numbered primary
        (from 0, left to right) GNOME's primary; captures then hold them
        all."""
        self._init_processes("gnome-wl-")
        self.size, self.outputs, self.scale, self.grant, self.primary = size, outputs, scale, grant, primary
        self.area = (size[0] * outputs, size[1])
        d = self.dir
        self.env = {
            "PATH": "/usr/bin:/bin", "HOME": d, "XDG_RUNTIME_DIR": d, "LANG": "C.UTF-8",
            "XDG_CONFIG_HOME": os.path.join(d, "config"), "XDG_SESSION_TYPE": "wayland",
            "XDG_CURRENT_DESKTOP": "GNOME", "LIBGL_ALWAYS_SOFTWARE": "1",
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=%s/bus" % d,
            "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=%s/sysbus" % d,
            "WAYLAND_DISPLAY": socket,
            # No accessibility bus here; GTK would warn about it on stderr.
            "NO_AT_BRIDGE": "1",
        }
        try:
            self._start(compositor, socket, pipewire)
        except BaseException:
            self.close()
            raise

    def _start(self, compositor, socket, pipewire):
        d, w, h = self.dir, self.size[0], self.size[1]
        # No "Screen Lock disabled" notification at the top of the screen.
        os.makedirs(os.path.join(d, ".local/share/gnome-shell"))
        open(os.path.join(d, ".local/share/gnome-shell/lock-warning-shown"), "w").close()
        if self.user:
            for root, dirs, files in os.walk(d):
                for n in dirs + files:
                    os.chown(os.path.join(root, n), self.user.pw_uid, self.user.pw_gid)
        self.spawn(["dbus-daemon", "--session", "--nofork", "--address=" + self.env["DBUS_SESSION_BUS_ADDRESS"]], "dbus")
        self.spawn(["dbus-daemon", "--session", "--nofork", "--address=" + self.env["DBUS_SYSTEM_BUS_ADDRESS"]], "sysbus")
        wait_for("the buses", lambda: os.path.exists(d + "/bus") and os.path.exists(d + "/sysbus"))
        # Services the bus starts (the portal and its backends) need the display.
        self.run(["dbus-update-activation-environment", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP",
                  "XDG_SESSION_TYPE", "LIBGL_ALWAYS_SOFTWARE", "XDG_RUNTIME_DIR", "HOME", "XDG_CONFIG_HOME"])
        if self.scale != int(self.scale):
            self.run(["gsettings", "set", "org.gnome.mutter", "experimental-features",
                      "['scale-monitor-framebuffer']"])
        if os.environ.get("GNOME_NO_ANIMATIONS"):
            self.run(["gsettings", "set", "org.gnome.desktop.interface", "enable-animations", "false"])
        if pipewire:
            self.spawn(["pipewire"], "pipewire")
            wait_for("pipewire", lambda: os.path.exists(d + "/pipewire-0"))
            self.spawn(["wireplumber"], "wireplumber")
        self.spawn([compositor, "--headless", "--wayland", "--no-x11", "--wayland-display", socket]
                   + ["--virtual-monitor", "%dx%d" % (w, h)] * self.outputs, compositor)

        def up():
            if self.procs[compositor].poll() is not None:
                raise AssertionError(compositor + " exited: " + self.log(compositor)[-2000:])
            return os.path.exists(os.path.join(d, socket))
        wait_for(compositor + "'s socket", up)
        self.driver = self.spawn(["/usr/bin/python3", os.path.join(HERE, "gnome_driver.py")], "driver",
                                 extra_env={"DRIVER_SIZE": "%dx%d" % self.area,
                                            "DRIVER_SHELL": "1" if compositor == "gnome-shell" else "",
                                            "DRIVER_SCALE": str(self.scale) if self.scale != 1 else "",
                                            "DRIVER_PRIMARY": str(self.primary) if self.primary else ""},
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        line = self.driver.stdout.readline()
        self.ready_line = line.strip()
        if not line.startswith("ready"):
            raise AssertionError("driver: " + line + self.log("driver"))
        self.area = tuple(int(v) for v in line.split("area=")[1].split()[0].split("x"))
        if compositor == "gnome-shell":
            self.keys("Escape")          # gnome-shell 40+ starts in the overview
            if self.grant:
                self.command("grant")    # the Screenshot portal without its one-time dialog
            # Ready when a capture shows the desktop and no overview.
            time.sleep(0.5)

    def command(self, line):
        self.driver.stdin.write(line + "\n")
        answer = self.driver.stdout.readline().strip()
        if not answer.startswith("ok"):
            raise AssertionError("driver: %s -> %s" % (line, answer))
        return answer

    def keys(self, *names):
        self.command("key " + " ".join(names))

    def move(self, x, y):
        self.command("move %s %s" % (x, y))

    def click(self, button=272):
        self.command("click %d" % button)

    def capture(self, output=None):
        """The whole output, as gnome-shell's screenshot service reads it."""
        path = os.path.join(self.dir, "capture.png")
        self.command("shot " + path)
        data = subprocess.run([tool("convert"), path, "ppm:-"], capture_output=True, check=True).stdout
        os.unlink(path)
        return Ppm(data)

    def pictures(self):
        """The files in the user's pictures folder (where the portal writes
        its screenshots)."""
        found = []
        for root, _, files in os.walk(self.dir):
            found += [os.path.join(root, f) for f in files if f.startswith("Screenshot")]
        return found

    def close(self):
        # The bus starts services we did not spawn (portal, permission store,
        # dconf, at-spi): end everything whose runtime dir is ours.
        if getattr(self, "driver", None) and self.driver.poll() is None:
            try:
                self.command("quit")
            except Exception:
                pass
        mine = []
        for pid in os.listdir("/proc"):
            if pid.isdigit():
                try:
                    with open("/proc/%s/environ" % pid, "rb") as f:
                        if ("XDG_RUNTIME_DIR=%s" % self.dir).encode() in f.read().split(b"\0"):
                            mine.append(int(pid))
                except OSError:
                    pass
        for pid in mine:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        self._reap(lambda p: p.kill())
        time.sleep(0.5)
        for pid in mine:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        subprocess.run(["fusermount3", "-u", "-q", os.path.join(self.dir, "doc")], capture_output=True)
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
