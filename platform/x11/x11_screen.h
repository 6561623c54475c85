// The screen as X shows it: the game's monitor (see x11_monitor.h) of the
// root window of the default screen. Game coordinates are the monitor's:
// (0, 0) is its top-left corner wherever it lies on the root.
//
// Reads take the root's pixels including every window on it (that is what a
// read of the root gives; under a compositing manager it is the composited
// picture). Stored pixel values are the visual's own (a 16-bit screen keeps
// 5-6-5 values, a 24-bit one 8-8-8), so a copy out and back in is exact.
//
// Big reads (the snapshot of a new game) go through MIT-SHM when the server
// offers it and lets us attach a segment; otherwise through plain GetImage.
// Writes are small (sprites, one cell) and go as PutImage requests, sent on
// flush(); nothing here waits for the server except a read.
//
// Where the writes land depends on the desktop:
//
//   Root     No compositing manager: the root window itself, through a GC in
//            IncludeInferiors mode, so the sprites land on top of whatever
//            windows are there. A window that repaints wipes what was drawn
//            over it, as it would for any program drawing on the desktop.
//
//   Overlay  A compositing manager runs (it owns _NET_WM_CM_S<screen>). It
//            paints every window from its own copy on top of the root, so
//            drawing on the root would be hidden under the next composited
//            frame. The game draws into a window of its own over the monitor
//            instead: see x11_overlay.h.
//
// The choice is made again the moment the desktop changes under a running
// game (takeEvent, review): a compositing manager that stops (killed, or
// switched off) leaves the overlay unredirected, where its transparent
// pixels show black over the whole monitor, so the overlay goes at once and
// what it showed goes onto the root; one that starts hides the root's
// drawings, so an overlay comes at once; an overlay window another client
// destroyed or unmapped is made anew at once.
//
// Drawing on the root, a read through MIT-SHM is one request however big:
// the shared segment holds the whole area (a new game's snapshot of a 4K
// screen in bands took dozens of round trips, a quarter more time). In
// overlay mode the game already keeps a second screen's worth (the
// overlay's words, see gfx/overlay.h), so there the segment holds a band
// of rows and a big read goes band by band; the segment is made anew when
// the way to draw changes. A plain read (no MIT-SHM) goes in bands too, so
// its image never holds more.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <memory>
#include <string>
#include <vector>

#include "gfx/image.h"
#include "platform/x11/x11_monitor.h"
#include "platform/x11/x11_overlay.h"

namespace plat {

class X11Screen : public gfx::Screen {
 public:
  enum class Mode { Root, Overlay };

  // `area` is the game's part of the root, in root coordinates. Throws
  // plat::Error when the default visual cannot be used (not TrueColor, or a
  // pixel layout the game cannot store).
  X11Screen(Display* dpy, const X11Monitor& area);
  ~X11Screen() override;
  X11Screen(const X11Screen&) = delete;
  X11Screen& operator=(const X11Screen&) = delete;

  int width() const override { return s_.width; }
  int height() const override { return s_.height; }
  const gfx::PixelFormat& format() const override { return s_.format; }
  void copyTo(gfx::Image& dst, int dx, int dy, int w, int h, int sx, int sy) override;
  void copyFrom(int dx, int dy, int w, int h, const gfx::Image& src, int sx, int sy) override;
  void restore(int x, int y, int w, int h, const gfx::Image& snapshot) override;
  void flush() override;

  // A new game is coming. At the next read of the screen (its snapshot) the
  // game's area moves to (x, y) of the root, its size staying what it was
  // at the start, and the way to draw is chosen again: a compositing
  // manager may have come or gone, the overlay may have been taken away.
  // The last game's sprites, put back before that read, still go where
  // they were drawn.
  void renewAt(int x, int y);

  Mode mode() const { return s_.overlay ? Mode::Overlay : Mode::Root; }
  // Overlay mode: which kind of overlay window draws the game.
  X11Overlay::Kind overlayKind() const { return s_.overlay ? s_.overlay->kind() : X11Overlay::Kind::Argb; }
  // Overlay mode: the overlay's model (for the benchmarks' figures); null
  // on the root.
  const gfx::Overlay* overlayModel() const { return s_.overlay ? &s_.overlay->model() : nullptr; }
  int originX() const { return s_.originX; }
  int originY() const { return s_.originY; }

