#include "platform/x11/x11_lock.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/scrnsaver.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/x11/x11_errors.h"

namespace plat {

namespace {

// The events a SubstructureNotify brings about a window's children: the
// root's, or the Composite overlay window's.
bool aboutChild(const XEvent& e, Window parent) {
  if (parent == 0 || e.xany.window != parent) return false;
  switch (e.type) {
    case CreateNotify:
    case DestroyNotify:
    case MapNotify:
    case UnmapNotify:
    case ReparentNotify:
    case GravityNotify:
    case CirculateNotify:
      return true;
    case ConfigureNotify:  // a child's, or the root's own size
      return true;
    default:
      return false;
  }
}

struct Watch {
  Window root, selections;
  const std::map<Window, bool>* serverWindows;
  int saverEvent, fixesEvent;
};

bool isSaverEvent(const XEvent& e, int saverEvent) {
  return saverEvent >= 0 && e.type == saverEvent + ScreenSaverNotify;
}

bool isSelectionEvent(const XEvent& e, int fixesEvent, Window selections) {
  return fixesEvent >= 0 && e.type == fixesEvent + XFixesSelectionNotify && e.xany.window == selections;
}

Bool belongsToWatch(Display*, XEvent* e, XPointer arg) {
  const Watch& w = *reinterpret_cast<const Watch*>(arg);
  return aboutChild(*e, w.root) || (w.serverWindows->count(e->xany.window) && aboutChild(*e, e->xany.window)) ||
         isSaverEvent(*e, w.saverEvent) || isSelectionEvent(*e, w.fixesEvent, w.selections);
}

// The part of a resource id that names the client that made it (the server
// hands each client a base and a mask, the same mask for every client). The
// root window and the Composite overlay window are the server's own.
// Xlib keeps the mask in the display's private part (Xlibint.h's
// resource_mask; Xlib.h shows it as private4).
XID clientOf(Display* dpy, XID id) { return id & ~reinterpret_cast<_XPrivDisplay>(dpy)->private4; }

Window selectionOwner(Display* dpy, const std::string& name) {
  return XGetSelectionOwner(dpy, XInternAtom(dpy, name.c_str(), False));
}

}  // namespace

X11LockWatch::X11LockWatch(Display* dpy, const X11Monitor& area) {
  State& s = s_;
  s.dpy = dpy;
  s.root = DefaultRootWindow(dpy);
  s.area = area;

  // Every map, unmap and move of the root's children from now on, and the
  // root's own size; the toolkit's own selection on the root is kept.
  XWindowAttributes ra{};
  XGetWindowAttributes(dpy, s.root, &ra);
  s.rootWidth = ra.width;
  s.rootHeight = ra.height;
  XSelectInput(dpy, s.root, ra.your_event_mask | SubstructureNotifyMask | StructureNotifyMask);

  int event = 0, error = 0;
  if (XScreenSaverQueryExtension(dpy, &event, &error)) {
    s.saverEvent = event;
    XScreenSaverSelectInput(dpy, s.root, ScreenSaverNotifyMask);
    if (XScreenSaverInfo* info = XScreenSaverAllocInfo()) {
      if (XScreenSaverQueryInfo(dpy, s.root, info)) s.saverOn = info->state == ScreenSaverOn;
      XFree(info);
    }
  }

  // Who owns the compositing manager's selection, from now on: while one
  // does, the Composite overlay window is its canvas, not a locker's. The
  // notices go to a window of the watch's own, so that no other part of the
  // program that watches the same selection loses its own notices.
  const int screen = DefaultScreen(dpy);
  s.cmSelection = XInternAtom(dpy, ("_NET_WM_CM_S" + std::to_string(screen)).c_str(), False);
  int fixesError = 0;
  int major = 0, minor = 0;
  if (XFixesQueryExtension(dpy, &event, &fixesError) && XFixesQueryVersion(dpy, &major, &minor) && major >= 1) {
    XSetWindowAttributes none{};
    s.selections = XCreateWindow(dpy, s.root, -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, &none);
    s.fixesEvent = event;
    XFixesSelectSelectionInput(dpy, s.selections, s.cmSelection,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
  }

  // What is there already (a window gone by the time it is asked about is
  // left out; its events say the rest).
  Window root = 0, parent = 0, *list = nullptr;
  unsigned count = 0;
  if (XQueryTree(dpy, s.root, &root, &parent, &list, &count)) {
    X11ErrorTrap trap(dpy);
    for (unsigned i = 0; i < count; ++i) learn(list[i]);
  }
  if (list) XFree(list);
}

X11LockWatch::~X11LockWatch() {
  State& s = s_;
  X11ErrorTrap trap(s.dpy);
  XWindowAttributes ra{};
  if (XGetWindowAttributes(s.dpy, s.root, &ra))
    XSelectInput(s.dpy, s.root, ra.your_event_mask & ~(SubstructureNotifyMask | StructureNotifyMask));
  if (s.saverEvent >= 0) XScreenSaverSelectInput(s.dpy, s.root, 0);
  for (const auto& [w, mapped] : s.serverWindows) XSelectInput(s.dpy, w, 0);
  if (s.selections) XDestroyWindow(s.dpy, s.selections);
}

void X11LockWatch::learn(Window w) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(s_.dpy, w, &a)) return;
  Child& c = s_.children[w];
  c.x = a.x, c.y = a.y, c.w = a.width, c.h = a.height;
  c.overrideRedirect = a.override_redirect;
  c.mapped = a.map_state != IsUnmapped;
}

