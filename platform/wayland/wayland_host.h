// The Wayland backend: deskball played natively on a Wayland desktop whose
// compositor offers wlr-layer-shell (sway and the other wlroots compositors,
// KDE Plasma), and in picture mode where it does not but the desktop portal
// can take the screen (GNOME): the game's surface is then an opaque
// fullscreen window showing the snapshot (wayland_screen.h), its keys come
// to that surface, the tool window is an ordinary one tied above it, and
// the game waits while neither has the keyboard.
//
// Two connections to the compositor, both served by GTK's main loop on the
// one thread:
//   - our own (wayland_connection.h): the overlay surface the game draws
//     through and the pointer over its band (wayland_screen.h), and the
//     snapshot by wlr-screencopy (wayland_capture.h); where the compositor
//     has no screencopy the snapshot comes from the desktop portal instead;
//   - GTK's: the tool window with its menu bar (wayland_window.h), the
//     timer and the message boxes.
//
// Why GTK 3 for the tool window: the window must be a real toolkit window
// with a real menu bar on a Wayland-native connection, and FLTK 1.3 speaks
// only X11. GTK 3 is Wayland-native in every current distribution, and with
// gtk-layer-shell the window becomes a layer surface that the compositor
// puts where the game asks (the top-left corner, 8 px down) instead of
// tiling it among the user's windows, which would move the very desktop the
// game just captured.
//
// The keyboard follows the pointer: the game's window claims it while the
// pointer is over the window, its menus or the overlay's band, and gives it
// back when the pointer leaves them, so a click on any other window gives
// that window the keys (Wayland tells a program nothing about clicks on
// others). The band takes the pointer only while a game runs: a stopped or
// ended game leaves bottom panels to the user. A message box of the game's
// takes the overlay off the output while it waits, so nothing of the game's
// drawing can cover it.
//
// Events go to the form one at a time, as on X11: what arrives while a
// handler runs or a nested loop waits (a message box, the window's hiding)
// is queued and delivered after it, in order; a tick due meanwhile is
// dropped (platform/event_queue.h). SIGTERM, SIGINT and SIGHUP close the
// game as its quit command does, at once: an open box gives way, keys typed
// ahead are dropped (platform/unix_process.h, the same as on X11). No
// exception unwinds through GTK or GLib: a callback keeps it, the loop
// ends and run() throws it.
//
// Start reading at createWaylandHost() at the bottom of wayland_host.cpp.
#pragma once

#include <glib.h>

#include <memory>

#include "platform/event_queue.h"
#include "platform/host.h"
#include "platform/unix_process.h"
#include "platform/wayland/wayland_connection.h"
#include "platform/wayland/wayland_entry.h"
#include "platform/wayland/wayland_screen.h"
#include "platform/wayland/wayland_window.h"

namespace plat {

class WaylandHost : public Host, private WaylandWindowEvents {
 public:
  // Takes over a connection that has everything the backend needs; GTK is
  // initialised on the same display. Throws plat::Error.
  WaylandHost(std::unique_ptr<WaylandConnection> c, WaylandScreen::Source source);
  ~WaylandHost() override;

  gfx::Screen& screen() override { return *s_.screen; }
  gfx::Point cursorPos() override;
  void createWindow(const WindowLayout& layout, const MenuItem* items, int count, EventSink& sink) override;
  void destroyWindow() override;
  void setCaption(const std::string& text) override;
  void setMenuCaption(int id, const std::string& text) override;
  void setVisible(bool visible) override;
  void setWindowState(WindowState) override {}  // layer surfaces have no such states
  void placeWindow(int left, int top, int clientHeight) override;
  void repaintDesktop() override;
  void setTimer(int intervalMs, bool enabled) override;
  void messageBox(const std::string& text, const std::string& caption) override;
  void errorBox(const std::string& text, const std::string& title) override;
  void run() override;
  void quit() override;
  int exitStatus() const override { return s_.signal ? 128 + s_.signal : 0; }

  WaylandScreen& waylandScreen() { return *s_.screen; }

 private:
  // WaylandWindowEvents
  bool windowKeyDown(int vk, int mods) override;
  bool windowKeyUp(int vk) override;
  void windowMenu(int id) override;
  void windowCloseRequest() override;
  void windowPointerInside(bool inside) override;
  void updateKeyboard();
  void takeSignal();

  static gboolean onSignal(gint fd, GIOCondition cond, gpointer self);
  bool deliver(EventQueue::Event e);
  void dialog(const std::string& text, const std::string& caption, bool error);
  static gboolean onEvents(gint fd, GIOCondition cond, gpointer self);
  static gboolean onTick(GSource* source, GSourceFunc, gpointer);
  void lost(const char* why, bool connection);

  struct State {
    std::unique_ptr<WaylandConnection> c;
    std::unique_ptr<WaylandScreen> screen;
    std::unique_ptr<WaylandWindow> window;
    EventQueue events;  // the form, and what waits for it while a handler runs
    const MenuItem* items = nullptr;
    int itemCount = 0;
    std::unique_ptr<UnixSignals> signals;
    guint signalWatch = 0;
    int signal = 0;            // the signal that closed the game
    bool ending = false;       // a signal came: boxes give way
    GtkWidget* box = nullptr;  // the message box open now
    UnixEscape escape;         // an exception caught in a callback
    guint watch = 0;          // our connection's events in GTK's loop
    GSource* timer = nullptr;
    int timerMs = 0;
    gint64 timerDue = 0;      // monotonic microseconds
    bool running = false;     // inside gtk_main
    bool overWindow = false;  // the pointer is over the game's window or its menus
    bool overBand = false;    // ... or in the overlay's band
    bool boxOpen = false;     // a message box of the game's waits for an answer
    bool lost = false;        // the compositor has gone
  } s_;
};

}  // namespace plat