  // Asks the server for the events takeEvent looks at: a compositing
  // manager's coming and going (XFixes selection events).
  void watchDesktop();
  // Whether the event is about the way to draw (the compositing manager's
  // selection, the overlay window destroyed or unmapped); then review() is
  // due.
  bool takeEvent(const XEvent& e);
  // What review() did.
  enum class Change { Same, ToRoot, ToOverlay, NewOverlay };
  // Chooses again how to draw, as the desktop is now, and goes over at
  // once with what the game shows. ToOverlay: the caller has the windows
  // repaint (the game's drawings on the root are beneath the compositor's
  // picture now, and would show again when it stops).
  Change review();
  // The game's snapshot, which the screen is handed at every restore and
  // takes what the game shows from when the way to draw changes, is going
  // away.
  void forgetSnapshot() { s_.snapshot = nullptr; }

  // Overlay mode: puts the (still empty) overlay on the screen, so that the
  // game's own window, shown after, stacks above it. Otherwise a no-op; the
  // overlay also appears by itself on the first flush that draws.
  void mapOverlay();
  // Overlay mode: everything the game shows leaves the overlay, so the live
  // desktop shows everywhere. Returns false in root mode, where the caller
  // has the windows repaint instead.
  bool clearOverlay();

  // How pixels travel to and from one drawable: its visual and GC.
  struct Target {
    Drawable drawable;
    GC gc;
    Visual* visual;
    int depth;
    int bitsPerPixel;
  };
  // Reads the drawable's rectangle (r.sx, r.sy, r.w, r.h) into dst at
  // (r.dx, r.dy), band by band; masked to the colour bits. False when a
  // read failed (the rest of dst is left as it was).
  bool read(const Target& t, const gfx::CopyRect& r, uint32_t* dst, int dstStride);
  // Sends src's rectangle (r.sx, r.sy, r.w, r.h) to (r.dx, r.dy) of the
  // drawable, in the server's pixel layout.
  void put(const Target& t, const uint32_t* bits, int srcW, int srcH, const gfx::CopyRect& r);
  Target rootTarget() const;
  Display* display() const { return s_.dpy; }

 private:
  bool readShared(const Target& t, const gfx::CopyRect& r, uint32_t* dst, int dstStride);
  bool readPlain(const Target& t, const gfx::CopyRect& r, uint32_t* dst, int dstStride);
  void decode(XImage* img, const gfx::CopyRect& r, uint32_t* dst, int dstStride) const;
  int segmentRows() const;
  void fitSharedMemory();
  void attachSharedMemory(int rows);
  void detachSharedMemory();
  void chooseMode();
  bool wantsOverlay();
  void toRoot(const char* why);
  void renew();

  struct State {
    Display* dpy = nullptr;
    Window root = 0;
    Visual* visual = nullptr;
    int depth = 0;
    int bitsPerPixel = 0;
    int width = 0;
    int height = 0;
    int originX = 0;  // the game's (0, 0) on the root
    int originY = 0;
    bool renewPending = false;  // renewAt's place, for the next read
    int nextOriginX = 0;
    int nextOriginY = 0;
    gfx::PixelFormat format;
    uint32_t valueMask = 0;  // the bits a pixel value may have set
    bool serverOrderIsOurs = true;
    GC gc = nullptr;
    XShmSegmentInfo shm{};
    bool shmAttached = false;
    int shmRows = 0;                     // rows of the widest read the segment holds
    bool shmRefused = false;             // no MIT-SHM, or the server would not attach
    std::vector<unsigned char> scratch;  // packed pixels of one write
    std::unique_ptr<X11Overlay> overlay;  // overlay mode only
    const gfx::Image* snapshot = nullptr;  // the last restore's
    int fixesEvent = -1;                   // XFixes' first event code, -1: none
    Atom compositorSelection = 0;
  } s_;
};

// Whether a compositing manager runs on that screen of the display.
bool x11CompositorRunning(Display* dpy, int screen);

}  // namespace plat
