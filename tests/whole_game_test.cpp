// Whole games played headless from start to end: a fixed screen, fixed draws
// and a cursor that chases the lowest ball, as a player would.
#include <gtest/gtest.h>

#include "fixture.h"
#include "invariants.h"

namespace {

constexpr gfx::Colour Bg = 0x804020;

// Rows of coloured bricks on a plain desk, as a few windows would give.
void paintDesk(plat::HeadlessScreen& screen) {
  const gfx::Colour colours[] = {0x0000C0, 0x00C0C0, 0xC0C000, 0xC000C0};
  for (int row = 0; row < 4; ++row)
    for (int col = 1; col < 19; ++col)
      if ((row + col) % 3 != 0) screen.fillRect(16 * col, 32 + 16 * row, 16, 16, colours[row]);
  screen.fillRect(100, 150, 40, 12, 0xFFFFFF);  // a window's title bar, with rough edges
}

int lowestBallX(const game::GameState& s) {
  int best = -1, x = 0;
  for (int i = 0; i < game::MaxBalls; ++i)
    if (s.ballKind[i] != game::KindFree && s.ballY[i] > best) best = s.ballY[i], x = s.ballX[i];
  return x;
}

TEST(WholeGame, PlaysToItsEndAndLeavesOnlyTheBrokenCellsChanged) {
  // A chasing cursor wins the game (the box); a still one loses it ("ende").
  struct Case {
    uint32_t seed;
    bool chase;
  } cases[] = {{1, true}, {7, true}, {2024, true}, {3, false}};
  for (const auto [seed, chase] : cases) {
    SCOPED_TRACE(seed);
    Desk d(320, 240, Bg);
    paintDesk(d.host.display());
    const std::vector<uint32_t> before = d.host.display().raw();
    d.start();
    d.random->fallback = game::ClockRandom(seed);
    d.host.setVisible(true);
    const std::vector<uint8_t> startGrid = d.s().grid;
    const int startBlocks = d.s().blocksLeft;
    ASSERT_GT(startBlocks, 40);

    int ticks = 0;
    for (; ticks < 50000 && d.host.timerEnabled; ++ticks) {
      d.host.setCursor(chase ? lowestBallX(d.s()) - 16 : 150, 0);
      d.host.tick();
      ASSERT_EQ(checkInvariants(d.s()), "") << "tick " << ticks;
    }
    ASSERT_FALSE(d.host.timerEnabled) << "the game never ended";
    EXPECT_LT(d.s().blocksLeft, startBlocks);
    if (chase) {
      EXPECT_EQ(d.s().blocksLeft, 0);
      ASSERT_EQ(d.host.boxes.size(), 1u);
    } else {
      EXPECT_GT(d.s().blocksLeft, 0);
      EXPECT_EQ(d.host.menuCaptions[ba1], "ende");
    }
    EXPECT_EQ(d.host.caption, std::to_string(d.s().blocksLeft));

    // A new game wipes what the last one left drawn; then only the broken
    // cells differ from the desk as it was, and they show the background.
    d.host.keyDown(plat::vk::F5);
    auto& screen = d.host.display();
    const auto& s = d.s();
    int changedCells = 0;
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) {
        const int col = x / 16, row = y / 16;
        const bool broken = col < s.gridCols && row < s.gridRows &&
                            startGrid[col + row * s.gridCols] == 1 && s.grid[col + row * s.gridCols] == 0;
        const gfx::Colour want = broken ? Bg : screen.format().decode(before[y * 320 + x]);
        ASSERT_EQ(screen.pixel(x, y), want) << x << "," << y;
      }
    for (size_t i = 0; i < startGrid.size(); ++i) changedCells += startGrid[i] != s.grid[i];
    EXPECT_EQ(changedCells, startBlocks - s.blocksLeft);  // no new blocks appeared
  }
}

TEST(WholeGame, SixteenBitScreenPlaysTheSame) {
  Desk d(320, 240, Bg, gfx::PixelFormat::rgb565());
  paintDesk(d.host.display());
  d.start();
  const std::vector<uint8_t> startGrid = d.s().grid;
  const int startBlocks = d.s().blocksLeft;
  EXPECT_GT(startBlocks, 40);
  for (int t = 0; t < 3000 && d.host.timerEnabled; ++t) {
    d.host.setCursor(lowestBallX(d.s()) - 16, 0);
    d.host.tick();
    ASSERT_EQ(checkInvariants(d.s()), "") << "tick " << t;
  }
  EXPECT_LT(d.s().blocksLeft, startBlocks);
  // Broken cells show the background exactly as the screen stores it.
  const gfx::Colour stored = d.host.display().format().decode(d.host.display().format().encode(Bg));
  EXPECT_EQ(d.form->Image2.pixel(0, 0), stored);
  for (size_t i = 0; i < startGrid.size(); ++i) {
    if (startGrid[i] == 1 && d.s().grid[i] == 0) {
      EXPECT_EQ(d.host.display().pixel(16 * int(i % 20) + 8, 16 * int(i / 20) + 8), stored) << i;
    }
  }
}

}  // namespace

namespace {

long residentKiB() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return -1;
  long pages = 0, resident = 0;
  const int got = std::fscanf(f, "%ld %ld", &pages, &resident);
  std::fclose(f);
  return got == 2 ? resident * 4 : -1;
}

TEST(Resources, ThousandGamesAndHundredThousandTicksHoldNoMoreMemory) {
  // A grid leaked per game would be 1,200 bytes here, 1.1 MiB over the run.
  Desk d(640, 480, Bg);
  paintDesk(d.host.display());
  d.start();
  auto play = [&d](int games, int ticks) {
    for (int i = 0; i < games; ++i) d.host.keyDown(plat::vk::F5);
    for (int t = 0; t < ticks; ++t) {
      d.host.setCursor(lowestBallX(d.s()) - 16, 0);
      if (!d.host.tick()) d.host.keyDown(plat::vk::F5);
      if (t % 1000 == 0) d.host.log.clear(), d.host.boxes.clear();  // the test host's own records
    }
  };
  play(10, 10000);
  const long after10 = residentKiB();
  play(1000, 100000);
  const long after = residentKiB();
#if defined(__SANITIZE_ADDRESS__)
  (void)after10, (void)after;  // the sanitizer's quarantine holds freed memory; its leak check runs at exit
#else
  ASSERT_GT(after10, 0);
  EXPECT_LE(after - after10, 512) << "KiB grown";
#endif
}

}  // namespace
