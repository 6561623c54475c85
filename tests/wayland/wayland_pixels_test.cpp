// The Wayland backend's pixel work, without a compositor: captures in every
// shm format a compositor may offer turned into game pixels, the overlay's
// pixels, the pointer band, the portal's PNG and the menu captions. (What
// the overlay shows is gfx::Overlay's, tested in tests/overlay_test.cpp.)
#include <gtest/gtest.h>
#include <png.h>
#include <wayland-client-protocol.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gfx/overlay.h"
#include "platform/wayland/wayland_capture.h"
#include "platform/wayland/wayland_pixels.h"
#include "platform/wayland/wayland_window.h"

namespace plat {
namespace {

// Two pixels a row, two rows, written as the format lays them out in
// memory (little-endian values), with padding after each row.
struct FormatCase {
  const char* name;
  uint32_t format;
  std::vector<uint8_t> top;     // the bytes of the top row's two pixels
  std::vector<uint8_t> bottom;  // the bottom row's
  uint32_t expect[4];           // game pixels, top row first
  gfx::PixelFormat game;
};

std::vector<FormatCase> formatCases() {
  const auto rgb = gfx::PixelFormat::rgb888();
  return {
      // XRGB8888: memory B G R X
      {"xrgb8888", WL_SHM_FORMAT_XRGB8888, {0x33, 0x22, 0x11, 0x00, 0xFF, 0x00, 0x80, 0x7F},
       {0x01, 0x02, 0x03, 0xAA, 0, 0, 0, 0}, {0x112233, 0x8000FF, 0x030201, 0x000000}, rgb},
      // ARGB8888: the alpha byte is not part of the colour
      {"argb8888", WL_SHM_FORMAT_ARGB8888, {0x33, 0x22, 0x11, 0xFF, 0xFF, 0x00, 0x80, 0x00},
       {0x01, 0x02, 0x03, 0x12, 0, 0, 0, 0}, {0x112233, 0x8000FF, 0x030201, 0x000000}, rgb},
      // XBGR8888: memory R G B X
      {"xbgr8888", WL_SHM_FORMAT_XBGR8888, {0x11, 0x22, 0x33, 0x00, 0x80, 0x00, 0xFF, 0x00},
       {0x03, 0x02, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, {0x112233, 0x8000FF, 0x030201, 0xFFFFFF}, rgb},
      {"abgr8888", WL_SHM_FORMAT_ABGR8888, {0x11, 0x22, 0x33, 0xFF, 0x80, 0x00, 0xFF, 0xFF},
       {0x03, 0x02, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0x00}, {0x112233, 0x8000FF, 0x030201, 0xFFFFFF}, rgb},
      // XRGB2101010: value (r << 20 | g << 10 | b); full, zero, mid levels
      // (512 of 1023 is 128 of 255 at the nearest)
      {"xrgb2101010", WL_SHM_FORMAT_XRGB2101010, {0xFF, 0xFF, 0xFF, 0x3F, 0x00, 0x00, 0x00, 0x20},
       {0x00, 0x00, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00}, {0xFFFFFF, 0x800000, 0x008000, 0x000000}, rgb},
      // XBGR2101010: value (b << 20 | g << 10 | r)
      {"xbgr2101010", WL_SHM_FORMAT_XBGR2101010, {0xFF, 0x03, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F},
       {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0xFF0000, 0x0000FF, 0x000000, 0x000000}, rgb},
      // BGR888 (3 bytes, memory R G B) and RGB888 (memory B G R)
      {"bgr888", WL_SHM_FORMAT_BGR888, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, {0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF},
       {0x112233, 0x445566, 0xFF0000, 0x0000FF}, rgb},
      {"rgb888", WL_SHM_FORMAT_RGB888, {0x33, 0x22, 0x11, 0x66, 0x55, 0x44}, {0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF},
       {0x112233, 0x445566, 0x0000FF, 0xFF0000}, rgb},
      // RGB565 keeps its stored values, so the game's copies round-trip
      {"rgb565", WL_SHM_FORMAT_RGB565, {0x00, 0xF8, 0x1F, 0x00}, {0xE0, 0x07, 0xFF, 0xFF},
       {0xF800, 0x001F, 0x07E0, 0xFFFF}, gfx::PixelFormat::rgb565()},
  };
}

TEST(WaylandCapture, EveryFormatTurnsIntoGamePixelsBothWaysUp) {
  for (const FormatCase& c : formatCases()) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(waylandGameFormat(c.format), c.game);
    const int bpp = waylandBytesPerPixel(c.format);
    ASSERT_EQ(static_cast<int>(c.top.size()), 2 * bpp);
    const int stride = 2 * bpp + 5;  // rows padded, as a compositor may
    for (bool yInvert : {false, true}) {
      SCOPED_TRACE(yInvert ? "y_invert" : "top row first");
      std::vector<uint8_t> buf(2 * stride, 0xEE);
      const std::vector<uint8_t>& first = yInvert ? c.bottom : c.top;
      const std::vector<uint8_t>& second = yInvert ? c.top : c.bottom;
      std::copy(first.begin(), first.end(), buf.begin());
      std::copy(second.begin(), second.end(), buf.begin() + stride);
      uint32_t out[4] = {1, 1, 1, 1};
      waylandConvertCapture(c.format, buf.data(), 2, stride, yInvert, gfx::CopyRect{0, 0, 2, 2, 0, 0}, out, 2);
      for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], c.expect[i]) << "pixel " << i;
      // A part of the capture, put elsewhere in a wider picture: the
      // bottom-right pixel into the middle of a row of three.
      uint32_t wide[6] = {1, 1, 1, 1, 1, 1};
      waylandConvertCapture(c.format, buf.data(), 2, stride, yInvert, gfx::CopyRect{1, 1, 1, 1, 1, 1}, wide, 3);
      EXPECT_EQ(std::vector<uint32_t>(wide, wide + 6), (std::vector<uint32_t>{1, 1, 1, 1, c.expect[3], 1}));
    }
  }
}

