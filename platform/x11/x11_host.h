// The X11 backend: the screen is the primary monitor's part of the root
// window (Xlib, MIT-SHM; drawn through an overlay window under a compositing
// manager, see x11_overlay.h), the game's window, its menu, the timer and the
// message boxes are FLTK's, on FLTK's one connection to the display.
//
// Events come out of FLTK's loop (Fl::wait) and go to the form one at a
// time. Some of the host's own operations have to run that loop while a
// handler is still busy (hiding the window waits for the window manager, a
// message box is modal); whatever arrives meanwhile is not handed to the
// form then but queued, and delivered in order once the handler is done
// (and the loop that ran inside it). Only a timer tick is dropped: the next
// one comes soon enough, and a backlog would run the game in a burst (the
// queue is platform/event_queue.h, shared by every backend). That
// is what keeps every handler running to its end before the next one
// starts, without losing a key.
//
// Two things stop the ticks from reaching the game: a screen locker or
// screen saver over the game's monitor (see x11_lock.h), and a signal that
// asks the program to end, which closes the game as its quit command does
// (see platform/unix_process.h).
#pragma once

#include <X11/Xlib.h>

#include <memory>

#include "platform/event_queue.h"
#include "platform/host.h"
#include "platform/x11/x11_lock.h"
#include "platform/unix_process.h"
#include "platform/x11/x11_screen.h"
#include "platform/x11/x11_window.h"

namespace plat {

class X11Host : public Host, private X11WindowEvents {
 public:
  // Takes over an open display: hands it to FLTK and installs the error
  // handlers. Throws plat::Error when the screen cannot be used.
  explicit X11Host(Display* dpy);
  ~X11Host() override;

  gfx::Screen& screen() override { return *s_.screen; }
  gfx::Point cursorPos() override;
  void createWindow(const WindowLayout& layout, const MenuItem* items, int count, EventSink& sink) override;
  void destroyWindow() override;
  void setCaption(const std::string& text) override;
  void setMenuCaption(int id, const std::string& text) override;
  void setVisible(bool visible) override;
  void setWindowState(WindowState state) override;
  void placeWindow(int left, int top, int clientHeight) override;
  void repaintDesktop() override;
  void setTimer(int intervalMs, bool enabled) override;
  void messageBox(const std::string& text, const std::string& caption) override;
  void errorBox(const std::string& text, const std::string& title) override;
  void run() override;
  void quit() override { s_.events.setStopped(true); }
  int exitStatus() const override { return s_.signal ? 128 + s_.signal : 0; }

  // An event FLTK does not know, about the way the screen draws; true when
  // it was one.
  bool screenEvent(const XEvent& e);

 private:
  // X11WindowEvents
  bool windowKeyDown(int vk) override;
  bool windowKeyUp(int vk) override;
  void windowMenu(int id) override;
  void windowCloseRequest() override;
  void pump(double seconds) override;

  bool deliver(EventQueue::Event e);
  void releaseKeyboardWhenDone();
  void followMonitor();
  void repaintWindows();
  void toolWindowUnmapped(Window w);
  static void checkUnmapped(void* self);
  static void timerFired(void* self);
  static void signalArrived(int fd, void* self);

  struct State {
    Display* dpy = nullptr;
    X11Monitor monitor;  // the game's part of the root
    bool placed = false;  // placeWindow's place, on the monitor
    int placeLeft = 0, placeTop = 0, placeClientHeight = 0;
    std::unique_ptr<X11Screen> screen;
    std::unique_ptr<X11Window> window;
    EventQueue events;  // the form, and what waits for it while a handler runs
    gfx::Point lastCursor{};
    int timerMs = 0;
    bool timerRunning = false;
    std::unique_ptr<UnixSignals> signals;
    int signal = 0;  // the signal that closed the game, if one did
    bool ending = false;  // a signal came: message boxes close at once
    UnixEscape escape;    // an exception caught in a callback, for run() to throw
    Window unmappedWindow = 0;  // the game's window, unmapped a moment ago
    std::unique_ptr<X11LockWatch> lock;
    bool wasLocked = false;
  } s_;
};

// The X11 backend on DISPLAY. Throws plat::Error with a message for the user
// when there is no usable X display.
std::unique_ptr<Host> createX11Host();

}  // namespace plat
