// Drawing through an overlay: what a screen keeps when it shows the game in
// a transparent surface above the live desktop (a compositing X desktop,
// Wayland, the headless screen's overlay mode) rather than on the desktop
// itself. Every such screen keeps one gfx::Overlay and only puts the
// rectangles it hands back on its own surface.
//
// Per pixel the model keeps one 32-bit word: whether the game's pixel shows
// there (and whether that is the snapshot's pixel, which a restore left),
// and what the desktop showed there at the last read (the capture), or
// that the overlay covered it then (not known). The game's pixels
// themselves are the surface's: the model hands them over at each flush and
// forgets them.
//
// The restore rule: when the game restores its snapshot (Screen::restore),
// each pixel either goes transparent again, so the live desktop shows, or
// stays opaque with the snapshot's pixel: transparent exactly where the
// snapshot still holds what was captured there. Where the game painted its
// snapshot for good (a broken block's cell) the two differ, and the painted
// pixel stays, as a restore on the desktop itself would paint it.
//
// The merge rule (take()): a tick writes a few hundred small rectangles,
// mostly in pairs (a sprite taken off and drawn a few pixels on). Each
// rectangle sent costs the surface's server a request and the compositor a
// step in every repaint, and each pixel costs them too, once per layer the
// compositor paints there. So rectangles go together while that pays: two
// become their bounding box when the box has fewer pixels than the two
// have and RectCost, the price of a rectangle in pixels, and the boxes
// merge again until no pair would. (The price is measured: the game at
// full load under xcompmgr, over a desk window, costs the X server and the
// compositor least with a price of 50 to 200 pixels; at 1,100, what a bare
// client's boxes measured, the bigger boxes cost a third more than none.)
// A box carries each pixel's final value. A box pixel no write of this
// flush covers is sent transparent, which is what the surface holds there
// unless it shows something: where it shows the snapshot's pixel (a
// painted cell: a restore left it, or a write left what the snapshot then
// held) the box carries that pixel, from the snapshot this flush's restores
// were handed; where it shows a sprite's (whose pixel the model does not
// keep), or no restore of this flush handed a snapshot, the two do not
// merge.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "gfx/image.h"

namespace gfx {

// A captured value that matches no pixel: what lay beneath the overlay's own
// picture is not known. Stored pixel values never use the top bits.
constexpr uint32_t NotCaptured = 0xFFFFFFFFu;

// Whether a restored pixel shows the live desktop (true) or the snapshot's
// pixel (false).
constexpr bool restoreShowsDesktop(uint32_t snapshot, uint32_t captured) {
  return captured != NotCaptured && snapshot == captured;
}

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};

// Appends to `out` the pixels of `area` whose word in `words` (row-major,
// `stride` words a row) has a bit of `flag` set, as rectangles: each row's
// runs of such pixels, a run that goes on unchanged (same left and right
// end) from the row above extending that rectangle downwards. The order is
// by the row a rectangle ends in, then from left to right. `area` must lie
// inside the array. (A shaped window's shape, the shown part of a patch.)
void flagRuns(const uint32_t* words, int stride, uint32_t flag, const Rect& area, std::vector<Rect>& out);

class Overlay {
 public:
  // The bits a pixel value may use: the model keeps its state above them.
  static constexpr uint32_t ValueBits = 0x1FFFFFFFu;
  // What sending one more rectangle costs, in pixels sent (see the merge
  // rule above).
  static constexpr int RectCost = 100;

  // `opaque` marks a patch pixel the game shows (0xFF000000: an ARGB
  // surface's opaque alpha); it shares no bit with the screen's pixel
  // values. A transparent patch pixel is 0.
  Overlay(int width, int height, uint32_t opaque = 0xFF000000u);

  int width() const { return width_; }
  int height() const { return height_; }
  uint32_t opaque() const { return opaque_; }

  // screen(r.dx+i, r.dy+j) := src(r.sx+i, r.sy+j), shown. `r` lies inside
  // both (clipped by the caller).
  void write(const CopyRect& r, const Image& src);
  // The snapshot put back over (r.dx, r.dy, r.w, r.h) by the restore rule.
  // The model reads the snapshot again when the flush is taken: it must
  // live until then (the game's is the screen's snapshot, for the game).
  void restore(const CopyRect& r, const Image& snapshot);
  bool pending() const { return !pending_.empty(); }

  // What changed since the last take, merged by the rule above: rectangles
  // in the order to send them, each with its pixels (row-major, the
  // rectangle's width a row) from `at` in pixels(). Valid until the next
  // change of the model.
  struct Patch {
    Rect rect;
    size_t at;
  };
  const std::vector<Patch>& take();
  const std::vector<uint32_t>& pixels() const { return out_; }
  // What the takes have handed back so far: patches, their pixels, and the
  // pixels of them the writes and restores covered (the rest are a box's
  // filler). For the benchmarks' figures.
  struct Sent {
    long long patches = 0, pixels = 0, written = 0;
  };
  const Sent& sent() const { return sentSoFar_; }