TEST(WaylandCapture, FormatsWeCannotReadAreRefused) {
  for (uint32_t f : {uint32_t(WL_SHM_FORMAT_C8), uint32_t(WL_SHM_FORMAT_YUYV), uint32_t(WL_SHM_FORMAT_NV12),
                     uint32_t(WL_SHM_FORMAT_XRGB16161616F), 0xDEADBEEFu}) {
    EXPECT_FALSE(waylandGameFormat(f).has_value()) << std::hex << f;
    EXPECT_EQ(waylandBytesPerPixel(f), 0);
  }
}

TEST(WaylandOverlay, PixelsAreOpaqueInArgb8888) {
  const auto rgb = gfx::PixelFormat::rgb888();
  const auto r565 = gfx::PixelFormat::rgb565();
  EXPECT_EQ(waylandOverlayPixel(rgb, 0x123456), 0xFF123456u);
  EXPECT_EQ(waylandOverlayPixel(rgb, 0x000000), 0xFF000000u);  // black is a colour, not transparency
  EXPECT_EQ(waylandOverlayPixel(r565, 0xF800), 0xFFFF0000u);
  EXPECT_EQ(waylandOverlayPixel(r565, 0x07E0), 0xFF00FF00u);
  EXPECT_EQ(waylandOverlayPixel(r565, 0x001F), 0xFF0000FFu);
}

