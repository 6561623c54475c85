// Whether the game's monitor is hidden behind a screen locker or a screen
// saver, so that the game must draw nothing.
//
// Without a compositing manager the game draws on the root window through
// every window on it, a locker's included: left to run, it would paint its
// snapshot of the desktop, the very thing the user locked away, onto the
// lock screen. So while this says "locked" the host sends the game no ticks
// (the game pauses, draws nothing) and the game goes on where it was once
// the lock is gone; the windows beneath repaint themselves then.
//
// What is watched, all from events (nothing is asked of the server per
// tick; only when the windows change):
//   - the MIT-SCREEN-SAVER extension's state: the server's own saver is on,
//     or a saver that registered with the extension is active;
//   - a locker's window: an override-redirect window of another program,
//     mapped, covering the whole monitor, above the lowest managed window
//     (a full-screen override-redirect window below every managed window is
//     a desktop background, not a lock). i3lock, xscreensaver, slock and
//     the desktops' own lockers all put up such a window (one per monitor
//     or one for the screen). Not a lock: another deskball's overlay (class
//     "deskball-overlay"), and any window of the window manager itself (the
//     client of its _NET_SUPPORTING_WM_CHECK window or WM_S<screen>
//     selection): herbstluftwm's frames are such windows, over its
//     desktop-type windows;
//   - the Composite overlay window, made by the server for whoever asks
//     (learned from its creation on the root, as no tree query lists it).
//     With no compositing manager (no owner of _NET_WM_CM_S<screen>) it is
//     up only for a locker that draws there: xsecurelock by default, which
//     also puts a window of its own on the root one pixel short of the
//     screen on every side. With a compositing manager it is the manager's
//     canvas; a window of another client inside it that covers the monitor
//     is a locker's.
// What is not caught:
//   - a locker that draws no window over the monitor (xtrlock only grabs
//     the input and shows the desktop as it is, so the game's sprites add
//     nothing the screen did not show already), or whose window leaves part
//     of the monitor uncovered;
//   - a locker drawing in a Composite overlay window made before the game
//     started, by a compositing manager running then: the game learns of
//     the overlay only from its creation (asking for it would make and map
//     one where none is, and take it down again: a flash of the whole
//     screen under xcompmgr, which draws without it). Nothing of the game
//     shows on such a lock (it draws into its own composited window, which
//     stays beneath the overlay), but it plays on unseen until the unlock;
//   - a lock on another virtual terminal (the session's display is not shown
//     at all, so nothing the game draws is seen);
//   - a failing keyboard grab is not used as a sign: trying one every so
//     often would send focus events to the user's window each time, and it
//     fails just as well while any menu is open or a drag is under way.
// A full-screen override-redirect window that is no locker (a screenshot
// tool's selection, a presentation) also pauses the game while it is up:
// the game does not draw over another program's full-screen window either.
#pragma once

#include <X11/Xlib.h>

#include <map>
#include <set>

#include "platform/x11/x11_monitor.h"

namespace plat {

class X11LockWatch {
 public:
  // Starts watching the root's children and the screen saver; what is
  // mapped now is asked once.
  X11LockWatch(Display* dpy, const X11Monitor& area);
  ~X11LockWatch();
  X11LockWatch(const X11LockWatch&) = delete;
  X11LockWatch& operator=(const X11LockWatch&) = delete;

  void setArea(const X11Monitor& area) { s_.area = area; }
  // The program's own windows, never a lock (the overlay, a repaint cover).
  void ignore(Window w) { s_.ours.insert(w); }

  // Takes an event that belongs to the watch (a root child's map, unmap,
  // move, stacking, or a screen saver notice); false for any other.
  bool take(const XEvent& e);
  // Takes every such event that has arrived so far, then tells whether the
  // screen is locked.
  bool locked();

 private:
  struct Child {
    int x = 0, y = 0, w = 0, h = 0;
    bool overrideRedirect = false;
    bool mapped = false;
    bool checked = false;  // whether it is known to be another deskball's overlay
    bool deskball = false;
    bool managerChecked = false;  // whether it is known to be the window manager's
    bool managers = false;
  };
  void learn(Window w);
  bool takeOverlay(const XEvent& e);
  bool covers(const Child& c) const;
  bool isDeskballOverlay(Window w, Child& c);
  bool isWindowManagers(Window w);
  bool isCandidate(Window w, Child& c);
  bool overlayLocked();
  bool computeLocked();

  struct State {
    Display* dpy = nullptr;
    Window root = 0;
    X11Monitor area;
    int rootWidth = 0, rootHeight = 0;
    int saverEvent = -1;  // the extension's first event number, or -1
    bool saverOn = false;
    std::map<Window, Child> children;
    // The windows the server itself made on the root since the watch began
    // (the Composite overlay window, the saver's), and whether each is mapped.
    std::map<Window, bool> serverWindows;
    Atom cmSelection = None;  // _NET_WM_CM_S<screen>
    Window selections = 0;  // where its owner's changes are told
    int fixesEvent = -1;
    std::set<Window> ours;
    bool dirty = true;  // the stack changed since `lockedByWindow` was computed
    bool lockedByWindow = false;
  } s_;
};

}  // namespace plat
