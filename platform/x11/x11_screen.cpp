#include "platform/x11/x11_screen.h"

#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host.h"
#include "platform/x11/x11_errors.h"

namespace plat {

namespace {

const char* visualClassName(int c) {
  switch (c) {
    case StaticGray: return "StaticGray";
    case GrayScale: return "GrayScale";
    case StaticColor: return "StaticColor";
    case PseudoColor: return "PseudoColor";
    case TrueColor: return "TrueColor";
    case DirectColor: return "DirectColor";
    default: return "unknown";
  }
}

int bitsPerPixelOf(Display* dpy, int depth) {
  int count = 0;
  XPixmapFormatValues* formats = XListPixmapFormats(dpy, &count);
  int bpp = 0;
  for (int i = 0; i < count; ++i)
    if (formats[i].depth == depth) bpp = formats[i].bits_per_pixel;
  if (formats) XFree(formats);
  return bpp;
}

constexpr bool HostIsLittleEndian = std::endian::native == std::endian::little;

// The most a plain read's image holds at once: a full-screen snapshot
// without MIT-SHM is read in bands of this.
constexpr size_t ReadBandBytes = size_t{512} << 10;
// The shared segment's size in overlay mode, where the memory goes to the
// overlay's words (twice the screen and 16 MiB is the game's budget).
constexpr size_t OverlayBandBytes = size_t{128} << 10;

}  // namespace

bool x11CompositorRunning(Display* dpy, int screen) {
  const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
  return XGetSelectionOwner(dpy, XInternAtom(dpy, name.c_str(), False)) != None;
}

X11Screen::X11Screen(Display* dpy, const X11Monitor& area) {
  State& s = s_;
  s.dpy = dpy;
  const int scr = DefaultScreen(dpy);
  s.root = RootWindow(dpy, scr);
  s.visual = DefaultVisual(dpy, scr);
  s.depth = DefaultDepth(dpy, scr);
  s.originX = area.x;
  s.originY = area.y;
  s.width = area.width;
  s.height = area.height;
  s.bitsPerPixel = bitsPerPixelOf(dpy, s.depth);

  // The game stores one value per pixel and compares colours by value, which
  // only works where a pixel value is its colour: TrueColor. A colormapped
  // screen (8-bit PseudoColor, say) would need a palette lookup per pixel
  // and colours the game never asked for.
  if (s.visual->c_class != TrueColor) {
    throw Error(std::string("the X screen has a ") + std::to_string(s.depth) + "-bit " +
                visualClassName(s.visual->c_class) +
                " visual; deskball needs a TrueColor screen of 15, 16, 24 or 32 bits "
                "(run the X server at depth 24)");
  }
  if (s.bitsPerPixel != 16 && s.bitsPerPixel != 24 && s.bitsPerPixel != 32) {
    throw Error("the X screen stores " + std::to_string(s.bitsPerPixel) +
                " bits per pixel; deskball needs 16, 24 or 32 (run the X server at depth 24)");
  }
  s.format.redMask = static_cast<uint32_t>(s.visual->red_mask);
  s.format.greenMask = static_cast<uint32_t>(s.visual->green_mask);
  s.format.blueMask = static_cast<uint32_t>(s.visual->blue_mask);
  s.format.depth = s.depth;
  s.valueMask = s.format.redMask | s.format.greenMask | s.format.blueMask;
  s.serverOrderIsOurs = (ImageByteOrder(dpy) == LSBFirst) == HostIsLittleEndian;

  XGCValues values{};
  values.subwindow_mode = IncludeInferiors;  // draw over every window on the root
  values.graphics_exposures = False;
  s.gc = XCreateGC(dpy, s.root, GCSubwindowMode | GCGraphicsExposures, &values);

  chooseMode();
}

X11Screen::~X11Screen() {
  State& s = s_;
  s.overlay.reset();
  detachSharedMemory();
  if (s.gc) XFreeGC(s.dpy, s.gc);
}

// The segment's rows for the way the game draws now (see the header).
int X11Screen::segmentRows() const {
  const int height = std::max(s_.height, 1);
  if (!s_.overlay) return height;
  const size_t rowBytes = static_cast<size_t>(std::max(s_.width, 1)) * 4;
  return static_cast<int>(std::clamp<size_t>(OverlayBandBytes / rowBytes, 1, static_cast<size_t>(height)));
}

// Before a read: a segment of the size the way to draw wants, made anew
// when it changed. Once the server has refused one, reads go the plain way.
void X11Screen::fitSharedMemory() {
  State& s = s_;
  const int rows = segmentRows();
  if (s.shmRefused || (s.shmAttached && s.shmRows == rows)) return;
  detachSharedMemory();
  attachSharedMemory(rows);
}

void X11Screen::detachSharedMemory() {
  State& s = s_;
  if (!s.shmAttached) return;
  XShmDetach(s.dpy, &s.shm);
  XSync(s.dpy, False);
  shmdt(s.shm.shmaddr);
  s.shm = {};
  s.shmAttached = false;
  s.shmRows = 0;
}

// One segment for `rows` rows of the screen's width at 32 bits a pixel
// (the widest any drawable read here stores); every shared read uses a
// part of it. The server must be able to map it (a local server that
// offers MIT-SHM); a remote or refusing server makes the attach fail, which
// the trap notices, and reads go the plain way from then on.
void X11Screen::attachSharedMemory(int rows) {
  State& s = s_;
  s.shmRefused = true;  // until the attach has worked
  int major = 0, minor = 0;
  Bool pixmaps = False;
  if (!XShmQueryExtension(s.dpy) || !XShmQueryVersion(s.dpy, &major, &minor, &pixmaps)) return;

  const size_t rowBytes = static_cast<size_t>(std::max(s.width, 1)) * 4;
  const size_t size = rowBytes * static_cast<size_t>(rows);

  s.shm.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (s.shm.shmid < 0) return;
  s.shm.shmaddr = static_cast<char*>(shmat(s.shm.shmid, nullptr, 0));
  if (s.shm.shmaddr == reinterpret_cast<char*>(-1)) {
    shmctl(s.shm.shmid, IPC_RMID, nullptr);
    s.shm = {};
    return;
  }
  s.shm.readOnly = False;

  int error = 0;
  {
    X11ErrorTrap trap(s.dpy);
    const Bool sent = XShmAttach(s.dpy, &s.shm);
    error = sent ? trap.check() : BadAccess;
  }
  // Marked for removal now: the segment goes away with the last detach,
  // however the program ends.
  shmctl(s.shm.shmid, IPC_RMID, nullptr);
  if (error != 0) {
    shmdt(s.shm.shmaddr);
    s.shm = {};
    return;
  }
  s.shmAttached = true;
  s.shmRefused = false;
  s.shmRows = rows;
}

void X11Screen::renewAt(int x, int y) {
  State& s = s_;
  s.renewPending = true;
  s.nextOriginX = x;
  s.nextOriginY = y;
}

// Before a new game's snapshot: the area's new place, and the way to draw
// chosen again, as at the start. An overlay goes (and a new one comes) when
// the compositing manager has gone, when the area moved, or when another
// client destroyed or unmapped the window; one comes when a compositing
// manager has started since. A new overlay is mapped now, while the game's
// window is away, so that the window comes back above it.
void X11Screen::renew() {
  State& s = s_;
  s.renewPending = false;
  const bool moved = s.nextOriginX != s.originX || s.nextOriginY != s.originY;
  s.originX = s.nextOriginX;
  s.originY = s.nextOriginY;
  if (s.overlay) {
    bool lost = false;
    if (const Window w = s.overlay->window()) {
      XWindowAttributes a{};
      X11ErrorTrap trap(s.dpy);
      lost = !XGetWindowAttributes(s.dpy, w, &a) || trap.check() != 0 || a.map_state == IsUnmapped;
    }
    const bool composited = x11CompositorRunning(s.dpy, DefaultScreen(s.dpy));
    if (!lost && !moved && composited) return;
    if (lost) std::fprintf(stderr, "deskball: the overlay window was taken away; a new game makes another\n");
    s.overlay.reset();
  }
  chooseMode();
  mapOverlay();
}

// A read clips to the root as it is now, as every copy clips to its
// surfaces: after the screen has shrunk, the part of the game's area still
// on it is read and the rest of dst is left as it was (a read reaching
// past the root would fail whole).
void X11Screen::copyTo(gfx::Image& dst, int dx, int dy, int w, int h, int sx, int sy) {
  State& s = s_;
  // What is waiting goes first: the read must see this tick's restores
  // (and the last game's, put back where they were drawn before a renewal).
  if (s.overlay && !s.overlay->flush()) toRoot("the overlay window could not be made");
  if (s.renewPending) renew();
  Window root = 0;
  int rootX = 0, rootY = 0;
  unsigned rootW = 0, rootH = 0, border = 0, depth = 0;
  if (!XGetGeometry(s.dpy, s.root, &root, &rootX, &rootY, &rootW, &rootH, &border, &depth)) return;
  const int readableW = std::min(s.width, static_cast<int>(rootW) - s.originX);
  const int readableH = std::min(s.height, static_cast<int>(rootH) - s.originY);
  gfx::CopyRect r{dx, dy, w, h, sx, sy};
  if (readableW <= 0 || readableH <= 0 || !gfx::clipCopy(r, dst.width(), dst.height(), readableW, readableH)) return;
  uint32_t* out = dst.bits();
  read(rootTarget(), {r.dx, r.dy, r.w, r.h, r.sx + s.originX, r.sy + s.originY}, out, dst.width());
  if (s.overlay) s.overlay->mergeRead(r, out, dst.width());
}

X11Screen::Target X11Screen::rootTarget() const {
  return {s_.root, s_.gc, s_.visual, s_.depth, s_.bitsPerPixel};
}

bool X11Screen::read(const Target& t, const gfx::CopyRect& r, uint32_t* dst, int dstStride) {
  fitSharedMemory();
  const int rowBytes = std::max(r.w, 1) * 4;
  const int band = s_.shmAttached ? s_.shmRows : std::max(1, static_cast<int>(ReadBandBytes / rowBytes));
  bool ok = true;
  for (int j = 0; j < r.h; j += band) {
    const gfx::CopyRect part{r.dx, r.dy + j, r.w, std::min(band, r.h - j), r.sx, r.sy + j};
    if (!(s_.shmAttached && readShared(t, part, dst, dstStride))) ok = readPlain(t, part, dst, dstStride) && ok;
  }
  return ok;
}

bool X11Screen::readShared(const Target& t, const gfx::CopyRect& r, uint32_t* dst, int dstStride) {
  State& s = s_;
  XImage* img = XShmCreateImage(s.dpy, t.visual, static_cast<unsigned>(t.depth), ZPixmap, s.shm.shmaddr, &s.shm,
                                static_cast<unsigned>(r.w), static_cast<unsigned>(r.h));
  if (!img) return false;
  const bool fits = static_cast<size_t>(img->bytes_per_line) * r.h <=
                    static_cast<size_t>(std::max(s.width, 1)) * 4 * static_cast<size_t>(s.shmRows);
  const bool ok = fits && XShmGetImage(s.dpy, t.drawable, img, r.sx, r.sy, AllPlanes) != 0;
  if (ok) decode(img, r, dst, dstStride);
  img->data = nullptr;  // the segment is ours, not the image's
  XDestroyImage(img);
  return ok;
}

bool X11Screen::readPlain(const Target& t, const gfx::CopyRect& r, uint32_t* dst, int dstStride) {
  State& s = s_;
  // A failed read (the error handler logs it) leaves the image as it was.
  XImage* img = XGetImage(s.dpy, t.drawable, r.sx, r.sy, static_cast<unsigned>(r.w), static_cast<unsigned>(r.h),
                          AllPlanes, ZPixmap);
  if (!img) return false;
  decode(img, r, dst, dstStride);
  XDestroyImage(img);
  return true;
}

void X11Screen::decode(XImage* img, const gfx::CopyRect& r, uint32_t* dst, int dstStride) const {
  const State& s = s_;
  const bool hostOrder = (img->byte_order == LSBFirst) == HostIsLittleEndian;
  for (int j = 0; j < r.h; ++j) {
    uint32_t* out = dst + static_cast<size_t>(r.dy + j) * dstStride + r.dx;
    const unsigned char* row =
        reinterpret_cast<const unsigned char*>(img->data) + static_cast<size_t>(j) * img->bytes_per_line;
    if (!hostOrder) {
      for (int i = 0; i < r.w; ++i) out[i] = static_cast<uint32_t>(XGetPixel(img, i, j)) & s.valueMask;
      continue;
    }
    switch (img->bits_per_pixel) {
      case 32:
        std::memcpy(out, row, static_cast<size_t>(r.w) * 4);
        for (int i = 0; i < r.w; ++i) out[i] &= s.valueMask;
        break;
      case 16:
        for (int i = 0; i < r.w; ++i) {
          uint16_t v;
          std::memcpy(&v, row + 2 * i, 2);
          out[i] = v & s.valueMask;
        }
        break;
      case 24:
        for (int i = 0; i < r.w; ++i) {
          const unsigned char* p = row + 3 * i;
          const uint32_t v = HostIsLittleEndian ? (p[0] | (p[1] << 8) | (p[2] << 16))
                                                : ((p[0] << 16) | (p[1] << 8) | p[2]);
          out[i] = v & s.valueMask;
        }
        break;
      default:
        for (int i = 0; i < r.w; ++i) out[i] = static_cast<uint32_t>(XGetPixel(img, i, j)) & s.valueMask;
        break;
    }
  }
}

void X11Screen::copyFrom(int dx, int dy, int w, int h, const gfx::Image& src, int sx, int sy) {
  State& s = s_;
  gfx::CopyRect r{dx, dy, w, h, sx, sy};
  if (!src.bits() || !gfx::clipCopy(r, s.width, s.height, src.width(), src.height())) return;
  if (s.overlay) {
    s.overlay->write(r, src);
    return;
  }
  r.dx += s.originX;
  r.dy += s.originY;
  put(rootTarget(), src.bits(), src.width(), src.height(), r);
}

void X11Screen::restore(int x, int y, int w, int h, const gfx::Image& snapshot) {
  s_.snapshot = &snapshot;
  if (!s_.overlay) return copyFrom(x, y, w, h, snapshot, x, y);
  gfx::CopyRect r{x, y, w, h, x, y};
  if (!snapshot.bits() || !gfx::clipCopy(r, s_.width, s_.height, snapshot.width(), snapshot.height())) return;
  s_.overlay->restore(r, snapshot);
}

void X11Screen::put(const Target& t, const uint32_t* bits, int srcW, int srcH, const gfx::CopyRect& r) {
  State& s = s_;
  // 32 bits per pixel in our byte order: the image's own buffer is already
  // what the server wants, so it is sent as it is, from (sx, sy).
  if (t.bitsPerPixel == 32 && s.serverOrderIsOurs) {
    XImage* img = XCreateImage(s.dpy, t.visual, static_cast<unsigned>(t.depth), ZPixmap, 0,
                               const_cast<char*>(reinterpret_cast<const char*>(bits)),
                               static_cast<unsigned>(srcW), static_cast<unsigned>(srcH), 32, srcW * 4);
    if (!img) return;
    XPutImage(s.dpy, t.drawable, t.gc, img, r.sx, r.sy, r.dx, r.dy, static_cast<unsigned>(r.w),
              static_cast<unsigned>(r.h));
    img->data = nullptr;
    XDestroyImage(img);
    return;
  }

  // Otherwise the rectangle is packed into the server's layout first.
  const int bytesPerPixel = t.bitsPerPixel / 8;
  const int stride = (r.w * bytesPerPixel + 3) & ~3;
  s.scratch.resize(static_cast<size_t>(stride) * r.h);
  XImage* img = XCreateImage(s.dpy, t.visual, static_cast<unsigned>(t.depth), ZPixmap, 0,
                             reinterpret_cast<char*>(s.scratch.data()), static_cast<unsigned>(r.w),
                             static_cast<unsigned>(r.h), 32, stride);
  if (!img) return;
  for (int j = 0; j < r.h; ++j) {
    const uint32_t* in = bits + static_cast<size_t>(r.sy + j) * srcW + r.sx;
    unsigned char* row = s.scratch.data() + static_cast<size_t>(j) * stride;
    if (!s.serverOrderIsOurs) {
      for (int i = 0; i < r.w; ++i) XPutPixel(img, i, j, in[i]);
      continue;
    }
    for (int i = 0; i < r.w; ++i) {
      const uint32_t v = in[i];
      if (bytesPerPixel == 2) {
        const uint16_t v16 = static_cast<uint16_t>(v);
        std::memcpy(row + 2 * i, &v16, 2);
      } else if (bytesPerPixel == 3) {
        unsigned char* p = row + 3 * i;
        if (HostIsLittleEndian) {
          p[0] = v & 0xFF, p[1] = (v >> 8) & 0xFF, p[2] = (v >> 16) & 0xFF;
        } else {
          p[0] = (v >> 16) & 0xFF, p[1] = (v >> 8) & 0xFF, p[2] = v & 0xFF;
        }
      } else {
        std::memcpy(row + 4 * i, &v, 4);
      }
    }
  }
  XPutImage(s.dpy, t.drawable, t.gc, img, 0, 0, r.dx, r.dy, static_cast<unsigned>(r.w), static_cast<unsigned>(r.h));
  img->data = nullptr;
  XDestroyImage(img);
}

void X11Screen::flush() {
  if (s_.overlay && !s_.overlay->flush()) toRoot("the overlay window could not be made");
  XFlush(s_.dpy);
}

// --- overlay mode -----------------------------------------------------------

namespace {

// A 32-bit TrueColor visual whose colour bits are 8-8-8 like the screen's:
// the top byte is then its alpha, as compositors take it.
Visual* argbVisual(Display* dpy, int screen, const gfx::PixelFormat& format) {
  if (!(format == gfx::PixelFormat::rgb888() || (format.redMask == 0xFF0000 && format.greenMask == 0xFF00 &&
                                                  format.blueMask == 0xFF)))
    return nullptr;
  XVisualInfo info{};
  if (!XMatchVisualInfo(dpy, screen, 32, TrueColor, &info)) return nullptr;
  if (info.red_mask != 0xFF0000 || info.green_mask != 0xFF00 || info.blue_mask != 0xFF) return nullptr;
  return info.visual;
}

}  // namespace

bool X11Screen::wantsOverlay() {
  const char* env = std::getenv("DESKBALL_OVERLAY");
  return !(env && std::string(env) == "root") && x11CompositorRunning(s_.dpy, DefaultScreen(s_.dpy));
}

void X11Screen::chooseMode() {
  State& s = s_;
  const int scr = DefaultScreen(s.dpy);
  // DESKBALL_OVERLAY: "root" draws on the root even under a compositor,
  // "shaped" takes the shaped overlay where the ARGB one would do.
  const char* env = std::getenv("DESKBALL_OVERLAY");
  const std::string want = env ? env : "";
  if (!wantsOverlay()) return;
  // The overlay needs XFixes 2 for the empty input shape (and SHAPE, which
  // that works through, for a shaped one); every server with a compositor
  // has both.
  int event = 0, error = 0, major = 0, minor = 0;
  const bool shape = XShapeQueryExtension(s.dpy, &event, &error) != 0;
  const bool fixes = XFixesQueryExtension(s.dpy, &event, &error) && XFixesQueryVersion(s.dpy, &major, &minor) &&
                     major >= 2;
  if (!shape || !fixes) {
    std::fprintf(stderr,
                 "deskball: a compositing manager runs but the X server lacks %s; the game draws on the root "
                 "window, where the composited windows may hide it\n",
                 !shape ? "the SHAPE extension" : "XFixes 2");
    return;
  }
  // The overlay keeps its state in a pixel value's top three bits.
  if (s.valueMask & ~gfx::Overlay::ValueBits) {
    std::fprintf(stderr, "deskball: a compositing manager runs but the screen's pixels leave no room for the "
                         "overlay's state; the game draws on the root window\n");
    return;
  }
  Visual* argb = want == "shaped" ? nullptr : argbVisual(s.dpy, scr, s.format);
  if (argb) {
    s.overlay = std::make_unique<X11Overlay>(*this, X11Overlay::Kind::Argb, argb, 32);
  } else {
    s.overlay = std::make_unique<X11Overlay>(*this, X11Overlay::Kind::Shaped, s.visual, s.depth);
  }
}

// Back to the root window, with what the overlay showed: the snapshot's
// pixels where it showed them (a painted cell, a sprite the next tick puts
// back and draws anew) and what was waiting to be sent over that. Taking
// the window away exposes the windows beneath, which repaint themselves.
void X11Screen::toRoot(const char* why) {
  State& s = s_;
  std::fprintf(stderr, "deskball: %s; the game draws on the root window\n", why);
  std::unique_ptr<X11Overlay> overlay = std::move(s.overlay);
  gfx::Overlay& model = overlay->model();
  std::vector<gfx::Rect> shown;
  model.shownRects(shown);
  const std::vector<gfx::Overlay::Patch>& patches = model.take();
  // First the window: the root's background comes back beneath it at once,
  // and must not come after the game's pixels.
  overlay->destroy();
  if (s.snapshot && s.snapshot->bits())
    for (const gfx::Rect& r : shown)
      copyFrom(r.x, r.y, r.w, r.h, *s.snapshot, r.x, r.y);
  std::vector<uint32_t> pixels;
  std::vector<gfx::Rect> runs;
  for (const gfx::Overlay::Patch& p : patches) {
    runs.clear();
    gfx::flagRuns(model.pixels().data() + p.at, p.rect.w, model.opaque(), {0, 0, p.rect.w, p.rect.h}, runs);
    for (const gfx::Rect& r : runs) {
      pixels.resize(static_cast<size_t>(r.w) * r.h);
      for (int j = 0; j < r.h; ++j)
        for (int i = 0; i < r.w; ++i)
          pixels[static_cast<size_t>(j) * r.w + i] =
              model.pixels()[p.at + static_cast<size_t>(r.y + j) * p.rect.w + r.x + i] & s.valueMask;
      put(rootTarget(), pixels.data(), r.w, r.h,
          {s.originX + p.rect.x + r.x, s.originY + p.rect.y + r.y, r.w, r.h, 0, 0});
    }
  }
  XFlush(s.dpy);
}

void X11Screen::watchDesktop() {
  State& s = s_;
  int event = 0, error = 0;
  if (!XFixesQueryExtension(s.dpy, &event, &error)) return;
  s.fixesEvent = event;
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(s.dpy));
  s.compositorSelection = XInternAtom(s.dpy, name.c_str(), False);
  XFixesSelectSelectionInput(s.dpy, s.root, s.compositorSelection,
                             XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
}

bool X11Screen::takeEvent(const XEvent& e) {
  const State& s = s_;
  if (s.fixesEvent >= 0 && e.type == s.fixesEvent + XFixesSelectionNotify) {
    // Ours are the root's; another part of the program (the lock watch)
    // hears of the same selection on a window of its own.
    const auto& n = reinterpret_cast<const XFixesSelectionNotifyEvent&>(e);
    return n.window == s.root && n.selection == s.compositorSelection;
  }
  const Window w = s.overlay ? s.overlay->window() : 0;
  if (!w) return false;
  return (e.type == DestroyNotify && e.xdestroywindow.window == w) || (e.type == UnmapNotify && e.xunmap.window == w);
}

X11Screen::Change X11Screen::review() {
  State& s = s_;
  if (s.renewPending) return Change::Same;  // a new game chooses anew anyway
  const bool want = wantsOverlay();
  if (s.overlay && !want) {
    toRoot("the compositing manager has stopped");
    return Change::ToRoot;
  }
  if (s.overlay) {
    if (!s.overlay->lost()) return Change::Same;
    std::fprintf(stderr, "deskball: the overlay window was taken away; the game makes another\n");
    if (!s.overlay->remake(s.snapshot)) {
      toRoot("the overlay window could not be made");
      return Change::ToRoot;
    }
    XFlush(s.dpy);
    return Change::NewOverlay;
  }
  if (!want) return Change::Same;
  chooseMode();
  if (!s.overlay) return Change::Same;
  // What the game drew on the root is under the compositor's picture now;
  // the model counts the snapshot as the desktop beneath, so a restore
  // anywhere shows the live desktop (a painted cell too: what lay there
  // before it was painted is not known; the next game reads it anew).
  if (s.snapshot) s.overlay->model().captureFrom(*s.snapshot);
  mapOverlay();
  XFlush(s.dpy);
  return s.overlay ? Change::ToOverlay : Change::ToRoot;
}

void X11Screen::mapOverlay() {
  if (s_.overlay && !s_.overlay->map()) toRoot("the overlay window could not be made");
}

bool X11Screen::clearOverlay() {
  if (!s_.overlay) return false;
  s_.overlay->clear();
  XFlush(s_.dpy);
  return true;
}


}  // namespace plat
