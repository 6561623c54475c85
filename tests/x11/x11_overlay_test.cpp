// The shaped overlay's shape from the pixels it shows, without a server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/x11/x11_overlay_shape.h"

namespace {

using plat::X11Rect;

struct Case {
  const char* what;
  // Every row must be as long as the first, because the row stride is taken from row 0.
  std::vector<std::string> grid;  // '#': shown (flag bit set), '+': another bit only, '.': neither
  X11Rect area;
  std::vector<X11Rect> expected;
};

// A run of flagged cells extends the rectangle above it only when both its ends match. Otherwise
// the rectangle above is closed and a new one is started. Rectangles are appended as they close,
// so in "#.#", "#..", "#.#" the top-right cell comes first, since it closes at row 1. The
// rectangles still open at the bottom follow from left to right.
TEST(X11ShapeRuns, Table) {
  const Case cases[] = {
      {"nothing shown", {"....", "...."}, {0, 0, 4, 2}, {}},
      {"a 3x3 sprite is one rectangle", {".....", ".###.", ".###.", ".###.", "....."}, {0, 0, 5, 5}, {{1, 1, 3, 3}}},
      {"two runs on a row", {"##.##"}, {0, 0, 5, 1}, {{0, 0, 2, 1}, {3, 0, 2, 1}}},
      {"a run that widens starts anew", {".#..", ".##.", ".##."}, {0, 0, 4, 3}, {{1, 0, 1, 1}, {1, 1, 2, 2}}},
      {"same left end, shorter: the upper one ends", {"###.", "##..", "##.."}, {0, 0, 4, 3},
       {{0, 0, 3, 1}, {0, 1, 2, 2}}},
      {"only the area is looked at", {"####", "####", "####"}, {1, 1, 2, 1}, {{1, 1, 2, 1}}},
      {"other bits are not the flag", {"+#+", "+#+"}, {0, 0, 3, 2}, {{1, 0, 1, 2}}},
      {"a hole splits the rows", {"###", "#.#", "###"}, {0, 0, 3, 3},
       {{0, 0, 3, 1}, {0, 1, 1, 1}, {2, 1, 1, 1}, {0, 2, 3, 1}}},
      {"ends in the order the rows end", {"#.#", "#..", "#.#"}, {0, 0, 3, 3},
       {{2, 0, 1, 1}, {0, 0, 1, 3}, {2, 2, 1, 1}}},
  };
  // '#' cells also carry low bits (0x123456), and '+' cells carry only Other. This shows that only
  // the Flag bit decides whether a cell is shown.
  constexpr uint32_t Flag = 0x80000000u, Other = 0x40000000u;
  for (const Case& c : cases) {
    const int w = static_cast<int>(c.grid[0].size());
    std::vector<uint32_t> cells;
    for (const std::string& row : c.grid)
      for (char ch : row) cells.push_back(ch == '#' ? Flag | 0x123456u : ch == '+' ? Other : 0u);
    // This rectangle is already in the output, so the checks confirm that results are appended
    // after it and nothing is replaced.
    std::vector<X11Rect> got{{9, 9, 9, 9}};  // appended to, never cleared
    // w is the row stride, while area limits which cells are read.
    plat::x11ShapeRuns(cells.data(), w, Flag, c.area, got);
    std::vector<X11Rect> want{{9, 9, 9, 9}};
    want.insert(want.end(), c.expected.begin(), c.expected.end());
    ASSERT_EQ(got.size(), want.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i], want[i]) << c.what << ": #" << i << " is " << got[i].x << "," << got[i].y << " "
                                 << got[i].w << "x" << got[i].h;
    }
  }
}

}  // namespace
