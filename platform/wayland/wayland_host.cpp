#include "platform/wayland/wayland_host.h"

#include <gdk/gdkwayland.h>
#include <glib-unix.h>
#include <gtk-layer-shell.h>

#include <poll.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace plat {

namespace {

// GDK ends the program with a message of its own when the compositor goes
// (exit code 1): the message becomes ours, said once. Under the start-up
// box GDK's words are dropped altogether: the user has been told what
// matters, and a compositor without a seat (weston's headless one) makes
// GDK complain about the keyboard it lacks.
bool lostSaid = false;
bool gdkQuiet = false;
GLogWriterOutput onLog(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer data) {
  std::string domain, message;
  for (gsize i = 0; i < n; ++i) {
    const std::string key = fields[i].key;
    if (fields[i].length >= 0) continue;  // not a string
    if (key == "GLIB_DOMAIN") domain = static_cast<const char*>(fields[i].value);
    if (key == "MESSAGE") message = static_cast<const char*>(fields[i].value);
  }
  if (domain == "Gdk") {
    if (gdkQuiet) return G_LOG_WRITER_HANDLED;
    if ((level & G_LOG_LEVEL_MESSAGE) && message.find("display") != std::string::npos) {
      if (!lostSaid) std::fprintf(stderr, "deskball: the connection to the Wayland compositor was lost.\n");
      lostSaid = true;
      return G_LOG_WRITER_HANDLED;
    }
  }
  return g_log_writer_default(level, fields, n, data);
}

void quietGdkMessages() {
  static bool set = false;  // GLib takes one writer per process
  if (!set) g_log_set_writer_func(onLog, nullptr, nullptr);
  set = true;
}

struct TickSource {
  GSource base;
  WaylandHost* host;
};

// GTK's monitor for our output: the one at the same place.
GdkMonitor* monitorAt(int x, int y) {
  GdkDisplay* d = gdk_display_get_default();
  const int n = gdk_display_get_n_monitors(d);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(d, i);
    GdkRectangle r;
    gdk_monitor_get_geometry(m, &r);
    if (r.x == x && r.y == y) return m;
  }
  return n > 0 ? gdk_display_get_monitor(d, 0) : nullptr;
}

}  // namespace

WaylandHost::WaylandHost(std::unique_ptr<WaylandConnection> c, WaylandScreen::Source source) {
  s_.c = std::move(c);
  s_.screen = std::make_unique<WaylandScreen>(*s_.c, source);
  s_.signals = std::make_unique<UnixSignals>();
  s_.signalWatch = g_unix_fd_add(s_.signals->fd(), G_IO_IN, onSignal, this);
  s_.screen->setInterruptFd(s_.signals->fd());
  s_.screen->onPointerInside = [this](bool inside) {
    s_.overBand = inside;
    updateKeyboard();
  };
  // Picture mode: the keys come to the game's own window.
  s_.screen->onKey = [this](unsigned keysym, int mods, bool down) {
    const int vk = waylandKeyToVk(keysym);
    if (!vk || !s_.events.sink()) return;
    if (down)
      windowKeyDown(vk, mods);
    else
      windowKeyUp(vk);
  };
}

WaylandHost::~WaylandHost() {
  if (s_.signalWatch) g_source_remove(s_.signalWatch);
  setTimer(0, false);
  if (s_.watch) g_source_remove(s_.watch);
  s_.window.reset();
  s_.screen.reset();  // the overlay goes
  s_.c.reset();
}

gfx::Point WaylandHost::cursorPos() { return s_.screen->pointer(); }

void WaylandHost::createWindow(const WindowLayout& layout, const MenuItem* items, int count, EventSink& sink) {
  s_.events.attach(&sink);
  s_.items = items;
  s_.itemCount = count;
  // The window on the game's output.
  const WaylandOutput& o = s_.screen->output();
  WaylandWindowEvents& events = *this;
  const std::string* parent = s_.screen->picture() ? &s_.screen->exportHandle() : nullptr;
  s_.window =
      std::make_unique<WaylandWindow>(layout, items, count, monitorAt(o.logicalX, o.logicalY), events, parent);
}

void WaylandHost::windowPointerInside(bool inside) {
  s_.overWindow = inside;
  updateKeyboard();
}

void WaylandHost::updateKeyboard() {
  if (s_.window) s_.window->claimKeyboard(!s_.boxOpen && (s_.overWindow || s_.overBand));
}

