// The shaped overlay's bounding shape, worked out from which pixels it
// shows. Pure: no X server needed (tests/x11/x11_overlay_test.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace plat {

struct X11Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const X11Rect&) const = default;
};

// Appends to `out` the pixels of `area` whose word in `cells` (row-major,
// `stride` words a row) has a bit of `flag` set, as rectangles: each row's
// runs of such pixels, a run that goes on unchanged (same left and right
// end) from the row above extending that rectangle downwards. The order is
// by the row a rectangle ends in, then from left to right. `area` must lie
// inside the array.
void x11ShapeRuns(const uint32_t* cells, int stride, uint32_t flag, const X11Rect& area,
                  std::vector<X11Rect>& out);

}  // namespace plat
