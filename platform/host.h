// The platform seam: everything deskball needs from a desktop, in one small
// interface. The game (game/), the surfaces (gfx/) and the form (app/) see
// only this header; one backend per folder implements it and CMake links the
// one for the target:
//
//   platform/headless/  in-memory screen, scripted cursor and keys, a timer a
//                       test steps by hand (the unit tests run on it)
//   platform/x11/       Xlib (+ MIT-SHM) on the primary monitor's part of the
//                       root window, or through a click-through overlay
//                       window under a compositing manager; FLTK 1.3 for the
//                       tool window, its menu bar, the timer and dialogs
//   platform/wayland/   a wlr-layer-shell overlay on its own connection,
//                       wlr-screencopy or the desktop portal for the
//                       snapshot, GTK 3 for the tool window (Linux links it
//                       beside X11; platform/unix_host.cpp picks at start)
//   platform/win32/     USER32 and GDI
//
// Data flows one way each: the form calls the Host to draw, to change its
// window's texts and to arm the timer; the Host delivers what happens (timer
// ticks, keys, menu commands, a close request) to the form's EventSink from
// its message loop, one event at a time, on the one thread.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "gfx/image.h"

namespace plat {

// Virtual-key codes: the numbers the game knows keys by, whatever the
// platform calls them. Backends translate their own key symbols to these.
namespace vk {
constexpr int Shift = 16;
constexpr int Control = 17;
constexpr int Menu = 18;  // Alt
constexpr int Escape = 27;
constexpr int Left = 37;
constexpr int Up = 38;
constexpr int Right = 39;
constexpr int Down = 40;
constexpr int F4 = 115;
constexpr int F5 = 116;
constexpr int F8 = 119;
}  // namespace vk

// Shortcut values: the virtual-key code in the low byte and these modifier
// bits in the high byte. The game's shortcuts carry none.
namespace shortcut {
constexpr int Shift = 0x2000;
constexpr int Ctrl = 0x4000;
constexpr int Alt = 0x8000;
constexpr int Modifiers = Shift | Ctrl | Alt;
constexpr int key(int sc) { return sc & 0xFF; }
constexpr int modifiers(int sc) { return sc & Modifiers; }
// A shortcut acts only with exactly its modifiers: F5 starts a new game,
// Shift+F5 is just a key. `mods` are the modifier bits held with `vkey`.
constexpr bool acts(int sc, int vkey, int mods) {
  return sc != 0 && key(sc) == vkey && modifiers(sc) == (mods & Modifiers);
}
}  // namespace shortcut

// One entry of the menu bar, in display order. level 0 sits on the bar,
// level 1 inside the drop-down of the level-0 entry before it. A caption of
// "-" is a separator. A '&' marks the access key. Choosing an entry that has
// `command` set sends onMenu(id).
struct MenuItem {
  int id;
  int level;
  const char* caption;
  int shortcut;  // 0 = none
  bool enabled;
  bool command;
};

// Whether the item's shortcut can run it: an enabled command with one.
constexpr bool hasShortcut(const MenuItem& m) { return m.command && m.enabled && m.shortcut != 0; }

// The item a key press runs as its shortcut (shortcut::acts), or null: then
// the key goes to the key handlers. Every backend decides by this, or, where
// the platform matches the shortcuts itself (Windows accelerators), gives it
// exactly the items with hasShortcut and the same exact-modifier rule.
inline const MenuItem* shortcutCommand(const MenuItem* items, int count, int vkey, int mods) {
  for (int i = 0; i < count; ++i)
    if (hasShortcut(items[i]) && shortcut::acts(items[i].shortcut, vkey, mods)) return &items[i];
  return nullptr;
}

// The game's window as the form lays it out, in pixels. A backend makes the
// window from this and may only grow it where its platform needs more room
// (wider decorations, a scaled desktop).
struct WindowLayout {
  int clientWidth;    // the client area's width, for the life of the window
  int clientHeight;   // the client area's height until placeWindow sets it
  int menuBarHeight;  // for a backend that draws the menu bar itself; one
                      // with a native menu bar takes the platform's height
};

enum class WindowState { Normal, Maximized };

// What the Host delivers. Handlers run to completion before the next event:
// what arrives while one runs (a key pressed while a new game hides the
// window, say) waits and comes after it, in order. Timer ticks are the
// exception: one due while a handler runs is dropped, not saved up.
// Backends keep this through one plat::EventQueue (platform/event_queue.h).
// The key handlers return whether the game used the key: the backend lets
// the platform act on a key (the menu's access keys, the window's own keys)
// only when it was not used, and knows no list of the game's keys itself.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void onTimer() = 0;
  virtual bool onKeyDown(int key) = 0;  // key auto-repeat comes as more key downs
  virtual bool onKeyUp(int key) = 0;
  virtual void onMenu(int id) = 0;      // a click or the item's shortcut
  virtual void onCloseRequest() = 0;    // the window's close box, system menu, Alt+F4
};