TEST(WaylandPointerBand, HoldsThePaddleRowsAtTheBottom) {
  constexpr int PaddleLift = 34, PaddleHeight = 2;  // the game's paddle, from the outside
  for (int h : {200, 480, 768, 1080, 2160}) {
    const WaylandRect b = waylandPointerBand(1920, h);
    EXPECT_EQ(b.x, 0);
    EXPECT_EQ(b.w, 1920);
    EXPECT_EQ(b.y + b.h, h) << "the band ends at the output's bottom";
    EXPECT_EQ(b.h, PointerBandHeight);
    EXPECT_LE(b.y, h - PaddleLift);
    EXPECT_GE(b.y + b.h, h - PaddleLift + PaddleHeight);
  }
  const WaylandRect tiny = waylandPointerBand(100, 20);
  EXPECT_EQ(tiny.y, 0);
  EXPECT_EQ(tiny.h, 20);
}

// A scaled output: the band's pixels all lie inside its logical rectangle,
// and a pointer anywhere in the output lands on a pixel of the output.
TEST(WaylandScaledOutput, TheBandCoversItsPixelsAndThePointerMapsIntoTheOutput) {
  struct Case {
    int pw, ph, lw, lh;
  };
  for (const Case& c : {Case{1024, 768, 512, 384}, Case{1024, 768, 683, 512}, Case{1024, 768, 682, 512},
                        Case{2880, 1800, 1920, 1200}, Case{1024, 768, 1024, 768}}) {
    SCOPED_TRACE(std::to_string(c.lw) + "x" + std::to_string(c.lh));
    const WaylandRect band = waylandPointerBand(c.pw, c.ph);
    const WaylandRect l = waylandLogicalRect(band, c.pw, c.ph, c.lw, c.lh);
    EXPECT_EQ(l.x, 0);
    EXPECT_EQ(l.w, c.lw);
    EXPECT_EQ(l.y + l.h, c.lh) << "the band ends at the output's bottom";
    // Every pixel row of the band is under the logical band: a pointer in
    // the logical band maps back to a row at most a pixel above the band.
    EXPECT_LE(l.y * c.ph, band.y * c.lh);
    const gfx::Point top = waylandPhysicalPoint(0, l.y, c.pw, c.ph, c.lw, c.lh);
    EXPECT_GE(top.y, band.y - (c.ph + c.lh - 1) / c.lh);
    // The output's corners, and a pointer a fraction past the last logical
    // pixel, stay on the output.
    const gfx::Point far = waylandPhysicalPoint(c.lw - 0.01, c.lh - 0.01, c.pw, c.ph, c.lw, c.lh);
    EXPECT_EQ(far.x, c.pw - 1);
    EXPECT_EQ(far.y, c.ph - 1);
    const gfx::Point past = waylandPhysicalPoint(c.lw, c.lh, c.pw, c.ph, c.lw, c.lh);
    EXPECT_EQ(past.x, c.pw - 1);
    EXPECT_EQ(past.y, c.ph - 1);
    const gfx::Point origin = waylandPhysicalPoint(0, 0, c.pw, c.ph, c.lw, c.lh);
    EXPECT_EQ(origin.x, 0);
    EXPECT_EQ(origin.y, 0);
  }
  // At 2 a logical pixel is two: its half-way point is the second of them.
  const gfx::Point p = waylandPhysicalPoint(300.5, 100.0, 1024, 768, 512, 384);
  EXPECT_EQ(p.x, 601);
  EXPECT_EQ(p.y, 200);
  // At 1.5 the pixel 620 starts a third of the way into logical pixel 413,
  // which the pointer's fixed point holds as 105813/256, a hair short.
  EXPECT_EQ(waylandPhysicalPoint(105813 / 256.0, 0, 1200, 768, 800, 512).x, 620);
}

// The portal's answer is a PNG, written here with libpng: the pixel at
// (x, y) is red x * 50, green y * 60, blue 7.
std::string writeDesktopPng(int w, int h) {
  std::vector<uint8_t> rgba(w * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rgba[(y * w + x) * 4];
      p[0] = static_cast<uint8_t>(x * 50);
      p[1] = static_cast<uint8_t>(y * 60);
      p[2] = 7;
      p[3] = 255;  // portals write opaque pictures, some with an alpha channel
    }
  const std::string path = ::testing::TempDir() + "deskball_portal_test.png";
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = w;
  img.height = h;
  img.format = PNG_FORMAT_RGBA;
  EXPECT_TRUE(png_image_write_to_file(&img, path.c_str(), 0, rgba.data(), 0, nullptr));
  return path;
}

