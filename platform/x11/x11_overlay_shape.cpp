#include "platform/x11/x11_overlay_shape.h"

namespace plat {

void x11ShapeRuns(const uint32_t* cells, int stride, uint32_t flag, const X11Rect& area,
                  std::vector<X11Rect>& out) {
  struct Run {
    int x0, x1, y0;
  };
  std::vector<Run> open, next;
  const int x1 = area.x + area.w, y1 = area.y + area.h;
  for (int y = area.y; y <= y1; ++y) {
    next.clear();
    if (y < y1) {
      const uint32_t* row = cells + static_cast<size_t>(y) * stride;
      for (int x = area.x; x < x1;) {
        if (!(row[x] & flag)) {
          ++x;
          continue;
        }
        const int start = x;
        while (x < x1 && (row[x] & flag)) ++x;
        next.push_back({start, x, y});
      }
    }
    // Both lists run left to right: a run of this row that matches one of
    // the row above takes over its top; the others above end here.
    size_t a = 0;
    for (Run& n : next) {
      for (; a < open.size() && open[a].x0 < n.x0; ++a)
        out.push_back({open[a].x0, open[a].y0, open[a].x1 - open[a].x0, y - open[a].y0});
      if (a < open.size() && open[a].x0 == n.x0) {
        if (open[a].x1 == n.x1) {
          n.y0 = open[a].y0;
        } else {
          out.push_back({open[a].x0, open[a].y0, open[a].x1 - open[a].x0, y - open[a].y0});
        }
        ++a;
      }
    }
    for (; a < open.size(); ++a) out.push_back({open[a].x0, open[a].y0, open[a].x1 - open[a].x0, y - open[a].y0});
    open.swap(next);
  }
}

}  // namespace plat