void WaylandHost::destroyWindow() {
  setTimer(0, false);
  s_.events.attach(nullptr);
  s_.window.reset();
}

void WaylandHost::setCaption(const std::string& text) {
  if (s_.window) s_.window->setCaption(text);
}

void WaylandHost::setMenuCaption(int id, const std::string& text) {
  if (s_.window) s_.window->setMenuCaption(id, text);
}

void WaylandHost::setVisible(bool visible) {
  if (!s_.window) return;
  s_.events.run([this, visible] {
    // Picture mode: the game's picture is on the screen again (after F5's
    // snapshot) before its tool window comes back, which GNOME then keeps
    // above it; shown first, the window would go under the picture.
    if (visible && s_.screen->picture()) {
      s_.screen->flush();
      s_.c->roundtrip();
    }
    if (visible)
      s_.window->show();
    else
      s_.window->hide();
  });
}

// The game places its window in the output's pixels; its margins are
// logical ones.
void WaylandHost::placeWindow(int left, int top, int) {
  const gfx::Point at = s_.screen->logical({left, top});
  if (s_.window) s_.window->place(at.x, at.y);
}

// Everything the game drew gives way to the live desktop: the overlay is
// emptied. The game goes on; the next tick draws its sprites again.
void WaylandHost::repaintDesktop() { s_.screen->clear(); }

gboolean WaylandHost::onTick(GSource* source, GSourceFunc, gpointer) {
  WaylandHost& h = *reinterpret_cast<TickSource*>(source)->host;
  // The next firing is due one interval after this one was, so the cadence
  // does not drift by the time a tick takes; after a stall it starts anew.
  const gint64 now = g_source_get_time(source);
  h.s_.timerDue += gint64(h.s_.timerMs) * 1000;
  if (h.s_.timerDue < now) h.s_.timerDue = now + gint64(h.s_.timerMs) * 1000;
  g_source_set_ready_time(source, h.s_.timerDue);
  EventQueue& events = h.s_.events;
  if (events.busy() || !events.sink() || events.stopped()) return G_SOURCE_CONTINUE;
  // Picture mode: the game waits while neither its picture nor its tool
  // window has the keyboard (another window went above them), and plays on
  // when it comes back.
  if (h.s_.screen->picture() && !h.s_.screen->focused() && !(h.s_.window && h.s_.window->active()))
    return G_SOURCE_CONTINUE;
  h.s_.escape.guard([&events] { events.run([&events] { events.sink()->onTimer(); }); }, [&h] { h.quit(); });
  return G_SOURCE_CONTINUE;
}

void WaylandHost::setTimer(int intervalMs, bool enabled) {
  State& s = s_;
  const bool want = enabled && intervalMs > 0;
  // The band takes the pointer for the paddle while a game runs, and only
  // then (a panel along the bottom is the user's again once it stops).
  if (s.screen) s.screen->setPointerBand(want);
  if (want && s.timer && intervalMs == s.timerMs) return;
  if (s.timer) {
    g_source_destroy(s.timer);
    g_source_unref(s.timer);
    s.timer = nullptr;
  }
  if (!want) return;
  static GSourceFuncs funcs = {nullptr, nullptr, onTick, nullptr, nullptr, nullptr};
  s.timer = g_source_new(&funcs, sizeof(TickSource));
  reinterpret_cast<TickSource*>(s.timer)->host = this;
  s.timerMs = intervalMs;
  s.timerDue = g_get_monotonic_time() + gint64(intervalMs) * 1000;
  g_source_set_ready_time(s.timer, s.timerDue);
  g_source_attach(s.timer, nullptr);
}

// A signal that has arrived and not yet been acted on (its byte still in
// the pipe: a wait through the portal gave up for it) is acted on now.
void WaylandHost::takeSignal() {
  pollfd p{s_.signals->fd(), POLLIN, 0};
  if (poll(&p, 1, 0) > 0) onSignal(p.fd, G_IO_IN, this);
}