// Raised by a backend when it cannot start (no display, unusable screen).
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Host {
 public:
  virtual ~Host() = default;

  // --- the screen, the pointer ---
  virtual gfx::Screen& screen() = 0;
  virtual gfx::Point cursorPos() = 0;  // in screen coordinates; may lie outside it

  // --- the game's window ---
  // Creates the window with its menu bar, laid out as `layout` says; it is
  // not shown until run(). The table must outlive the Host.
  virtual void createWindow(const WindowLayout& layout, const MenuItem* items, int count, EventSink& sink) = 0;
  // Takes the window down (if there is one), stops the timer and forgets
  // the sink: from here on no event reaches it, not even from the loop of a
  // dialog shown afterwards. The form calls it before it goes away.
  virtual void destroyWindow() = 0;
  virtual void setCaption(const std::string& text) = 0;
  virtual void setMenuCaption(int id, const std::string& text) = 0;
  // false: hide, and return only once the window is off the screen and the
  // windows beneath have repainted, so a capture right after cannot contain
  // it (where the platform can leave a shown window out of every capture,
  // it may stay shown and active instead). true: show in its normal place
  // and make it the active window.
  virtual void setVisible(bool visible) = 0;
  virtual void setWindowState(WindowState state) = 0;
  // Outer top-left corner of the frame, and the height of the client area
  // below the menu bar.
  virtual void placeWindow(int left, int top, int clientHeight) = 0;

  // Ask every window of the desktop to redraw itself, so what the game drew
  // straight onto the screen gives way to the windows' own pixels. Where the
  // window manager already does so after a maximise and restore, this may be
  // a no-op.
  virtual void repaintDesktop() = 0;

  // --- timer, dialogs ---
  // While enabled with an interval above 0, onTimer arrives every
  // intervalMs milliseconds on average, through the message loop.
  virtual void setTimer(int intervalMs, bool enabled) = 0;
  // Modal box with one OK button and no icon; returns when it is closed.
  virtual void messageBox(const std::string& text, const std::string& caption) = 0;
  // Modal box with a stop icon and one OK button (the error display).
  virtual void errorBox(const std::string& text, const std::string& title) = 0;

  // --- the message loop ---
  // Shows the window and delivers events until quit(). Before it returns the
  // window is destroyed and the desktop beneath has repainted.
  virtual void run() = 0;
  virtual void quit() = 0;
  // What the program exits with once run() has returned: 0, or 128 + N when
  // signal N (a logout, Ctrl+C in the terminal) made the game close.
  virtual int exitStatus() const { return 0; }
};

// The backend for this desktop: the one CMake linked in, or on Unix the one
// platform/unix_host.cpp picks. Throws plat::Error with a message for the
// user when the platform cannot be used.
std::unique_ptr<Host> createHost();

// The error display for when createHost failed and there is no Host: the
// text on the standard error stream, and where the platform can show a box
// without one (Windows: a program started from Explorer has no terminal), in
// a modal box with a stop icon as errorBox shows it.
void showStartupError(const std::string& text, const std::string& title);

}  // namespace plat
