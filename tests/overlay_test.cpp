// Drawing through an overlay: the model every overlay screen keeps (the
// restore rule, the merge of a flush's writes into patches, the read, a
// change of surface), and the whole game on a desktop that shows it in a
// transparent window above the live desktop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "gfx/overlay.h"

namespace {

TEST(RestoreRule, DesktopShowsWhereTheSnapshotStillHoldsTheCapture) {
  struct Case {
    const char* what;
    uint32_t snapshot, captured;
    bool showsDesktop;
  } cases[] = {
      {"untouched snapshot pixel", 0x804020, 0x804020, true},
      {"painted for good (a broken block's tile)", 0x804020, 0x00C000, false},
      {"the overlay covered it at the capture", 0x804020, gfx::NotCaptured, false},
      {"black is a colour like any other", 0x000000, 0x000000, true},
      {"a snapshot pixel equal to the marker", gfx::NotCaptured, gfx::NotCaptured, false},
  };
  for (const Case& c : cases) EXPECT_EQ(gfx::restoreShowsDesktop(c.snapshot, c.captured), c.showsDesktop) << c.what;
}

using gfx::Rect;

// A picture from rows of characters: each character's code is the pixel.
gfx::Image picture(const std::vector<std::string>& rows) {
  gfx::Image img(gfx::PixelFormat::rgb888(), static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x) img.bits()[y * rows[0].size() + x] = static_cast<uint8_t>(rows[y][x]);
  return img;
}

// One patch as rows of characters: '.' transparent, else the pixel shown.
std::vector<std::string> rowsOf(const gfx::Overlay& m, const gfx::Overlay::Patch& p) {
  std::vector<std::string> rows;
  for (int j = 0; j < p.rect.h; ++j) {
    std::string row;
    for (int i = 0; i < p.rect.w; ++i) {
      const uint32_t v = m.pixels()[p.at + static_cast<size_t>(j) * p.rect.w + i];
      row += v == 0 ? '.' : (v & m.opaque()) ? static_cast<char>(v & 0xFF) : '?';
    }
    rows.push_back(row);
  }
  return rows;
}

// The desktop read into the model: every pixel `c`.
void readFlat(gfx::Overlay& m, uint32_t c) {
  std::vector<uint32_t> read(static_cast<size_t>(m.width()) * m.height(), c);
  m.mergeRead({0, 0, m.width(), m.height(), 0, 0}, read.data(), m.width());
}

TEST(FlagRuns, Table) {
  struct Case {
    const char* what;
    std::vector<std::string> grid;  // '#': the flag bit set, '+': another bit only, '.': neither
    Rect area;
    std::vector<Rect> expected;
  } cases[] = {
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
  constexpr uint32_t Flag = 0x80000000u, Other = 0x40000000u;
  for (const Case& c : cases) {
    const int w = static_cast<int>(c.grid[0].size());
    std::vector<uint32_t> cells;
    for (const std::string& row : c.grid)
      for (char ch : row) cells.push_back(ch == '#' ? Flag | 0x123456u : ch == '+' ? Other : 0u);
    std::vector<Rect> got{{9, 9, 9, 9}};  // appended to, never cleared
    gfx::flagRuns(cells.data(), w, Flag, c.area, got);
    std::vector<Rect> want{{9, 9, 9, 9}};
    want.insert(want.end(), c.expected.begin(), c.expected.end());
    ASSERT_EQ(got.size(), want.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(got[i], want[i]) << c.what << ": #" << i << " is " << got[i].x << "," << got[i].y << " " << got[i].w
                                 << "x" << got[i].h;
  }
}

// The merge rule: a flush's writes into patches with final pixels.
TEST(OverlayModel, TakeMergesNearbyWritesIntoOneBoxWithFinalPixels) {
  gfx::Overlay m(96, 64);
  readFlat(m, 'd');
  const gfx::Image ball = picture({"bb", "bb"});
  const gfx::Image snap = picture(std::vector<std::string>(64, std::string(96, 'd')));
  m.write({4, 4, 2, 2, 0, 0}, ball);  // last tick's ball...
  m.take();
  m.restore({4, 4, 2, 2, 4, 4}, snap);  // ...taken off (the desktop shows again)
  m.write({7, 5, 2, 2, 0, 0}, ball);    // and drawn a few pixels on
  m.write({70, 40, 2, 2, 0, 0}, ball);  // too far to join
  const auto& patches = m.take();
  ASSERT_EQ(patches.size(), 2u);
  EXPECT_EQ(patches[0].rect, (Rect{4, 4, 5, 3}));
  EXPECT_EQ(rowsOf(m, patches[0]), (std::vector<std::string>{".....", "...bb", "...bb"}));
  EXPECT_EQ(patches[1].rect, (Rect{70, 40, 2, 2}));
  EXPECT_FALSE(m.pending());
  EXPECT_TRUE(m.take().empty()) << "a take with nothing new sends nothing";
}

// The price: two rectangles become their bounding box when it has fewer
// pixels than the two and one rectangle's cost (RectCost pixels), and boxes
// go on merging while a pair would.
TEST(OverlayModel, RectanglesMergeWhileTheBoxCostsLessThanARectangle) {
  constexpr int R = gfx::Overlay::RectCost;
  struct Case {
    const char* what;
    std::vector<Rect> writes;
    std::vector<Rect> expected;  // top to bottom, left to right
  };
  const std::vector<Case> cases{
      {"a sprite moved on: one box", {{10, 10, 8, 8}, {13, 11, 8, 8}}, {{10, 10, 11, 9}}},
      {"1x1 pixels R - 1 apart: the box has 2 + R - 1 pixels", {{0, 0, 1, 1}, {R, 0, 1, 1}}, {{0, 0, R + 1, 1}}},
      {"1x1 pixels R apart: a box of 2 + R pixels costs as much", {{0, 0, 1, 1}, {R + 1, 0, 1, 1}},
       {{0, 0, 1, 1}, {R + 1, 0, 1, 1}}},
      {"10x10 sprites on a diagonal, near: 289 pixels", {{0, 0, 10, 10}, {7, 7, 10, 10}}, {{0, 0, 17, 17}}},
      {"10x10 sprites on a diagonal, apart: 484 pixels", {{0, 0, 10, 10}, {12, 12, 10, 10}},
       {{0, 0, 10, 10}, {12, 12, 10, 10}}},
      {"a row of sprites joins box by box", {{0, 0, 10, 10}, {15, 0, 10, 10}, {30, 0, 10, 10}, {45, 0, 10, 10}},
       {{0, 0, 55, 10}}},
      {"two pairs, each its own box", {{0, 0, 10, 10}, {12, 0, 10, 10}, {500, 100, 10, 10}, {500, 112, 10, 10}},
       {{0, 0, 22, 10}, {500, 100, 10, 22}}},
      {"far corners stay apart", {{0, 0, 4, 4}, {200, 100, 4, 4}}, {{0, 0, 4, 4}, {200, 100, 4, 4}}},
  };
  for (const Case& c : cases) {
    gfx::Overlay m(1200, 200);
    readFlat(m, 'd');
    const gfx::Image ball = picture(std::vector<std::string>(10, std::string(10, 'b')));
    for (const Rect& r : c.writes) m.write({r.x, r.y, r.w, r.h, 0, 0}, ball);
    std::vector<Rect> got;
    for (const auto& p : m.take()) got.push_back(p.rect);
    ASSERT_EQ(got.size(), c.expected.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(got[i], c.expected[i]) << c.what << ": #" << i << " is " << got[i].x << "," << got[i].y << " "
                                       << got[i].w << "x" << got[i].h;
  }
}

TEST(OverlayModel, ABoxOverAShownPixelNoWriteCoversGoesWriteByWrite) {
  gfx::Overlay m(64, 64);
  readFlat(m, 'd');
  const gfx::Image tile = picture({"t"});
  const gfx::Image ball = picture({"bb", "bb"});
  m.write({3, 3, 1, 1, 0, 0}, tile);  // a painted pixel, shown for good
  m.take();
  m.write({1, 1, 2, 2, 0, 0}, ball);  // the box of these two would cover (3, 3)
  m.write({4, 4, 2, 2, 0, 0}, ball);
  const auto& patches = m.take();
  ASSERT_EQ(patches.size(), 2u) << "the box would send (3, 3) transparent";
  EXPECT_EQ(patches[0].rect, (Rect{1, 1, 2, 2}));
  EXPECT_EQ(patches[1].rect, (Rect{4, 4, 2, 2}));
  EXPECT_TRUE(m.shows(3, 3));
}

// A painted cell's pixel is the snapshot's (a restore left it, or a write
// left what the snapshot then held, as the game paints a broken block's
// cell on the screen first): a box over it carries that pixel when this
// flush's restores handed the snapshot over, and the two stay apart
// otherwise.
TEST(OverlayModel, ABoxOverAPaintedPixelCarriesTheSnapshotsPixel) {
  struct Case {
    const char* what;
    bool paintedByWrite, restoredThisFlush;
  };
  for (const Case& c : {Case{"painted by a restore", false, true}, Case{"painted by a write", true, true},
                        Case{"no restore in the flush", false, false}}) {
    SCOPED_TRACE(c.what);
    gfx::Overlay m(64, 64);
    readFlat(m, 'd');
    std::vector<std::string> rows(64, std::string(64, 'd'));
    rows[3][3] = 'p';  // the game painted its snapshot here for good
    const gfx::Image snap = picture(rows);
    const gfx::Image ball = picture({"bb", "bb"});
    if (c.paintedByWrite) {
      m.write({3, 3, 1, 1, 0, 0}, picture({"p"}));
      m.restore({40, 40, 1, 1, 40, 40}, snap);
    } else {
      m.restore({3, 3, 1, 1, 3, 3}, snap);
    }
    m.take();
    ASSERT_TRUE(m.shows(3, 3));
    if (c.restoredThisFlush) m.restore({40, 40, 2, 2, 40, 40}, snap);  // a sprite taken off elsewhere
    m.write({1, 1, 2, 2, 0, 0}, ball);
    m.write({4, 4, 2, 2, 0, 0}, ball);
    std::vector<Rect> got;
    for (const auto& p : m.take())
      if (p.rect.x < 20) {
        got.push_back(p.rect);
        if (p.rect == Rect{1, 1, 5, 5}) {
          EXPECT_EQ(rowsOf(m, p), (std::vector<std::string>{"bb...", "bb...", "..p..", "...bb", "...bb"}));
        }
      }
    if (c.restoredThisFlush) {
      EXPECT_EQ(got, (std::vector<Rect>{{1, 1, 5, 5}}));
    } else {
      EXPECT_EQ(got, (std::vector<Rect>{{1, 1, 2, 2}, {4, 4, 2, 2}}));
    }
  }
}

TEST(OverlayModel, LaterWritesWinAndABigWriteReachesEveryBox) {
  gfx::Overlay m(128, 64);
  readFlat(m, 'd');
  const gfx::Image big = picture(std::vector<std::string>(40, std::string(100, 'g')));
  const gfx::Image ball = picture({"b"});
  m.write({90, 10, 1, 1, 0, 0}, ball);  // drawn first, then painted over by the big one
  m.write({0, 0, 100, 40, 0, 0}, big);
  m.write({10, 10, 1, 1, 0, 0}, ball);  // over the big one
  std::vector<std::string> seen(64, std::string(128, '.'));
  for (const auto& p : m.take()) {
    const auto rows = rowsOf(m, p);
    for (int j = 0; j < p.rect.h; ++j)
      for (int i = 0; i < p.rect.w; ++i) seen[p.rect.y + j][p.rect.x + i] = rows[j][i];
  }
  EXPECT_EQ(seen[10][90], 'g');
  EXPECT_EQ(seen[10][10], 'b');
  EXPECT_EQ(seen[39][99], 'g');
  EXPECT_EQ(seen[40][10], '.');
}

// The read: the desktop's part is remembered for the restore rule; where
// the surface lags, its own pixels and the capture stand in.
TEST(OverlayModel, ReadRemembersTheDesktopAndCorrectsALaggingSurface) {
  gfx::Overlay m(8, 1);
  readFlat(m, 'd');
  const gfx::Image ball = picture({"bb"});
  const gfx::Image snap = picture({"dddddddd"});
  m.write({0, 0, 2, 1, 0, 0}, ball);
  m.take();
  m.restore({0, 0, 2, 1, 0, 0}, snap);  // the ball goes...
  m.write({4, 0, 2, 1, 0, 0}, ball);    // ...and comes back further on
  m.take();
  // A compositor behind by a frame: the old ball still shows, the new one not yet.
  std::vector<uint32_t> read = {'b', 'b', 'e', 'e', 'd', 'd', 'd', 'd'};
  int surfaceReads = 0;
  m.mergeRead({0, 0, 8, 1, 0, 0}, read.data(), 8, [&](const gfx::CopyRect& band, uint32_t* out) {
    ++surfaceReads;
    for (int i = 0; i < band.w; ++i) out[i] = i >= 4 && i < 6 ? 'b' : 0;
    return true;
  });
  EXPECT_EQ(surfaceReads, 1);
  EXPECT_EQ(std::string(read.begin(), read.end()), "ddeebbdd");
  // What was remembered: 'e' at 2, 3 (the desktop changed there); the ball's
  // pixels are not known.
  const gfx::Image changed = picture({"ddeedddd"});  // the model reads it again at the flush
  m.restore({0, 0, 8, 1, 0, 0}, changed);
  const auto& p = m.take();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(rowsOf(m, p[0]), (std::vector<std::string>{"....dd.."}));
}

// A change of surface: what shows is listed for a new one, and a model
// that never saw the desktop counts the snapshot as its capture.
TEST(OverlayModel, ShownRectsAndCaptureFromTheSnapshot) {
  gfx::Overlay m(8, 4);
  const gfx::Image ball = picture({"bb", "bb"});
  m.write({1, 1, 2, 2, 0, 0}, ball);
  m.write({5, 0, 1, 1, 0, 0}, ball);
  std::vector<Rect> shown;
  m.shownRects(shown);
  EXPECT_EQ(shown, (std::vector<Rect>{{5, 0, 1, 1}, {1, 1, 2, 2}}));
  m.take();
  // Unknown desktop: a restore shows the snapshot's pixels.
  const gfx::Image snap = picture({"dddddddd", "dddddddd", "dddddddd", "dddddddd"});
  m.restore({0, 3, 8, 1, 0, 3}, snap);
  EXPECT_EQ(rowsOf(m, m.take()[0]), (std::vector<std::string>{"dddddddd"}));
  m.captureFrom(snap);
  m.restore({0, 3, 8, 1, 0, 3}, snap);
  EXPECT_EQ(rowsOf(m, m.take()[0]), (std::vector<std::string>{"........"}));
  EXPECT_TRUE(m.shows(1, 1)) << "what shows stays shown";
  m.clear();
  shown.clear();
  m.shownRects(shown);
  EXPECT_TRUE(shown.empty());
  EXPECT_FALSE(m.pending());
}

constexpr gfx::Colour Bg = 0x804020;
constexpr gfx::Colour BlockColour = 0x00C000;
constexpr gfx::Colour Clock = 0x3070F0;  // a window beneath, repainted meanwhile

// A 320 x 240 desktop with blocks in cells (19, 0) and (5, 5), its game
// drawn through an overlay.
struct OverlayField : Desk {
  OverlayField() : Desk(320, 240, Bg) {
    host.display().useOverlay();
    host.display().fillRect(304, 0, 16, 16, BlockColour);
    host.display().fillRect(80, 80, 16, 16, BlockColour);
    start();
    host.setCursor(0, 0);
    host.setVisible(true);
    s().launchTick = 0;  // no launches for a while
  }
  void tick() { form->Timer1Timer(); }
};

TEST(Overlay, SpritesShowAndTheirRestoreGivesTheLiveDesktopBack) {
  OverlayField f;
  plat::HeadlessScreen& screen = f.host.display();
  const int y = f.s().paddleY;
  f.host.setCursor(100, 0);
  f.tick();
  EXPECT_EQ(screen.pixel(100, y), 0xFFFFFFu);  // the paddle, in the overlay
  EXPECT_TRUE(screen.overlayShows(100, y));
  // The desktop changes under the paddle; then the paddle moves on.
  screen.fillRect(100, y - 4, 40, 10, Clock);
  f.host.setCursor(200, 0);
  f.tick();
  EXPECT_GT(screen.restores, 0);
  for (int x : {100, 131}) {
    EXPECT_FALSE(screen.overlayShows(x, y)) << x;
    EXPECT_EQ(screen.pixel(x, y), Clock) << x << ": the old snapshot painted over the live desktop";
  }
  EXPECT_EQ(screen.pixel(200, y), 0xFFFFFFu);
}

TEST(Overlay, ABrokenBlocksCellStaysPaintedThroughRestores) {
  OverlayField f;
  plat::HeadlessScreen& screen = f.host.display();
  f.form->BreakBlock(5, 5);
  screen.flush();
  EXPECT_EQ(screen.pixel(80, 80), Bg);
  // A ball crosses the painted cell: its restores must keep the tile there,
  // not let the block (still on the desktop beneath) show again.
  auto& s = f.s();
  s.ballKind[0] = game::KindBall;
  s.ballX[0] = 84, s.ballY[0] = 84, s.ballDX[0] = 4, s.ballDY[0] = 1;
  std::fill(std::begin(s.debrisLife), std::end(s.debrisLife), 0);
  f.tick();
  f.tick();
  f.tick();
  ASSERT_EQ(s.ballX[0], 96);
  for (gfx::Point p : {gfx::Point{83, 83}, {85, 85}, {88, 85}, {91, 87}}) {
    EXPECT_TRUE(screen.overlayShows(p.x, p.y)) << p.x << "," << p.y;
    EXPECT_EQ(screen.pixel(p.x, p.y), Bg) << p.x << "," << p.y << ": the block beneath shows again";
  }
  // A new game sees the painted cell as background: one block is left.
  f.form->run1Click();
  EXPECT_EQ(f.s().blocksLeft, 1);
  EXPECT_EQ(f.host.caption, "1");
}

}  // namespace