bool X11LockWatch::take(const XEvent& e) {
  State& s = s_;
  if (isSaverEvent(e, s.saverEvent)) {
    s.saverOn = reinterpret_cast<const XScreenSaverNotifyEvent&>(e).state != ScreenSaverOff;
    return true;
  }
  if (isSelectionEvent(e, s.fixesEvent, s.selections)) {
    s.dirty = true;
    return true;
  }
  if (s.serverWindows.count(e.xany.window) && aboutChild(e, e.xany.window)) {
    // a window in the overlay came, went or moved
    s.dirty = true;
    return true;
  }
  if (!aboutChild(e, s.root)) return false;
  s.dirty = true;
  if (takeOverlay(e)) return true;
  switch (e.type) {
    case CreateNotify: {
      Child& c = s.children[e.xcreatewindow.window];
      c = Child{};
      c.x = e.xcreatewindow.x, c.y = e.xcreatewindow.y;
      c.w = e.xcreatewindow.width, c.h = e.xcreatewindow.height;
      c.overrideRedirect = e.xcreatewindow.override_redirect;
      break;
    }
    case DestroyNotify:
      s.children.erase(e.xdestroywindow.window);
      s.ours.erase(e.xdestroywindow.window);
      break;
    case MapNotify: {
      auto it = s.children.find(e.xmap.window);
      if (it == s.children.end()) break;  // made before the watch began and gone since
      it->second.mapped = true;
      it->second.overrideRedirect = e.xmap.override_redirect;
      break;
    }
    case UnmapNotify: {
      auto it = s.children.find(e.xunmap.window);
      if (it != s.children.end()) it->second.mapped = false;
      break;
    }
    case ConfigureNotify: {
      if (e.xconfigure.window == s.root) {
        s.rootWidth = e.xconfigure.width;
        s.rootHeight = e.xconfigure.height;
        break;
      }
      auto it = s.children.find(e.xconfigure.window);
      if (it == s.children.end()) break;
      Child& c = it->second;
      c.x = e.xconfigure.x, c.y = e.xconfigure.y, c.w = e.xconfigure.width, c.h = e.xconfigure.height;
      c.overrideRedirect = e.xconfigure.override_redirect;
      break;
    }
    case GravityNotify: {
      auto it = s.children.find(e.xgravity.window);
      if (it != s.children.end()) it->second.x = e.xgravity.x, it->second.y = e.xgravity.y;
      break;
    }
    case ReparentNotify:
      // A window manager takes a client into its frame, or lets it go.
      if (e.xreparent.parent == s.root) {
        X11ErrorTrap trap(s.dpy);
        learn(e.xreparent.window);
      } else {
        s.children.erase(e.xreparent.window);
      }
      break;
    default:
      break;
  }
  return true;
}

// The Composite overlay window is made by the server itself, as a child of
// the root that no tree query lists, when the first client asks for it (a
// compositing manager, or a locker that draws there: xsecurelock does by
// default), mapped at once above every window, and destroyed when the last
// one lets it go. Its events are the only way to learn of it without asking
// for it (which would make and map it). Windows put inside it are watched
// too. The server's own saver window is made the same way and tells the
// same (the screen is hidden), so every window the server makes on the root
// is watched alike.
bool X11LockWatch::takeOverlay(const XEvent& e) {
  State& s = s_;
  switch (e.type) {
    case CreateNotify: {
      const Window w = e.xcreatewindow.window;
      if (clientOf(s.dpy, w) != clientOf(s.dpy, s.root)) return false;
      s.serverWindows[w] = false;
      X11ErrorTrap trap(s.dpy);  // it may be gone again
      XSelectInput(s.dpy, w, SubstructureNotifyMask);
      return true;
    }
    case MapNotify:
    case UnmapNotify: {
      auto it = s.serverWindows.find(e.type == MapNotify ? e.xmap.window : e.xunmap.window);
      if (it == s.serverWindows.end()) return false;
      it->second = e.type == MapNotify;
      return true;
    }
    case DestroyNotify:
      return s.serverWindows.erase(e.xdestroywindow.window) > 0;
    default:
      return false;
  }
}

bool X11LockWatch::locked() {
  State& s = s_;
  Watch w{s.root, s.selections, &s.serverWindows, s.saverEvent, s.fixesEvent};
  XEvent e;
  while (XCheckIfEvent(s.dpy, &e, belongsToWatch, reinterpret_cast<XPointer>(&w))) take(e);
  if (s.dirty) {
    s.lockedByWindow = overlayLocked() || computeLocked();
    s.dirty = false;
  }
  return s.saverOn || s.lockedByWindow;
}

