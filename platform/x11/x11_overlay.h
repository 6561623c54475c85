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
// What the overlay shows is gfx::Overlay's (gfx/overlay.h): writes and
// restores go into the model, and a flush (one per tick) puts the patches it
// hands back on the window, with no server grab: the patches of a tick go
// out in one burst, which the server handles in a run before a compositor
// repaints from their damage, and a sprite taken off and drawn anew a few
// pixels on is one patch. The window itself holds the pixels; the model
// keeps one word per pixel of the monitor.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <vector>

#include "gfx/image.h"
#include "gfx/overlay.h"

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
  gfx::Overlay& model() { return model_; }

  // Makes the window (once) and puts it on the screen, still transparent.
  // False when the server would not make it: the overlay is then unusable.
  bool map();
  // Whether the window is gone or off the screen (another client destroyed
  // or unmapped it).
  bool lost();
  // A new window in place of the old one, showing what the model shows: the
  // snapshot's pixels there (the next tick draws its sprites anew). False
  // when it could not be made.
  bool remake(const gfx::Image* snapshot);

  void write(const gfx::CopyRect& r, const gfx::Image& src) { model_.write(r, src); }
  void restore(const gfx::CopyRect& r, const gfx::Image& snapshot) { model_.restore(r, snapshot); }
  // Sends what was written since the last flush. False when the window
  // could not be made: the caller then draws on the root instead.
  bool flush();
  // The root's read of the rectangle (the composited picture) is in dst;
  // this corrects it to what a read of the desktop with the game's drawing
  // on it gives, and remembers what the desktop showed. Call after a flush.
  void mergeRead(const gfx::CopyRect& r, uint32_t* dst, int dstStride);
  // Everything the game shows leaves the overlay.
  void clear();
  // The window goes (the model stays).
  void destroy();

 private:
  bool create();
  void sendArgb(const std::vector<gfx::Overlay::Patch>& patches);
  void sendShaped(const std::vector<gfx::Overlay::Patch>& patches);

  X11Screen& screen_;
  Kind kind_;
  Visual* visual_;
  int depth_;
  gfx::Overlay model_;
  Window window_ = 0;
  Colormap colormap_ = 0;
  GC gc_ = nullptr;
  bool mapped_ = false;
  bool failed_ = false;
  std::vector<uint32_t> scratch_;
  std::vector<gfx::Rect> runs_;
  std::vector<XRectangle> cut_, keep_;
};

}  // namespace plat
