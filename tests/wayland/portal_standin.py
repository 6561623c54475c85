#!/usr/bin/python3
"""A stand-in for xdg-desktop-portal's Screenshot interface on the test's own
session bus, answering as the real portal does, in one of these ways:

    silent      takes the call and never answers it (a portal waiting on a
                dialog nobody sees)
    cancel      answers "cancelled" (response 1), as KDE's portal does where
                KWin cannot take screenshots (no OpenGL compositing)
    capture CMD runs CMD with a file name appended, which must write a PNG of
                the screen there, and answers with that file's URI (response
                0); every file it wrote is listed, one a line, in
                $PORTAL_STANDIN_LOG

It prints "ready" once it owns org.freedesktop.portal.Desktop.
"""

import os
import subprocess
import sys
import tempfile

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

XML = """
<node>
  <interface name="org.freedesktop.portal.Screenshot">
    <method name="Screenshot">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""

mode = sys.argv[1]
command = sys.argv[2:]
log = os.environ.get("PORTAL_STANDIN_LOG")


def request_path(sender, options):
    token = options.get("handle_token", "t")
    return "/org/freedesktop/portal/desktop/request/%s/%s" % (sender[1:].replace(".", "_"), token)


def respond(conn, sender, path, code, results):
    # Sent to the caller alone, as the portal does.
    conn.emit_signal(sender, path, "org.freedesktop.portal.Request", "Response",
                     GLib.Variant("(ua{sv})", (code, results)))


def on_call(conn, sender, path, iface, method, params, invocation):
    parent, options = params.unpack()
    handle = request_path(sender, options)
    invocation.return_value(GLib.Variant("(o)", (handle,)))
    if mode == "cancel":
        respond(conn, sender, handle, 1, {})
    elif mode == "capture":
        fd, name = tempfile.mkstemp(prefix="Screenshot-", suffix=".png")
        os.close(fd)
        subprocess.run(command + [name], check=True)
        if log:
            with open(log, "a") as f:
                f.write(name + "\n")
        respond(conn, sender, handle, 0, {"uri": GLib.Variant("s", "file://" + name)})


def on_get(conn, sender, path, iface, prop):
    return GLib.Variant("u", 2)


def on_bus(conn, name):
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    conn.register_object("/org/freedesktop/portal/desktop", info, on_call, on_get, None)


def on_name(conn, name):
    print("ready", flush=True)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE, on_bus,
                 on_name, lambda *a: sys.exit("lost the name"))
GLib.MainLoop().run()