// Covers the part of the game's area that is on the screen now (after the
// screen shrank, part of it may be off).
bool X11LockWatch::covers(const Child& c) const {
  const X11Monitor& m = s_.area;
  const int right = std::min(m.x + m.width, s_.rootWidth), bottom = std::min(m.y + m.height, s_.rootHeight);
  return c.x <= m.x && c.y <= m.y && c.x + c.w >= right && c.y + c.h >= bottom;
}

bool X11LockWatch::isDeskballOverlay(Window w, Child& c) {
  if (!c.checked) {
    c.checked = true;
    XClassHint hint{};
    X11ErrorTrap trap(s_.dpy);
    if (XGetClassHint(s_.dpy, w, &hint)) {
      c.deskball = hint.res_name && std::strcmp(hint.res_name, "deskball-overlay") == 0;
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
  }
  return c.deskball;
}

// With no compositing manager, the overlay window up is a locker's: nothing
// else draws there. With one, the overlay is the manager's canvas (it may
// put windows of its own in it: mutter's stage), and a window of another
// client inside it that covers the monitor is a locker's.
bool X11LockWatch::overlayLocked() {
  State& s = s_;
  if (std::none_of(s.serverWindows.begin(), s.serverWindows.end(), [](const auto& w) { return w.second; }))
    return false;
  const Window manager = XGetSelectionOwner(s.dpy, s.cmSelection);
  if (manager == None) return true;
  X11ErrorTrap trap(s.dpy);  // the overlay, or a window in it, may be gone by now
  bool locked = false;
  for (const auto& [overlay, mapped] : s.serverWindows) {
    if (!mapped || locked) continue;
    Window root = 0, parent = 0, *list = nullptr;
    unsigned count = 0;
    if (XQueryTree(s.dpy, overlay, &root, &parent, &list, &count)) {
      for (unsigned i = 0; i < count && !locked; ++i) {
        if (clientOf(s.dpy, list[i]) == clientOf(s.dpy, manager)) continue;
        XWindowAttributes a{};
        if (!XGetWindowAttributes(s.dpy, list[i], &a) || a.map_state != IsViewable) continue;
        Child c;
        c.x = a.x, c.y = a.y, c.w = a.width, c.h = a.height;
        locked = covers(c);
      }
    }
    if (list) XFree(list);
  }
  return locked;
}

// A window of the window manager itself is part of the desktop, however it
// is made: herbstluftwm's frames are override-redirect windows over its
// desktop-type windows, the size of the monitor. The manager is the client
// of its check window (EWMH) or of its WM_S<screen> selection.
bool X11LockWatch::isWindowManagers(Window w) {
  State& s = s_;
  const XID client = clientOf(s.dpy, w);
  const Window owner = selectionOwner(s.dpy, "WM_S" + std::to_string(DefaultScreen(s.dpy)));
  if (owner != None && clientOf(s.dpy, owner) == client) return true;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool same = false;
  if (XGetWindowProperty(s.dpy, s.root, XInternAtom(s.dpy, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False,
                         XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      data && count == 1 && format == 32)
    same = clientOf(s.dpy, static_cast<Window>(*reinterpret_cast<const long*>(data))) == client;
  if (data) XFree(data);
  return same;
}

bool X11LockWatch::isCandidate(Window w, Child& c) {
  State& s = s_;
  if (!c.mapped || !c.overrideRedirect || !covers(c) || s.ours.count(w) || isDeskballOverlay(w, c)) return false;
  if (!c.managerChecked) {
    c.managerChecked = true;
    X11ErrorTrap trap(s.dpy);
    c.managers = isWindowManagers(w);
  }
  return !c.managers;
}

// Only when a candidate is up (rare: a lock, a full-screen tool) is the
// server asked for the stacking order.
bool X11LockWatch::computeLocked() {
  State& s = s_;
  bool candidate = false;
  for (auto& [w, c] : s.children) {
    if (isCandidate(w, c)) {
      candidate = true;
      break;
    }
  }
  if (!candidate) return false;

  Window root = 0, parent = 0, *list = nullptr;
  unsigned count = 0;
  if (!XQueryTree(s.dpy, s.root, &root, &parent, &list, &count)) return true;
  // Bottom to top: the lowest managed window, then a candidate above it.
  bool managedBelow = false, anyManaged = false, locked = false;
  for (unsigned i = 0; i < count && !locked; ++i) {
    auto it = s.children.find(list[i]);
    if (it == s.children.end() || !it->second.mapped) continue;
    Child& c = it->second;
    if (!c.overrideRedirect) {
      anyManaged = managedBelow = true;
      continue;
    }
    if (isCandidate(list[i], c)) locked = managedBelow;
  }
  // With no managed window at all, a covering window is taken as a lock.
  if (!anyManaged) locked = true;
  if (list) XFree(list);
  return locked;
}

}  // namespace plat
