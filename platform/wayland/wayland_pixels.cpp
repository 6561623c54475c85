#include "platform/wayland/wayland_pixels.h"

#include <wayland-client-protocol.h>

#include <endian.h>

#include <algorithm>
#include <cmath>
#include <cstring>


namespace plat {

namespace {

// Where the channels of a wl_shm format's pixel value sit (values are
// little-endian words whatever the machine; formats name the channels from
// the word's top bit down).
struct ShmLayout {
  uint32_t format;
  int bytes;
  int redShift, greenShift, blueShift;
  int bits;  // per channel
};
constexpr ShmLayout Layouts[] = {
    //  format                          bytes  red  green  blue  bits
    {WL_SHM_FORMAT_XRGB8888,            4,     16,  8,     0,    8},
    {WL_SHM_FORMAT_ARGB8888,            4,     16,  8,     0,    8},
    {WL_SHM_FORMAT_XBGR8888,            4,     0,   8,     16,   8},
    {WL_SHM_FORMAT_ABGR8888,            4,     0,   8,     16,   8},
    {WL_SHM_FORMAT_XRGB2101010,         4,     20,  10,    0,    10},
    {WL_SHM_FORMAT_ARGB2101010,         4,     20,  10,    0,    10},
    {WL_SHM_FORMAT_XBGR2101010,         4,     0,   10,    20,   10},
    {WL_SHM_FORMAT_ABGR2101010,         4,     0,   10,    20,   10},
    {WL_SHM_FORMAT_BGR888,              3,     0,   8,     16,   8},
    {WL_SHM_FORMAT_RGB888,              3,     16,  8,     0,    8},
    {WL_SHM_FORMAT_RGB565,              2,     11,  5,     0,    0},  // kept as 5-6-5
};

const ShmLayout* layoutOf(uint32_t format) {
  for (const ShmLayout& l : Layouts)
    if (l.format == format) return &l;
  return nullptr;
}

uint32_t readValue(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// A 10-bit level to the nearest 8-bit one.
uint32_t to8(uint32_t v10) { return (v10 * 255 + 511) / 1023; }

}  // namespace

std::optional<gfx::PixelFormat> waylandGameFormat(uint32_t shmFormat) {
  const ShmLayout* l = layoutOf(shmFormat);
  if (!l) return std::nullopt;
  return l->format == WL_SHM_FORMAT_RGB565 ? gfx::PixelFormat::rgb565() : gfx::PixelFormat::rgb888();
}

int waylandBytesPerPixel(uint32_t shmFormat) {
  const ShmLayout* l = layoutOf(shmFormat);
  return l ? l->bytes : 0;
}

void waylandConvertCapture(uint32_t shmFormat, const uint8_t* src, int height, int stride, bool yInvert,
                           const gfx::CopyRect& r, uint32_t* dst, int dstStride) {
  const ShmLayout* l = layoutOf(shmFormat);
  if (!l) return;
  for (int j = 0; j < r.h; ++j) {
    const int y = r.sy + j;
    const uint8_t* row = src + static_cast<size_t>(yInvert ? height - 1 - y : y) * stride +
                         static_cast<size_t>(r.sx) * l->bytes;
    uint32_t* out = dst + static_cast<size_t>(r.dy + j) * dstStride + r.dx;
    if (l->format == WL_SHM_FORMAT_XRGB8888 || l->format == WL_SHM_FORMAT_ARGB8888) {
      // The common case: the game's own 8-8-8 layout under an alpha byte.
      for (int x = 0; x < r.w; ++x) {
        uint32_t v;
        std::memcpy(&v, row + 4 * x, 4);
        out[x] = le32toh(v) & 0xFFFFFF;
      }
      continue;
    }
    for (int x = 0; x < r.w; ++x) {
      const uint32_t v = readValue(row + static_cast<size_t>(x) * l->bytes, l->bytes);
      if (l->bits == 0) {
        out[x] = v & 0xFFFF;
      } else if (l->bits == 8) {
        out[x] = ((v >> l->redShift) & 0xFF) << 16 | ((v >> l->greenShift) & 0xFF) << 8 | ((v >> l->blueShift) & 0xFF);
      } else {
        out[x] = to8((v >> l->redShift) & 0x3FF) << 16 | to8((v >> l->greenShift) & 0x3FF) << 8 |
                 to8((v >> l->blueShift) & 0x3FF);
      }
    }
  }
}

uint32_t waylandOverlayPixel(const gfx::PixelFormat& format, uint32_t value) {
  if (format == gfx::PixelFormat::rgb888()) return 0xFF000000u | (value & 0xFFFFFF);
  const gfx::Colour c = format.decode(value);  // 0x00BBGGRR
  return 0xFF000000u | (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
}

WaylandRect waylandPointerBand(int outputWidth, int outputHeight) {
  const int h = std::min(PointerBandHeight, std::max(outputHeight, 0));
  return {0, outputHeight - h, std::max(outputWidth, 0), h};
}

WaylandRect waylandLogicalRect(const WaylandRect& r, int pw, int ph, int lw, int lh) {
  if (pw <= 0 || ph <= 0) return {0, 0, 0, 0};
  const auto down = [](int v, int from, int to) { return static_cast<int>(int64_t(v) * to / from); };
  const auto up = [](int v, int from, int to) { return static_cast<int>((int64_t(v) * to + from - 1) / from); };
  const int x0 = down(r.x, pw, lw), y0 = down(r.y, ph, lh);
  const int x1 = std::min(up(r.x + r.w, pw, lw), lw), y1 = std::min(up(r.y + r.h, ph, lh), lh);
  return {x0, y0, std::max(x1 - x0, 0), std::max(y1 - y0, 0)};
}

gfx::Point waylandPhysicalPoint(double x, double y, int pw, int ph, int lw, int lh) {
  if (lw <= 0 || lh <= 0) return {0, 0};
  // A position comes in 1/256ths of a logical pixel: one on a pixel's edge
  // (a third of a logical pixel at 1.5) arrives a hair short of it, and
  // half a step more puts it on the pixel it stands for.
  constexpr double HalfStep = 1.0 / 512;
  const int px = static_cast<int>(std::floor((x + HalfStep) * pw / lw));
  const int py = static_cast<int>(std::floor((y + HalfStep) * ph / lh));
  return {std::clamp(px, 0, std::max(pw - 1, 0)), std::clamp(py, 0, std::max(ph - 1, 0))};
}

}  // namespace plat
