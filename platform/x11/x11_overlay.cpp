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

// A cell's top bits; the colour bits of a pixel value never reach them (the
// screen checks that before it chooses the overlay).
constexpr uint32_t Shown = 0x80000000u;    // the overlay shows the game's pixel
constexpr uint32_t Unknown = 0x40000000u;  // the overlay covered it at the last read
constexpr uint32_t ValueBits = 0x3FFFFFFFu;
// A pending pixel's mark that it is to be shown; an ARGB pixel's opaque alpha.
constexpr uint32_t Alpha = 0xFF000000u;

uint32_t captured(uint32_t cell) { return (cell & Unknown) ? gfx::NotCaptured : cell & ValueBits; }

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

XRectangle xrect(const X11Rect& r) {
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
    : screen_(screen), kind_(kind), visual_(visual), depth_(depth), width_(screen.width()),
      height_(screen.height()),
      cells_(static_cast<size_t>(width_) * static_cast<size_t>(height_), Unknown) {}

X11Overlay::~X11Overlay() {
  Display* dpy = screen_.display();
  X11ErrorTrap trap(dpy);  // the server may be tearing them down already
  if (window_) XDestroyWindow(dpy, window_);
  if (gc_) XFreeGC(dpy, gc_);
  if (colormap_) XFreeColormap(dpy, colormap_);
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
    window_ = XCreateWindow(dpy, root, screen_.originX(), screen_.originY(), static_cast<unsigned>(width_),
                            static_cast<unsigned>(height_), 0, depth_, InputOutput, visual_, mask, &a);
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
  XMapRaised(screen_.display(), window_);
  mapped_ = true;
  return true;
}

void X11Overlay::write(const gfx::CopyRect& r, const gfx::Image& src) {
  pending_.push_back({{r.dx, r.dy, r.w, r.h}, pendingPixels_.size()});
  for (int j = 0; j < r.h; ++j) {
    uint32_t* cell = cells_.data() + static_cast<size_t>(r.dy + j) * width_ + r.dx;
    const uint32_t* in = src.bits() + static_cast<size_t>(r.sy + j) * src.width() + r.sx;
    for (int i = 0; i < r.w; ++i) {
      cell[i] |= Shown;
      pendingPixels_.push_back(in[i] | Alpha);
    }
  }
}

void X11Overlay::restore(const gfx::CopyRect& r, const gfx::Image& snapshot) {
  pending_.push_back({{r.dx, r.dy, r.w, r.h}, pendingPixels_.size()});
  for (int j = 0; j < r.h; ++j) {
    uint32_t* cell = cells_.data() + static_cast<size_t>(r.dy + j) * width_ + r.dx;
    const uint32_t* in = snapshot.bits() + static_cast<size_t>(r.sy + j) * snapshot.width() + r.sx;
    for (int i = 0; i < r.w; ++i) {
      const bool shown = !gfx::restoreShowsDesktop(in[i], captured(cell[i]));
      cell[i] = (cell[i] & ~Shown) | (shown ? Shown : 0);
      pendingPixels_.push_back(in[i] | (shown ? Alpha : 0));
    }
  }
}

bool X11Overlay::flush() {
  if (pending_.empty()) return true;
  if (!map()) return false;
  Display* dpy = screen_.display();
  // Under a grab, so the compositor sees the tick whole: never a sprite
  // taken off and not yet drawn anew (a blink), nor a shape grown over
  // pixels not yet sent. The grab lasts as long as the server takes for
  // these few requests.
  XGrabServer(dpy);
  if (kind_ == Kind::Argb) {
    sendArgb();
  } else {
    sendShaped();
  }
  XUngrabServer(dpy);
  sentBefore_.swap(sent_);
  sent_.clear();
  for (const Pending& p : pending_) sent_.push_back(p.rect);
  pending_.clear();
  pendingPixels_.clear();
  return true;
}

// A tick writes a few hundred small rectangles, mostly in pairs (a sprite
// taken off and drawn a few pixels on). Each request costs the server, and
// each separate rectangle of damage costs the compositor a step in every
// repaint, so nearby writes go together: the writes whose centres lie in
// the same TileSize square are sent once, as their bounding box, with each
// pixel's final value. A box pixel no write of this tick covers is sent
// transparent, which is what the window holds there unless it shows
// something; where it does (a painted cell, whose pixel is not kept here)
// that tile's writes go one by one instead. (Bigger tiles save rectangles
// but the compositor then repaints more pixels.)
void X11Overlay::sendArgb() {
  const X11Screen::Target t{window_, gc_, visual_, depth_, 32};
  const int across = (width_ + TileSize - 1) / TileSize;
  byTile_.clear();
  for (size_t k = 0; k < pending_.size(); ++k) {
    const X11Rect& r = pending_[k].rect;
    byTile_.push_back({(r.y + r.h / 2) / TileSize * across + (r.x + r.w / 2) / TileSize, k});
  }
  std::sort(byTile_.begin(), byTile_.end());
  // Writes bigger than a tile may reach any box; the others only boxes of
  // their own tile and the eight around it.
  std::vector<size_t> big, near;
  for (size_t k = 0; k < pending_.size(); ++k)
    if (pending_[k].rect.w > TileSize || pending_[k].rect.h > TileSize) big.push_back(k);
  // The final value of each pixel of the box into scratch_: every write
  // that reaches into it, in the order made (a box may overlap another
  // tile's writes). False when a pixel no write covers shows something.
  auto compose = [&](const X11Rect& box, int tile) {
    near = big;
    const int tx = tile % across, ty = tile / across;
    for (int y = ty - 1; y <= ty + 1; ++y)
      for (int x = tx - 1; x <= tx + 1; ++x) {
        if (x < 0 || y < 0 || x >= across) continue;
        const auto range = std::equal_range(byTile_.begin(), byTile_.end(), std::pair<int, size_t>{y * across + x, 0},
                                            [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto it = range.first; it != range.second; ++it) near.push_back(it->second);
      }
    std::sort(near.begin(), near.end());
    const size_t n = static_cast<size_t>(box.w) * box.h;
    scratch_.assign(n, 0);
    covered_.assign(n, 0);
    for (size_t k : near) {
      const Pending& w = pending_[k];
      const int x0 = std::max(w.rect.x, box.x), y0 = std::max(w.rect.y, box.y);
      const int x1 = std::min(w.rect.x + w.rect.w, box.x + box.w), y1 = std::min(w.rect.y + w.rect.h, box.y + box.h);
      for (int y = y0; y < y1; ++y) {
        const uint32_t* in = pendingPixels_.data() + w.at + static_cast<size_t>(y - w.rect.y) * w.rect.w;
        const size_t row = static_cast<size_t>(y - box.y) * box.w;
        for (int x = x0; x < x1; ++x) {
          const uint32_t v = in[x - w.rect.x];
          scratch_[row + (x - box.x)] = (v & Alpha) ? v : 0;
          covered_[row + (x - box.x)] = 1;
        }
      }
    }
    for (int y = 0; y < box.h; ++y) {
      const uint32_t* cell = cells_.data() + static_cast<size_t>(box.y + y) * width_ + box.x;
      const unsigned char* done = covered_.data() + static_cast<size_t>(y) * box.w;
      for (int x = 0; x < box.w; ++x)
        if (!done[x] && (cell[x] & Shown)) return false;
    }
    return true;
  };
  auto send = [&](const X11Rect& box) {
    screen_.put(t, scratch_.data(), box.w, box.h, {box.x, box.y, box.w, box.h, 0, 0});
  };
  for (size_t a = 0; a < byTile_.size();) {
    size_t b = a;
    X11Rect box = pending_[byTile_[a].second].rect;
    for (; b < byTile_.size() && byTile_[b].first == byTile_[a].first; ++b) {
      const X11Rect& r = pending_[byTile_[b].second].rect;
      const int x1 = std::max(box.x + box.w, r.x + r.w), y1 = std::max(box.y + box.h, r.y + r.h);
      box.x = std::min(box.x, r.x);
      box.y = std::min(box.y, r.y);
      box.w = x1 - box.x;
      box.h = y1 - box.y;
    }
    const int tile = byTile_[a].first;
    if (compose(box, tile)) {
      send(box);
    } else {
      for (size_t k = a; k < b; ++k) {
        const X11Rect& r = pending_[byTile_[k].second].rect;
        compose(r, tile);
        send(r);
      }
    }
    a = b;
  }
}

// The shape loses every rectangle written and gains back the pixels of them
// it shows; then the pixels go, as a window's drawing is clipped to its
// shape.
void X11Overlay::sendShaped() {
  Display* dpy = screen_.display();
  std::vector<XRectangle> cut;
  std::vector<X11Rect> runs;
  cut.reserve(pending_.size());
  for (const Pending& p : pending_) {
    cut.push_back(xrect(p.rect));
    x11ShapeRuns(cells_.data(), width_, Shown, p.rect, runs);
  }
  std::vector<XRectangle> keep;
  keep.reserve(runs.size());
  for (const X11Rect& r : runs) keep.push_back(xrect(r));
  shapeRects(dpy, window_, ShapeSubtract, cut);
  shapeRects(dpy, window_, ShapeUnion, keep);
  const X11Screen::Target t = screen_.rootTarget();
  const X11Screen::Target w{window_, gc_, t.visual, t.depth, t.bitsPerPixel};
  for (const Pending& p : pending_) {
    const size_t n = static_cast<size_t>(p.rect.w) * p.rect.h;
    scratch_.resize(n);
    const uint32_t* in = pendingPixels_.data() + p.at;
    for (size_t k = 0; k < n; ++k) scratch_[k] = in[k] & ValueBits;
    screen_.put(w, scratch_.data(), p.rect.w, p.rect.h, {p.rect.x, p.rect.y, p.rect.w, p.rect.h, 0, 0});
  }
}

// The read saw the composited screen: the live desktop, and over it
// whatever the compositor last painted of the overlay. Where the overlay
// shows the game's pixel it is taken from the window itself (the compositor
// may not have painted it yet); where a flush just took a sprite off, the
// compositor may still show it, and the desktop captured there before is
// taken instead. Elsewhere the read is the desktop, and is remembered.
void X11Overlay::mergeRead(const gfx::CopyRect& r, uint32_t* dst, int dstStride) {
  for (const std::vector<X11Rect>* list : {&sentBefore_, &sent_}) {
    for (const X11Rect& s : *list) {
      const int x0 = std::max(s.x, r.sx), y0 = std::max(s.y, r.sy);
      const int x1 = std::min(s.x + s.w, r.sx + r.w), y1 = std::min(s.y + s.h, r.sy + r.h);
      for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
          const uint32_t cell = cells_[static_cast<size_t>(y) * width_ + x];
          if (!(cell & (Shown | Unknown)))
            dst[static_cast<size_t>(r.dy + y - r.sy) * dstStride + r.dx + x - r.sx] = cell & ValueBits;
        }
      }
    }
  }
  // Rows of the window read back at a time, for the pixels it shows.
  constexpr int BandPixels = 128 * 1024;
  const int bandRows = std::max(1, std::min(r.h, BandPixels / std::max(r.w, 1)));
  std::vector<uint32_t> band;
  for (int j0 = 0; j0 < r.h; j0 += bandRows) {
    const int rows = std::min(bandRows, r.h - j0);
    bool anyShown = false;
    for (int j = j0; j < j0 + rows && !anyShown; ++j) {
      const uint32_t* cell = cells_.data() + static_cast<size_t>(r.sy + j) * width_ + r.sx;
      anyShown = std::any_of(cell, cell + r.w, [](uint32_t c) { return (c & Shown) != 0; });
    }
    bool haveBand = false;
    if (anyShown && window_) {
      band.assign(static_cast<size_t>(r.w) * rows, 0);
      const X11Screen::Target t{window_, gc_, visual_, depth_,
                                kind_ == Kind::Argb ? 32 : screen_.rootTarget().bitsPerPixel};
      haveBand = screen_.read(t, {0, 0, r.w, rows, r.sx, r.sy + j0}, band.data(), r.w);
    }
    for (int j = j0; j < j0 + rows; ++j) {
      uint32_t* cell = cells_.data() + static_cast<size_t>(r.sy + j) * width_ + r.sx;
      uint32_t* out = dst + static_cast<size_t>(r.dy + j) * dstStride + r.dx;
      for (int i = 0; i < r.w; ++i) {
        if (cell[i] & Shown) {
          if (haveBand) out[i] = band[static_cast<size_t>(j - j0) * r.w + i];
          cell[i] = Shown | Unknown;
        } else {
          cell[i] = out[i] & ValueBits;
        }
      }
    }
  }
}

void X11Overlay::clear() {
  for (uint32_t& c : cells_) c &= ~Shown;
  pending_.clear();
  pendingPixels_.clear();
  sent_.clear();
  sentBefore_.clear();
  if (!window_) return;
  Display* dpy = screen_.display();
  if (kind_ == Kind::Argb) {
    XClearWindow(dpy, window_);
  } else {
    XShapeCombineRectangles(dpy, window_, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, YXBanded);
  }
}

}  // namespace plat
