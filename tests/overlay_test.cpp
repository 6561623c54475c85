// Drawing through an overlay: the restore rule, and the whole game on a
// desktop that shows it in a transparent window above the live desktop.
#include <gtest/gtest.h>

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
