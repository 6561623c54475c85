#include "platform/x11/x11_host.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>
#include <X11/XKBlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/x11/x11_dialog.h"
#include "platform/x11/x11_errors.h"
#include "platform/unix_process.h"

namespace plat {

namespace {

// Hands the events of the root's children and of the screen saver to the
// lock watch before FLTK sees them (FLTK never asked for them).
int takeLockEvent(void* event, void* watch) {
  return static_cast<X11LockWatch*>(watch)->take(*static_cast<const XEvent*>(event)) ? 1 : 0;
}

// The same for the screen's events: a compositing manager come or gone, the
// overlay window taken away. The way to draw changes at once, not with the
// next new game: the screen would be black or the game invisible meanwhile.
int takeScreenEvent(void* event, void* host) {
  return static_cast<X11Host*>(host)->screenEvent(*static_cast<const XEvent*>(event)) ? 1 : 0;
}

// Whether the window manager keeps the window iconic (minimised, or on
// another desktop: xfwm4 and openbox unmap a client there and say so in
// WM_STATE).
bool iconic(Display* dpy, Window w) {
  const Atom wmState = XInternAtom(dpy, "WM_STATE", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  X11ErrorTrap trap(dpy);
  const bool read = XGetWindowProperty(dpy, w, wmState, 0, 1, False, wmState, &type, &format, &count, &after,
                                       &data) == Success;
  const bool result = read && data && format == 32 && count >= 1 && reinterpret_cast<long*>(data)[0] == IconicState;
  if (data) XFree(data);
  return result;
}

}  // namespace

X11Host::X11Host(Display* dpy) {
  State& s = s_;
  s.dpy = dpy;
  // FLTK works on this connection from now on; its own error handlers are
  // replaced by ours, which neither end the game over a failed drawing
  // request nor linger when the server is gone.
  fl_open_display(dpy);
  x11InstallErrorHandlers(dpy);
  // A held key repeats as more presses without releases in between, so a
  // held arrow keeps its flag set until the key really comes up.
  Bool supported = False;
  XkbSetDetectableAutoRepeat(dpy, True, &supported);
  s.monitor = x11PrimaryMonitor(dpy).rect;
  s.screen = std::make_unique<X11Screen>(dpy, s.monitor);
  s.lock = std::make_unique<X11LockWatch>(dpy, s.monitor);
  Fl::add_system_handler(takeLockEvent, s.lock.get());
  s.screen->watchDesktop();
  Fl::add_system_handler(takeScreenEvent, this);
  s.signals = std::make_unique<UnixSignals>();
  Fl::add_fd(s.signals->fd(), FL_READ, signalArrived, this);
}

X11Host::~X11Host() {
  setTimer(0, false);
  Fl::remove_fd(s_.signals->fd());
  Fl::remove_system_handler(takeLockEvent);
  Fl::remove_system_handler(takeScreenEvent);
  Fl::remove_timeout(checkUnmapped, this);
  s_.window.reset();
  s_.lock.reset();
  s_.screen.reset();
  XSync(s_.dpy, False);
}

gfx::Point X11Host::cursorPos() {
  State& s = s_;
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, winX = 0, winY = 0;
  unsigned mask = 0;
  // False: the pointer is on another screen of the display; keep the last.
  if (XQueryPointer(s.dpy, DefaultRootWindow(s.dpy), &root, &child, &rootX, &rootY, &winX, &winY, &mask))
    s.lastCursor = {rootX - s.monitor.x, rootY - s.monitor.y};
  return s.lastCursor;
}


void X11Host::createWindow(const WindowLayout& layout, const MenuItem* items, int count, EventSink& sink) {
  s_.events.attach(&sink);
  X11WindowEvents& events = *this;
  s_.window = std::make_unique<X11Window>(s_.dpy, layout, items, count, events);
  const X11Monitor& m = s_.monitor;
  s_.window->setMonitor(m.x, m.y, m.width, m.height);
}

void X11Host::destroyWindow() {
  setTimer(0, false);
  s_.screen->forgetSnapshot();
  s_.events.attach(nullptr);
  s_.window.reset();
}

void X11Host::setCaption(const std::string& text) {
  if (s_.window) s_.window->setCaption(text);
}

void X11Host::setMenuCaption(int id, const std::string& text) {
  if (s_.window) s_.window->setMenuCaption(id, text);
}

void X11Host::setVisible(bool visible) {
  if (!s_.window) return;
  if (visible) {
    s_.window->show();
  } else {
    s_.window->hide();
    followMonitor();
  }
}

// With the window off the screen a new game's snapshot follows (see
// host.h): the game's area goes where the primary monitor is now (one
// added on its left moves it, say), and the screen chooses again how to
// draw (a compositing manager come or gone, a lost overlay). The area's
// size stays what it was at the start: the grid, the walls and the
// snapshot are that size for the life of the program. Where the monitor
// has shrunk, the part of the area beyond the screen reads nothing new and
// shows nothing.
void X11Host::followMonitor() {
  State& s = s_;
  const X11Monitor now = x11PrimaryMonitor(s.dpy).rect;
  s.screen->renewAt(now.x, now.y);
  if (now.x == s.monitor.x && now.y == s.monitor.y) return;
  s.monitor.x = now.x;
  s.monitor.y = now.y;
  s.lock->setArea(s.monitor);
  s.window->setMonitor(s.monitor.x, s.monitor.y, s.monitor.width, s.monitor.height);
  if (s.placed) s.window->place(s.monitor.x + s.placeLeft, s.monitor.y + s.placeTop, s.placeClientHeight);
}

void X11Host::setWindowState(WindowState state) {
  if (s_.window) s_.window->setMaximized(state == WindowState::Maximized);
}

void X11Host::placeWindow(int left, int top, int clientHeight) {
  // The game places its window on its own screen: the primary monitor.
  State& s = s_;
  s.placed = true;
  s.placeLeft = left, s.placeTop = top, s.placeClientHeight = clientHeight;
  if (s.window) s.window->place(s.monitor.x + left, s.monitor.y + top, clientHeight);
}

// What the game drew gives way to the live desktop.
//
// On the root: maps a window over the game's monitor that draws nothing (no
// background), then destroys it: every window beneath is exposed and
// repaints itself, the root its background. What the game drew on top is
// gone after.
//
// Under a compositor the windows never lost their pixels; the game's are
// all in the overlay, which is emptied: the sprites and every painted-over
// cell vanish and the desktop shows as it is now. The game goes on: the
// next tick draws its sprites again, and a sprite later restored over a
// broken block's cell puts that bit of background back, as on the root.
// (A cover window here would flash: a composited window with no
// background shows whatever its fresh pixmap holds.)
void X11Host::repaintDesktop() {
  if (s_.screen->clearOverlay()) {
    XSync(s_.dpy, False);
    return;
  }
  repaintWindows();
}

bool X11Host::screenEvent(const XEvent& e) {
  if (e.type == UnmapNotify && !e.xunmap.send_event) toolWindowUnmapped(e.xunmap.window);
  if (!s_.screen->takeEvent(e)) return false;
  // A compositing manager that starts now paints the windows from their
  // contents, which hold what the game drew on them: they repaint.
  s_.escape.guard(
      [this] {
        if (s_.screen->review() == X11Screen::Change::ToOverlay) repaintWindows();
      },
      [this] { quit(); });
  return true;
}

// The game's window unmapped by another program (not by the window manager
// minimising it or showing another desktop, and not by the game hiding it
// for a new game, which destroys it): the game ends, as when the window is
// destroyed. Without its window the game could only be ended by a signal.
// Looked at a moment later, when the manager has said what it did.
void X11Host::toolWindowUnmapped(Window w) {
  Fl_Window* window = fl_find(w);
  if (!window || window->override() || !window->xclass() || std::string(window->xclass()) != "deskball") return;
  s_.unmappedWindow = w;
  Fl::remove_timeout(checkUnmapped, this);
  Fl::add_timeout(0.2, checkUnmapped, this);
}

void X11Host::checkUnmapped(void* self) {
  X11Host& h = *static_cast<X11Host*>(self);
  const Window w = std::exchange(h.s_.unmappedWindow, 0);
  if (!w || !fl_find(w) || !h.s_.events.sink()) return;
  XWindowAttributes a{};
  {
    X11ErrorTrap trap(h.s_.dpy);
    if (!XGetWindowAttributes(h.s_.dpy, w, &a) || trap.check() != 0) return;
  }
  if (a.map_state != IsUnmapped || iconic(h.s_.dpy, w)) return;
  std::fprintf(stderr, "deskball: another program took the game's window off the screen; the game ends\n");
  h.deliver({EventQueue::Event::Close, 0});
}

void X11Host::repaintWindows() {
  Display* dpy = s_.dpy;
  const X11Monitor& m = s_.monitor;
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixmap = None;
  a.backing_store = NotUseful;
  a.save_under = False;
  X11ErrorTrap trap(dpy);  // a cover the server cannot make just means no repaint
  const Window cover = XCreateWindow(dpy, DefaultRootWindow(dpy), m.x, m.y, static_cast<unsigned>(m.width),
                                     static_cast<unsigned>(m.height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                     CWOverrideRedirect | CWBackPixmap | CWBackingStore | CWSaveUnder, &a);
  s_.lock->ignore(cover);  // it covers the monitor, and is no lock
  XMapWindow(dpy, cover);
  XSync(dpy, False);
  XDestroyWindow(dpy, cover);
  if (trap.check() != 0) std::fprintf(stderr, "deskball: the desktop could not be asked to repaint\n");
}

void X11Host::timerFired(void* self) {
  X11Host& h = *static_cast<X11Host*>(self);
  // Re-armed first, from when this firing was due, so the cadence does not
  // drift by the time the tick takes.
  Fl::repeat_timeout(h.s_.timerMs / 1000.0, timerFired, self);
  State& s = h.s_;
  // A tick due while a handler runs is dropped, as is every tick while the
  // screen is locked: the game pauses and draws nothing.
  if (s.events.busy() || !s.events.sink() || s.events.stopped()) return;
  const bool locked = s.lock->locked();
  if (locked && !s.wasLocked && s.screen->mode() == X11Screen::Mode::Root) {
    // A tick may have drawn over the locker in the moment before its window
    // was seen: have everything over the monitor, the locker's window
    // included, repaint itself. (Under a compositing manager the locker
    // stacks above the overlay: nothing of the game shows on it.)
    h.repaintDesktop();
  }
  s.wasLocked = locked;
  if (locked) return;
  s.escape.guard([&s] { s.events.run([&s] { s.events.sink()->onTimer(); }); }, [&h] { h.quit(); });
  h.releaseKeyboardWhenDone();
}

void X11Host::setTimer(int intervalMs, bool enabled) {
  State& s = s_;
  const bool want = enabled && intervalMs > 0;
  if (want && s.timerRunning && intervalMs == s.timerMs) return;
  Fl::remove_timeout(timerFired, this);
  s.timerRunning = false;
  if (!want) return;
  s.timerMs = intervalMs;
  Fl::add_timeout(intervalMs / 1000.0, timerFired, this);
  s.timerRunning = true;
}

void X11Host::messageBox(const std::string& text, const std::string& caption) {
  s_.events.run([this, &text, &caption] { x11MessageDialog(text, caption, false, s_.monitor, s_.ending); });
  releaseKeyboardWhenDone();
}

void X11Host::errorBox(const std::string& text, const std::string& title) {
  std::fprintf(stderr, "deskball: %s\n", text.c_str());
  s_.events.run([this, &text, &title] { x11MessageDialog(text, title, true, s_.monitor, s_.ending); });
  releaseKeyboardWhenDone();
}

void X11Host::run() {
  State& s = s_;
  s.events.setStopped(false);
  // The first snapshot is taken by now; the overlay (if any) goes up before
  // the game's window, which then stacks above it.
  s.screen->mapOverlay();
  if (s.window) s.window->show();
  while (!s.events.stopped()) Fl::wait();
  s.window.reset();
  repaintDesktop();
  XSync(s.dpy, False);
  s.escape.rethrow();
}

// Once a handler and any loop inside it are done, a new game that did not
// bring its window back keeps no keyboard grab.
void X11Host::releaseKeyboardWhenDone() {
  if (!s_.events.busy() && s_.window) s_.window->releaseKeyboard();
}

bool X11Host::deliver(EventQueue::Event e) {
  const bool used = s_.events.deliver(e);
  releaseKeyboardWhenDone();
  return used;
}

bool X11Host::windowKeyDown(int vk) { return deliver({EventQueue::Event::KeyDown, vk}); }
bool X11Host::windowKeyUp(int vk) { return deliver({EventQueue::Event::KeyUp, vk}); }
void X11Host::windowMenu(int id) { deliver({EventQueue::Event::Menu, id}); }
void X11Host::windowCloseRequest() { deliver({EventQueue::Event::Close, 0}); }

void X11Host::pump(double seconds) {
  {
    EventQueue::Busy busy(s_.events);
    // At least once: pump(0) takes in what has arrived, without waiting.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      const double left = std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count();
      Fl::wait(left > 0 ? left : 0);
      if (left <= 0) break;
    }
  }
  s_.events.drain();
  releaseKeyboardWhenDone();
}

// The loop's side of the signal pipe: the game closes as if asked to. With
// no window yet (a signal during start-up) the loop just ends.
void X11Host::signalArrived(int, void* self) {
  X11Host& h = *static_cast<X11Host*>(self);
  const int signo = h.s_.signals->take();
  if (signo == 0 || h.s_.signal != 0) return;
  h.s_.signal = signo;
  h.s_.ending = true;  // an open message box gives way
  if (h.s_.events.sink()) {
    h.s_.events.jump({EventQueue::Event::Close, 0});  // keys typed ahead are dropped
    h.releaseKeyboardWhenDone();
  } else {
    h.quit();
  }
}

std::unique_ptr<Host> createX11Host() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland)
      throw Error(
          "only a Wayland display is set (WAYLAND_DISPLAY) and this game needs X11; run it in an X11 "
          "session or under XWayland with DISPLAY set");
    throw Error("no X display: DISPLAY is not set; run deskball in an X11 session or set DISPLAY (e.g. DISPLAY=:0)");
  }
  // Before the connection takes a descriptor: it must not be 0, 1 or 2.
  unixOpenStandardDescriptors();
  unixIgnoreSigpipe();
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    throw Error(std::string("cannot open X display '") + display +
                "'; check that the X server is running and that this user may connect to it (XAUTHORITY)");
  }
  return std::make_unique<X11Host>(dpy);
}

}  // namespace plat