// A signal closes the box (and none opens after it): the program is ending.
void WaylandHost::dialog(const std::string& text, const std::string& caption, bool error) {
  takeSignal();
  if (s_.ending) return;
  s_.events.run([&] {
    s_.boxOpen = true;
    updateKeyboard();  // the box takes the keys
    try {
      s_.screen->setHidden(true);
    } catch (const Error&) {
      // Our connection is gone; the box may still tell the user why.
    }
    GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_OTHER,
                                          GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(d), caption.c_str());
    GtkWidget* outer = std::exchange(s_.box, d);
    gtk_dialog_run(GTK_DIALOG(d));
    s_.box = outer;
    gtk_widget_destroy(d);
    s_.boxOpen = false;
    updateKeyboard();
    try {
      s_.screen->setHidden(false);
    } catch (const Error&) {
      // An error box may be the last word of a game whose connection failed
      // (main's); anywhere else the failure shows at the next flush.
      if (!error) throw;
    }
  });
}

void WaylandHost::messageBox(const std::string& text, const std::string& caption) { dialog(text, caption, false); }

void WaylandHost::errorBox(const std::string& text, const std::string& title) {
  takeSignal();
  if (s_.ending) return;  // what failed was given up for the signal
  if (s_.lost) return;    // said, and there is no display for a box
  std::fprintf(stderr, "deskball: %s\n", text.c_str());
  dialog(text, title, true);
}

void WaylandHost::lost(const char* why, bool connection) {
  if (!lostSaid) std::fprintf(stderr, "deskball: %s.\n", why);
  lostSaid = lostSaid || connection;
  s_.lost = s_.lost || connection;
  quit();
}

gboolean WaylandHost::onEvents(gint, GIOCondition cond, gpointer self) {
  WaylandHost& h = *static_cast<WaylandHost*>(self);
  // Never wl_display_dispatch here: it blocks until something arrives, and
  // what made the socket readable may have been read meanwhile (a flush
  // in a tick of the same loop iteration takes in what is there).
  bool failed = (cond & (G_IO_ERR | G_IO_HUP)) != 0;
  if (!failed) {
    h.s_.escape.guard(
        [&] {
          try {
            h.s_.c->pollEvents();
          } catch (const Error&) {
            failed = true;
          }
        },
        [&h] { h.quit(); });
  }
  if (failed) {
    h.s_.watch = 0;
    h.lost("the connection to the Wayland compositor was lost", true);
    return G_SOURCE_REMOVE;
  }
  if (h.s_.screen->closed()) h.lost("the Wayland compositor took the game's overlay away", false);
  return G_SOURCE_CONTINUE;
}

void WaylandHost::run() {
  State& s = s_;
  s.events.setStopped(false);
  // The first snapshot is taken by now; the overlay goes up before the
  // game's window, which then stacks above it.
  s.screen->map();
  if (s.screen->picture()) s.c->roundtrip();  // the picture up before the window (see setVisible)
  if (s.window) s.window->show();
  s.c->flush();
  s.watch = g_unix_fd_add(wl_display_get_fd(s.c->display), static_cast<GIOCondition>(G_IO_IN | G_IO_ERR | G_IO_HUP),
                          onEvents, this);
  if (!s.events.stopped()) {
    s.running = true;
    gtk_main();
    s.running = false;
  }
  setTimer(0, false);
  if (s.watch) g_source_remove(s.watch);
  s.watch = 0;
  s.window.reset();
  if (!s.lost) {
    s.screen->clear();
    s.c->roundtrip();
  }
  s.escape.rethrow();
}

void WaylandHost::quit() {
  s_.events.setStopped(true);
  if (s_.running) gtk_main_quit();
}

// The menu's shortcuts act first, by the one rule every backend follows
// (GTK's own accelerators only label the items: they match keys through a
// keymap that a compositor may change under them).
bool WaylandHost::windowKeyDown(int vk, int mods) {
  if (const MenuItem* m = shortcutCommand(s_.items, s_.itemCount, vk, mods)) {
    deliver({EventQueue::Event::Menu, m->id});
    return true;
  }
  return deliver({EventQueue::Event::KeyDown, vk});
}

bool WaylandHost::windowKeyUp(int vk) { return deliver({EventQueue::Event::KeyUp, vk}); }
void WaylandHost::windowMenu(int id) { deliver({EventQueue::Event::Menu, id}); }
void WaylandHost::windowCloseRequest() { deliver({EventQueue::Event::Close, 0}); }

// The window's events come from GTK's signal handlers: C frames.
bool WaylandHost::deliver(EventQueue::Event e) {
  bool used = false;
  s_.escape.guard([&] { used = s_.events.deliver(e); }, [this] { quit(); });
  return used;
}

