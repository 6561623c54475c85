#include "platform/x11/x11_overlay.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <cstdio>

#include "gfx/overlay.h"
#include "platform/x11/x11_errors.h"
#include "platform/x11/x11_screen.h"

namespace plat {

namespace {

// A patch pixel's mark that the game shows it: an ARGB pixel's opaque
// alpha; for the shaped window (whose pixel values may use 30 bits) the top
// bit, which no value reaches (the screen checks that before it chooses the
// overlay).
constexpr uint32_t Alpha = 0xFF000000u;
constexpr uint32_t ShapedMark = 0x80000000u;

// Rectangles per shape request; a tick sends a few hundred, a long list
// is cut so no request nears the server's size limit.
constexpr size_t ShapeChunk = 4096;

void shapeRects(Display* dpy, Window w, int op, const std::vector<XRectangle>& rects) {
  for (size_t i = 0; i < rects.size(); i += ShapeChunk) {
    const int n = static_cast<int>(std::min(ShapeChunk, rects.size() - i));
    XShapeCombineRectangles(dpy, w, ShapeBounding, 0, 0, const_cast<XRectangle*>(rects.data() + i), n, op,
                            Unsorted);
  }
}

XRectangle xrect(const gfx::Rect& r) {
  return {static_cast<short>(r.x), static_cast<short>(r.y), static_cast<unsigned short>(r.w),
          static_cast<unsigned short>(r.h)};
}

void setAtom(Display* dpy, Window w, const char* name, const char* value) {
  const Atom a = XInternAtom(dpy, value, False);
  XChangeProperty(dpy, w, XInternAtom(dpy, name, False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&a), 1);
}

void setCardinal(Display* dpy, Window w, const char* name, long value) {
  XChangeProperty(dpy, w, XInternAtom(dpy, name, False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&value), 1);
}

}  // namespace

X11Overlay::X11Overlay(X11Screen& screen, Kind kind, Visual* visual, int depth)
    : screen_(screen), kind_(kind), visual_(visual), depth_(depth),
      model_(screen.width(), screen.height(), kind == Kind::Argb ? Alpha : ShapedMark) {}

X11Overlay::~X11Overlay() { destroy(); }

void X11Overlay::destroy() {
  Display* dpy = screen_.display();
  X11ErrorTrap trap(dpy);  // the server (or another client) may have taken them already
  if (window_) XDestroyWindow(dpy, window_);
  if (gc_) XFreeGC(dpy, gc_);
  if (colormap_) XFreeColormap(dpy, colormap_);
  window_ = 0;
  gc_ = nullptr;
  colormap_ = 0;
  mapped_ = false;
}

// The window: over the game's monitor, no frame, the pointer passes
// through, nothing shown until the game draws.
bool X11Overlay::create() {
  if (window_) return true;
  if (failed_) return false;
  Display* dpy = screen_.display();
  const Window root = DefaultRootWindow(dpy);
  int error = 0;
  {
    X11ErrorTrap trap(dpy);
    XSetWindowAttributes a{};
    unsigned long mask = CWOverrideRedirect | CWBorderPixel | CWColormap;
    a.override_redirect = True;
    a.border_pixel = 0;
    if (kind_ == Kind::Argb) {
      // A window of another visual than its parent needs its own colormap.
      // Its background is transparent black: made or cleared, it shows the
      // desktop.
      colormap_ = XCreateColormap(dpy, root, visual_, AllocNone);
      a.colormap = colormap_;
      a.background_pixel = 0;
      mask |= CWBackPixel;
    } else {
      // No background: every time the shape grows the server would paint
      // the new part before the flush draws it.
      a.colormap = CopyFromParent;
      a.background_pixmap = None;
      mask |= CWBackPixmap;
    }
    window_ = XCreateWindow(dpy, root, screen_.originX(), screen_.originY(), static_cast<unsigned>(model_.width()),
                            static_cast<unsigned>(model_.height()), 0, depth_, InputOutput, visual_, mask, &a);
    error = trap.check();
    if (error == 0 && window_) {
      if (kind_ == Kind::Shaped)
        XShapeCombineRectangles(dpy, window_, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, YXBanded);
      const XserverRegion none = XFixesCreateRegion(dpy, nullptr, 0);
      XFixesSetWindowShapeRegion(dpy, window_, ShapeInput, 0, 0, none);
      XFixesDestroyRegion(dpy, none);
      XGCValues values{};
      values.graphics_exposures = False;
      gc_ = XCreateGC(dpy, window_, GCGraphicsExposures, &values);
      // A name and class a user can match in the compositor's rules, and
      // the hints compositors go by: a drag-and-drop icon's type (no shadow,
      // no dimming, kept above; never "desktop", which sinks under the
      // wallpaper), no shadow by picom's property, and a plea to keep
      // compositing while it is up (2: do not unredirect).
      XStoreName(dpy, window_, "deskball");
      XClassHint hint{const_cast<char*>("deskball-overlay"), const_cast<char*>("Deskball")};
      XSetClassHint(dpy, window_, &hint);
      setAtom(dpy, window_, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DND");
      setCardinal(dpy, window_, "_COMPTON_SHADOW", 0);
      setCardinal(dpy, window_, "_NET_WM_BYPASS_COMPOSITOR", 2);
      error = trap.check();
    }
  }
  if (error != 0 || !window_ || !gc_) {
    X11ErrorTrap trap(dpy);
    if (window_) XDestroyWindow(dpy, window_);
    if (gc_) XFreeGC(dpy, gc_);
    window_ = 0;
    gc_ = nullptr;
    failed_ = true;
    return false;
  }
  return true;
}

bool X11Overlay::map() {
  if (mapped_) return true;
  if (!create()) return false;
  Display* dpy = screen_.display();
  // Told when another client destroys or unmaps it (x11_screen.h).
  XSelectInput(dpy, window_, StructureNotifyMask);
  XMapRaised(dpy, window_);
  mapped_ = true;
  return true;
}

bool X11Overlay::lost() {
  if (!window_) return false;
  Display* dpy = screen_.display();
  XWindowAttributes a{};
  X11ErrorTrap trap(dpy);
  return !XGetWindowAttributes(dpy, window_, &a) || trap.check() != 0 || a.map_state == IsUnmapped;
}

bool X11Overlay::remake(const gfx::Image* snapshot) {
  destroy();
  failed_ = false;
  if (!map()) return false;
  // The new window is transparent: what the model shows goes again, from
  // the snapshot (a sprite's pixels come with the next tick).
  if (snapshot && snapshot->bits()) {
    std::vector<gfx::Rect> shown;
    model_.shownRects(shown);
    for (const gfx::Rect& r : shown)
      if (r.x + r.w <= snapshot->width() && r.y + r.h <= snapshot->height())
        model_.write({r.x, r.y, r.w, r.h, r.x, r.y}, *snapshot);
  }
  return flush();
}

bool X11Overlay::flush() {
  if (!model_.pending()) return true;
  if (!map()) return false;
  const std::vector<gfx::Overlay::Patch>& patches = model_.take();
  if (kind_ == Kind::Argb) {
    sendArgb(patches);
  } else {
    sendShaped(patches);
  }
  return true;
}

// A patch's pixels are ARGB already: opaque where shown, 0 elsewhere.
void X11Overlay::sendArgb(const std::vector<gfx::Overlay::Patch>& patches) {
  const X11Screen::Target t{window_, gc_, visual_, depth_, 32};
  const uint32_t* pixels = model_.pixels().data();
  for (const gfx::Overlay::Patch& p : patches)
    screen_.put(t, pixels + p.at, p.rect.w, p.rect.h, {p.rect.x, p.rect.y, p.rect.w, p.rect.h, 0, 0});
}

// The shape loses every patch and gains back the pixels of them it shows;
// then the pixels go, as a window's drawing is clipped to its shape.
void X11Overlay::sendShaped(const std::vector<gfx::Overlay::Patch>& patches) {
  Display* dpy = screen_.display();
  const uint32_t* pixels = model_.pixels().data();
  cut_.clear();
  keep_.clear();
  for (const gfx::Overlay::Patch& p : patches) {
    cut_.push_back(xrect(p.rect));
    runs_.clear();
    gfx::flagRuns(pixels + p.at, p.rect.w, ShapedMark, {0, 0, p.rect.w, p.rect.h}, runs_);
    for (const gfx::Rect& r : runs_) keep_.push_back(xrect({p.rect.x + r.x, p.rect.y + r.y, r.w, r.h}));
  }
  shapeRects(dpy, window_, ShapeSubtract, cut_);
  shapeRects(dpy, window_, ShapeUnion, keep_);
  const X11Screen::Target t = screen_.rootTarget();
  const X11Screen::Target w{window_, gc_, t.visual, t.depth, t.bitsPerPixel};
  for (const gfx::Overlay::Patch& p : patches) {
    const size_t n = static_cast<size_t>(p.rect.w) * p.rect.h;
    scratch_.resize(n);
    for (size_t k = 0; k < n; ++k) scratch_[k] = pixels[p.at + k] & ~ShapedMark;
    screen_.put(w, scratch_.data(), p.rect.w, p.rect.h, {p.rect.x, p.rect.y, p.rect.w, p.rect.h, 0, 0});
  }
}

// The read saw the composited screen: the live desktop, and over it
// whatever the compositor last painted of the overlay. Where the overlay
// shows the game's pixel it is taken from the window itself (the compositor
// may not have painted it yet).
void X11Overlay::mergeRead(const gfx::CopyRect& r, uint32_t* dst, int dstStride) {
  const X11Screen::Target t{window_, gc_, visual_, depth_,
                            kind_ == Kind::Argb ? 32 : screen_.rootTarget().bitsPerPixel};
  model_.mergeRead(r, dst, dstStride, [&](const gfx::CopyRect& band, uint32_t* out) {
    return window_ && screen_.read(t, band, out, band.w);
  });
}

void X11Overlay::clear() {
  model_.clear();
  if (!window_) return;
  Display* dpy = screen_.display();
  if (kind_ == Kind::Argb) {
    XClearWindow(dpy, window_);
  } else {
    XShapeCombineRectangles(dpy, window_, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, YXBanded);
  }
}

}  // namespace plat