// Read back cut to the output's rectangle.
TEST(WaylandPortalPng, ReadsTheOutputsRectangleAndBlacksOutWhatLiesOutside) {
  const int w = 5, h = 4;
  const std::string path = writeDesktopPng(w, h);

  // Read into memory that held something else: what lies outside is black.
  std::vector<uint32_t> cap(40, 0xABCDEF);
  waylandReadPng(path, 3, 2, 4, 3, 0, cap);
  ASSERT_EQ(cap.size(), 12u);
  EXPECT_EQ(cap[0], (150u << 16) | (120u << 8) | 7u);  // (3, 2)
  EXPECT_EQ(cap[1], (200u << 16) | (120u << 8) | 7u);  // (4, 2)
  EXPECT_EQ(cap[2], 0u);                               // (5, 2): outside
  EXPECT_EQ(cap[4], (150u << 16) | (180u << 8) | 7u);  // (3, 3)
  EXPECT_EQ(cap[8], 0u);                               // (3, 4): outside
  // The whole picture (one output), which is decoded in place.
  waylandReadPng(path, 0, 0, w, h, w, cap);
  ASSERT_EQ(cap.size(), static_cast<size_t>(w * h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      EXPECT_EQ(cap[y * w + x], uint32_t(x * 50) << 16 | uint32_t(y * 60) << 8 | 7u) << x << "," << y;
  std::remove(path.c_str());

  try {
    waylandReadPng(path, 0, 0, 1, 1, 0, cap);
    FAIL() << "a missing file must be an error";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
}

// Two outputs side by side, each 2 units wide in the compositor's layout,
// on a desktop whose picture has 1.5 pixels a unit (GNOME's fractional
// scaling): each output's 3 pixels from where its place falls in the
// picture.
TEST(WaylandPortalPng, FindsAnOutputOfAScaledDesktopWhereThePictureHasIt) {
  const std::string path = writeDesktopPng(6, 3);
  std::vector<uint32_t> cap;
  struct {
    int x, y, desktopWidth;  // the output's place, the desktop's width: logical
    int pictureX;             // where its pixels start in the picture
  } cases[] = {
      {0, 0, 4, 0},
      {2, 0, 4, 3},  // not at 2, a third of the desktop's pixels short
      {3, 0, 6, 3},  // a picture of the desktop's own units: as it is
      {3, 0, 0, 3},  // no logical size known: the picture's pixels
  };
  for (const auto& c : cases) {
    waylandReadPng(path, c.x, c.y, 3, 3, c.desktopWidth, cap);
    for (int y = 0; y < 3; ++y)
      for (int i = 0; i < 3; ++i)
        EXPECT_EQ(cap[y * 3 + i], uint32_t((c.pictureX + i) * 50) << 16 | uint32_t(y * 60) << 8 | 7u)
            << "output at " << c.x << " of " << c.desktopWidth << ": pixel " << i << "," << y;
  }
  std::remove(path.c_str());
}

TEST(WaylandMenu, CaptionsBecomeGtkMnemonics) {
  struct {
    const char* caption;
    const char* mnemonic;
  } cases[] = {
      {"&file", "_file"},
      {"set bg&color", "set bg_color"},
      {"&quit  ESC", "_quit  ESC"},
      {"a && b", "a & b"},
      {"snake_case", "snake__case"},
      {"ba", "ba"},
  };
  for (const auto& c : cases) EXPECT_EQ(waylandMnemonic(c.caption), c.mnemonic) << c.caption;
}

}  // namespace
}  // namespace plat
