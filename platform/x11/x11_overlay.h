// The compositor overlay: how the game draws on a desktop where a
// compositing manager runs (see x11_screen.h for when that is).
//
// The game draws into a window of its own over its monitor: override-
// redirect (no frame, no focus), an empty input shape (every click and the
// pointer go to the windows beneath), above the ordinary windows. It shows
// the game's pixels and lets the live desktop show everywhere else, in one
// of two ways:
//
//   Argb     A 32-bit window with an alpha channel: opaque where the game
//            shows a pixel, fully transparent elsewhere. A tick sends only
//            the rectangles it wrote, so the compositor repaints only
//            those. The usual kind; it needs a 32-bit TrueColor visual and a
//            24-bit screen.
//
//   Shaped   A window of the screen's own visual whose bounding shape holds
//            exactly the pixels the game shows. Most compositors take a
//            change of shape as damage to the whole window, so each tick
//            costs them a full repaint: the fallback where no 32-bit visual
//            exists (or DESKBALL_OVERLAY=shaped asks for it).
//
// Writes and restores are remembered until the flush (one per tick), which
// sends them in order under a server grab, so a compositor never composes
// half a tick. What the overlay shows after a restore follows gfx/overlay.h:
// it keeps, per pixel, what the desktop showed there at the last read (one
// 32-bit word a pixel, with the "shown" state in its top bits) and nothing
// else the size of the screen; the window itself holds the pixels.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "gfx/image.h"
#include "platform/x11/x11_overlay_shape.h"

namespace plat {

class X11Screen;

class X11Overlay {
 public:
  enum class Kind { Argb, Shaped };

  // The overlay of `screen`'s whole area; `visual` and `depth` are the
  // window's (a 32-bit one for Argb, the screen's own for Shaped). Nothing
  // is sent to the server until map() or the first flush.
  X11Overlay(X11Screen& screen, Kind kind, Visual* visual, int depth);
  ~X11Overlay();
  X11Overlay(const X11Overlay&) = delete;
  X11Overlay& operator=(const X11Overlay&) = delete;

  Kind kind() const { return kind_; }
  // The window, once made (0 before).
  Window window() const { return window_; }

  // Makes the window (once) and puts it on the screen, still transparent.
  // False when the server would not make it: the overlay is then unusable.
  bool map();
  // screen(r.dx+i, r.dy+j) := src(r.sx+i, r.sy+j), shown as it is.
  void write(const gfx::CopyRect& r, const gfx::Image& src);
  // The snapshot put back over (r.dx, r.dy, r.w, r.h), source at the same
  // place: see gfx::Screen::restore.
  void restore(const gfx::CopyRect& r, const gfx::Image& snapshot);
  // Sends what was written since the last flush. False when the window
  // could not be made: the caller then draws on the root instead.
  bool flush();
  // The root's read of the rectangle (the composited picture) is in dst;
  // this corrects it to what a read of the desktop with the game's drawing
  // on it gives, and remembers what the desktop showed. Call after a flush.
  void mergeRead(const gfx::CopyRect& r, uint32_t* dst, int dstStride);
  // Everything the game shows leaves the overlay.
  void clear();

  // The writes not yet sent, in order, with the pixels each wrote (for the
  // way back to the root should the window fail).
  struct Pending {
    X11Rect rect;
    size_t at;  // of its first pixel in pendingPixels()
  };
  const std::vector<Pending>& pending() const { return pending_; }
  const std::vector<uint32_t>& pendingPixels() const { return pendingPixels_; }

 private:
  bool create();
  void sendArgb();
  void sendShaped();

  X11Screen& screen_;
  Kind kind_;
  Visual* visual_;
  int depth_;
  int width_, height_;
  Window window_ = 0;
  Colormap colormap_ = 0;
  GC gc_ = nullptr;
  bool mapped_ = false;
  bool failed_ = false;
  // One word per pixel of the monitor: the desktop's pixel at the last read
  // (or the Unknown bit where the overlay covered it), and the Shown bit.
  std::vector<uint32_t> cells_;
  std::vector<Pending> pending_;
  std::vector<uint32_t> pendingPixels_;  // the value, Alpha where it is shown
  std::vector<X11Rect> sent_, sentBefore_;  // the rectangles of the last two flushes
  std::vector<uint32_t> scratch_;
  // The flush's writes by the tile their centre lies in: (tile, index).
  static constexpr int TileSize = 32;
  std::vector<std::pair<int, size_t>> byTile_;
  std::vector<unsigned char> covered_;
};

}  // namespace plat
