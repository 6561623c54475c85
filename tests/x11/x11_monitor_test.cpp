// Which monitor the game takes, from the list the server gives.
// GoogleTest before Xlib: Xlib's macros (None, Bool, Status) would break
// its headers.
#include <gtest/gtest.h>

#include <vector>

#include "platform/x11/x11_monitor.h"

namespace {

using plat::X11Monitor;

// One row: a label, the monitor list as the server gives it, and the monitor expected back.
struct Case {
  const char* what;
  std::vector<X11Monitor> monitors;
  // The primary flag written here is never compared; only x, y, width and height are checked.
  X11Monitor expected;  // on a 1600 x 600 screen
};

// The rows fix an order of preference. First comes a primary monitor, then the one at (0, 0), then
// the first listed, and an empty list gives the whole screen. Each monitor is first cut to the
// screen, and one left with no area is skipped. For example {1200, -100, 800, 600} spans x
// 1200..2000 and y -100..500, so it is cut to x 1200..1600 and y 0..500, giving {1200, 0, 400,
// 500}.
TEST(X11ChooseMonitor, Table) {
  const Case cases[] = {
      {"no monitors: the whole screen", {}, {0, 0, 1600, 600, true}},
      {"one monitor", {{0, 0, 1600, 600, false}}, {0, 0, 1600, 600, false}},
      {"the primary one, wherever it is listed",
       {{0, 0, 800, 600, false}, {800, 0, 800, 600, true}},
       {800, 0, 800, 600, true}},
      {"no primary: the one at (0, 0), though listed second",
       {{800, 0, 800, 600, false}, {0, 0, 800, 600, false}},
       {0, 0, 800, 600, false}},
      {"no primary, none at (0, 0): the first",
       {{900, 100, 700, 500, false}, {100, 0, 700, 600, false}},
       {900, 100, 700, 500, false}},
      {"a primary off the screen does not count",
       {{1600, 0, 800, 600, true}, {0, 0, 800, 600, false}},
       {0, 0, 800, 600, false}},
      {"a monitor reaching past the screen is cut to it",
       {{1200, -100, 800, 600, true}},
       {1200, 0, 400, 500, true}},
      {"an empty monitor does not count",
       {{0, 0, 0, 600, true}, {800, 0, 800, 600, false}},
       {800, 0, 800, 600, false}},
  };
  for (const Case& c : cases) {
    const X11Monitor m = plat::x11ChooseMonitor(c.monitors, 1600, 600);
    EXPECT_EQ(m.x, c.expected.x) << c.what;
    EXPECT_EQ(m.y, c.expected.y) << c.what;
    EXPECT_EQ(m.width, c.expected.width) << c.what;
    EXPECT_EQ(m.height, c.expected.height) << c.what;
  }
}

}  // namespace

// Where the game's window goes: its corner moved in past the panels along
// the monitor's top and left edges.
namespace {

using plat::X11Inset;
using plat::X11Strut;

// Sets only the top edge's thickness and its x extent; every other field keeps X11Strut's default.
X11Strut topPanel(long height, long fromX, long toX) {
  X11Strut s;
  s.top = height, s.topStartX = fromX, s.topEndX = toX;
  return s;
}

// The left edge counterpart: a thickness and the y range it covers.
X11Strut leftPanel(long width, long fromY, long toY) {
  X11Strut s;
  s.left = width, s.leftStartY = fromY, s.leftEndY = toY;
  return s;
}

// workArea holds four longs read as x, y, width and height; empty means none is published.
struct InsetCase {
  const char* what;
  X11Monitor monitor;
  std::vector<long> workArea;
  std::vector<X11Strut> struts;
  // The expected inset is measured from the monitor's own corner, not from the screen's.
  int x, y;
};

// The inset is the larger of the work area's top or left offset and any top or left strut that
// covers the monitor's corner row or column. A work area or strut that starts past the monitor's
// middle is left out. For example, a 20 work area offset and a 30 strut give 30. A left bar over y
// 300..799 misses row 0 and moves nothing. A 1300-wide left strut reaches past x 640 on a
// 1280-wide monitor and is ignored.
TEST(X11WorkAreaInset, Table) {
  // Two monitors side by side give a 2560-wide screen, so the right one covers x 1280..2559.
  const X11Monitor left{0, 0, 1280, 800, true}, right{1280, 0, 1280, 800, true};
  const InsetCase cases[] = {
      {"nothing published: the monitor's corner", left, {}, {}, 0, 0},
      {"a work area the whole screen", left, {0, 0, 2560, 800}, {}, 0, 0},
      {"a panel along the top (xfce4-panel under openbox)", left, {0, 30, 1280, 770}, {}, 0, 30},
      {"a panel along the left", left, {48, 0, 1232, 800}, {}, 48, 0},
      {"one work area for the screen: its top moves every monitor at the top", right, {0, 30, 2560, 770}, {}, 0, 30},
      {"a work area starting past the middle of the monitor is no panel's", left, {700, 0, 580, 800}, {}, 0, 0},
      {"no work area, a bar's strut (awesome's wibar)", left, {}, {topPanel(24, 0, 1279)}, 0, 24},
      {"the bar on the other monitor only", right, {}, {topPanel(24, 0, 1279)}, 0, 0},
      {"the bar on this monitor only", right, {}, {topPanel(24, 1280, 2559)}, 0, 24},
      {"a left bar that does not reach the top corner", left, {}, {leftPanel(40, 300, 799)}, 0, 0},
      {"a left bar along the whole edge", left, {}, {leftPanel(40, 0, 799)}, 40, 0},
      {"a strut and a work area: the farther in", left, {0, 20, 1280, 780}, {topPanel(30, 0, 1279)}, 0, 30},
      {"a bottom or right strut moves nothing", left, {}, {X11Strut{0, 50, 0, 40, 0, 0, 0, 799, 0, 0, 0, 1279}}, 0,
       0},
      {"a strut reaching past the middle of this monitor belongs to the one on its left", left, {},
       {leftPanel(1300, 0, 799)}, 0, 0},
  };
  for (const InsetCase& c : cases) {
    // On the right monitor a work area starting at x 0 still gives x 0, because the inset is taken
    // from the monitor's corner.
    const X11Inset got = plat::x11WorkAreaInset(c.monitor, c.workArea, c.struts);
    EXPECT_EQ(got.x, c.x) << c.what;
    EXPECT_EQ(got.y, c.y) << c.what;
  }
}

}  // namespace
