#include "platform/x11/x11_lock.h"

#include <X11/Xutil.h>
#include <X11/extensions/scrnsaver.h>

#include <algorithm>
#include <cstring>

#include "platform/x11/x11_errors.h"

namespace plat {

namespace {

// The events a root window's SubstructureNotify brings about its children.
bool aboutRootChild(const XEvent& e, Window root) {
  if (e.xany.window != root) return false;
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
  X11LockWatch* self;
  Window root;
  int saverEvent;
};

Bool belongsToWatch(Display*, XEvent* e, XPointer arg) {
  const Watch& w = *reinterpret_cast<const Watch*>(arg);
  return aboutRootChild(*e, w.root) || (w.saverEvent >= 0 && e->type == w.saverEvent + ScreenSaverNotify);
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
  if (s.saverEvent >= 0 && e.type == s.saverEvent + ScreenSaverNotify) {
    s.saverOn = reinterpret_cast<const XScreenSaverNotifyEvent&>(e).state != ScreenSaverOff;
    return true;
  }
  if (!aboutRootChild(e, s.root)) return false;
  s.dirty = true;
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

bool X11LockWatch::locked() {
  State& s = s_;
  Watch w{this, s.root, s.saverEvent};
  XEvent e;
  while (XCheckIfEvent(s.dpy, &e, belongsToWatch, reinterpret_cast<XPointer>(&w))) take(e);
  if (s.dirty) {
    s.lockedByWindow = computeLocked();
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

// Only when a candidate is up (rare: a lock, a full-screen tool) is the
// server asked for the stacking order.
bool X11LockWatch::computeLocked() {
  State& s = s_;
  bool candidate = false;
  for (auto& [w, c] : s.children) {
    if (c.mapped && c.overrideRedirect && covers(c) && !s.ours.count(w) && !isDeskballOverlay(w, c)) {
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
    if (covers(c) && !s.ours.count(list[i]) && !isDeskballOverlay(list[i], c)) locked = managedBelow;
  }
  // With no managed window at all, a covering window is taken as a lock.
  if (!anyManaged) locked = true;
  if (list) XFree(list);
  return locked;
}

}  // namespace plat