// SIGTERM, SIGINT, SIGHUP: the game closes as if asked to, and the program
// then exits with 128 + the signal. The handler only writes to a pipe
// (platform/unix_process.h); this is the loop's end of it. An open box
// gives way, and the keys still waiting are dropped.
gboolean WaylandHost::onSignal(gint, GIOCondition, gpointer self) {
  WaylandHost& h = *static_cast<WaylandHost*>(self);
  const int signo = h.s_.signals->take();
  if (signo == 0 || h.s_.signal != 0) return G_SOURCE_CONTINUE;
  h.s_.signal = signo;
  h.s_.ending = true;
  if (h.s_.box) gtk_dialog_response(GTK_DIALOG(h.s_.box), GTK_RESPONSE_DELETE_EVENT);
  h.s_.escape.guard(
      [&h] {
        if (h.s_.events.sink() && h.s_.running)
          h.s_.events.jump({EventQueue::Event::Close, 0});
        else
          h.quit();
      },
      [&h] { h.quit(); });
  return G_SOURCE_CONTINUE;
}

namespace {

constexpr const char* NoLayerShell =
    "the Wayland compositor has no layer-shell (zwlr_layer_shell_v1), which deskball needs to draw over the "
    "desktop (weston lacks it); log in to an X11 session or use a compositor with layer-shell (sway, KDE "
    "Plasma) or GNOME with its desktop portal";


}  // namespace

void waylandStartupBox(const std::string& text, const std::string& title) {
  quietGdkMessages();
  gdkQuiet = true;
  gdk_set_allowed_backends("wayland");
  if (!gtk_init_check(nullptr, nullptr)) return;
  GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                        text.c_str());
  gtk_window_set_title(GTK_WINDOW(d), title.c_str());
  gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
  gdk_display_flush(gdk_display_get_default());
}

std::unique_ptr<Host> createWaylandHost() {
  // Before the connection takes a descriptor: it must not be 0, 1 or 2.
  unixOpenStandardDescriptors();
  unixIgnoreSigpipe();
  std::unique_ptr<WaylandConnection> c = waylandConnect();
  // Without layer-shell (GNOME): picture mode, where the desktop portal can
  // take the screen.
  const bool picture = !c->layerShell;
  if (picture && !c->wmBase) throw Error(NoLayerShell);
  if (!c->compositor || !c->subcompositor || !c->shm)
    throw Error("the Wayland compositor lacks a core interface deskball needs (wl_compositor 4, wl_subcompositor, "
                "wl_shm)");
  if (!c->primary()) throw Error("the Wayland compositor reports no output to play on");

  // The snapshot: screencopy where there is one; DESKBALL_CAPTURE=portal
  // asks for the portal even then.
  const char* want = std::getenv("DESKBALL_CAPTURE");
  const std::string capture = want ? want : "";
  if (!capture.empty() && capture != "portal" && capture != "screencopy")
    throw Error("DESKBALL_CAPTURE must be 'screencopy' or 'portal', not '" + capture + "'");
  WaylandScreen::Source source = WaylandScreen::Source::Screencopy;
  if (capture == "portal" || picture || (!c->screencopy && capture.empty())) {
    std::string why;
    if (!waylandPortalAvailable(&why)) {
      if (picture) throw Error(std::string(NoLayerShell) + "; nor can it take the screen through the desktop portal: " + why);
      throw Error(c->screencopy || capture == "portal"
                      ? "cannot take the screen through the desktop portal: " + why
                      : "the Wayland compositor has no wlr-screencopy and there is " + why +
                            "; deskball cannot see the desktop (install xdg-desktop-portal and your desktop's "
                            "portal backend, or log in to an X11 session)");
    }
    source = WaylandScreen::Source::Portal;
  } else if (!c->screencopy) {
    throw Error("the Wayland compositor has no wlr-screencopy (zwlr_screencopy_manager_v1)");
  }

  // GTK on the same compositor, never on an X display that may also be set.
  quietGdkMessages();
  gdk_set_allowed_backends("wayland");
  if (!gtk_init_check(nullptr, nullptr)) throw Error("GTK cannot open the Wayland display for the game's window");
  if (!picture && !gtk_layer_is_supported()) throw Error(NoLayerShell);
  return std::make_unique<WaylandHost>(std::move(c), source);
}

}  // namespace plat