  // A read of the screen's rectangle (r.sx, r.sy, r.w, r.h) is in dst at
  // (r.dx, r.dy): the live desktop with the overlay composed on it. The
  // model remembers, per pixel, what the desktop showed there (or that the
  // overlay covered it).
  //
  // A surface whose picture reaches the read at once (the headless screen,
  // a capture taken after the commit) passes no reader. Where the read may
  // lag behind what was sent (a compositing manager paints the overlay in
  // its own time), `surface` reads the overlay's own pixels back, band by
  // band (r.sx, r.sy + j0, r.w, rows), into a buffer of r.w a row, and
  // returns false when it could not: the read's pixels then stand. Pixels
  // sent transparent in the last two takes show the capture there, which
  // the compositor may not have taken the sprite off yet.
  template <class SurfaceRead>
  void mergeRead(const CopyRect& r, uint32_t* dst, int dstStride, SurfaceRead&& surface);
  void mergeRead(const CopyRect& r, uint32_t* dst, int dstStride);

  // Nothing shows any more (the surface was emptied or made anew), and
  // nothing waits.
  void clear();
  // Everything the overlay shows, as rectangles (for a surface made anew or
  // a change to drawing on the desktop itself).
  void shownRects(std::vector<Rect>& out) const;
  // Nothing is known of the desktop beneath any more: every pixel counts as
  // captured with the snapshot's value (a surface that has drawn on the
  // desktop itself until now, whose capture the model never saw).
  void captureFrom(const Image& snapshot);

  // What the desktop showed at (x, y) at the last read, or NotCaptured
  // where the overlay covered it then. (x, y) lies inside.
  uint32_t desktopAt(int x, int y) const { return captured(cells_[index(x, y)]); }

  bool shows(int x, int y) const {
    return x >= 0 && y >= 0 && x < width_ && y < height_ && (cells_[index(x, y)] & Shown);
  }

 private:
  static constexpr uint32_t Shown = 0x80000000u;    // the overlay shows the game's pixel
  static constexpr uint32_t Unknown = 0x40000000u;  // the overlay covered it at the last read
  // Shown, and what shows is the snapshot's pixel there (a restore left it:
  // a painted cell), not a sprite's.
  static constexpr uint32_t Painted = 0x20000000u;
  size_t index(int x, int y) const { return static_cast<size_t>(y) * width_ + x; }
  static uint32_t captured(uint32_t cell) { return (cell & Unknown) ? NotCaptured : cell & ValueBits; }
  void merge();
  bool fillerIsClear(const Rect& u, const Rect& a, const Rect& b);
  void nearWrites(const Rect& box);
  bool compose(const Rect& box);
  void emit(const Rect& box);
  void send(int node);
  void markPainted();
  void fixLagging(const CopyRect& r, uint32_t* dst, int dstStride) const;
  void remember(const CopyRect& r, int j0, int rows, uint32_t* dst, int dstStride, const uint32_t* band);

  int width_, height_;
  uint32_t opaque_;
  std::vector<uint32_t> cells_;
  // The writes not yet taken, in order, with their pixels (opaque_ | value
  // where shown, 0 where transparent).
  std::vector<Patch> pending_;
  std::vector<uint32_t> pendingPixels_;
  std::vector<Patch> patches_;
  std::vector<uint32_t> out_;
  std::vector<Rect> sent_, sentBefore_;  // the rectangles of the last two takes
  Sent sentSoFar_;
  // take()'s working space, kept so a tick allocates nothing: the merge's
  // boxes (the writes first, in order, then each box made of two), the
  // boxes still standing, the writes by their left edge.
  struct Node {
    Rect rect;
    int left, right;  // the two boxes it was made of; -1 for a write
    int born;         // the merge's pass that made it; 0 for a write
  };
  std::vector<Node> nodes_;
  std::vector<int> roots_;
  std::vector<std::pair<int, size_t>> byX_;
  int widest_ = 0;
  std::vector<size_t> near_;
  std::vector<uint32_t> scratch_;
  std::vector<unsigned char> covered_;
  const Image* snapshot_ = nullptr;  // the one this flush's restores were handed
  std::vector<uint32_t> band_;
};

template <class SurfaceRead>
void Overlay::mergeRead(const CopyRect& r, uint32_t* dst, int dstStride, SurfaceRead&& surface) {
  fixLagging(r, dst, dstStride);
  // Rows of the surface read back at a time, for the pixels it shows.
  constexpr int BandPixels = 128 * 1024;
  const int bandRows = std::max(1, std::min(r.h, BandPixels / std::max(r.w, 1)));
  for (int j0 = 0; j0 < r.h; j0 += bandRows) {
    const int rows = std::min(bandRows, r.h - j0);
    bool anyShown = false;
    for (int j = j0; j < j0 + rows && !anyShown; ++j) {
      const uint32_t* cell = cells_.data() + index(r.sx, r.sy + j);
      for (int i = 0; i < r.w && !anyShown; ++i) anyShown = (cell[i] & Shown) != 0;
    }
    bool have = false;
    if (anyShown) {
      band_.assign(static_cast<size_t>(r.w) * rows, 0);
      have = surface(CopyRect{0, 0, r.w, rows, r.sx, r.sy + j0}, band_.data());
    }
    remember(r, j0, rows, dst, dstStride, have ? band_.data() : nullptr);
  }
}

}  // namespace gfx
