// Pixel work of the Wayland backend that needs no compositor: turning a
// captured buffer into the game's pixels, the overlay's pixels, and where
// the overlay takes the pointer. Unit-tested on their own.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "gfx/image.h"

namespace plat {

// The game's pixel format for a capture in a wl_shm format (a WL_SHM_FORMAT_*
// code), or nothing for a format we cannot read. 16-bit captures keep their
// 5-6-5 values, so the game's copies round-trip exactly; every other format
// becomes 8 bits per channel (10-bit channels keep their nearest 8-bit
// level).
std::optional<gfx::PixelFormat> waylandGameFormat(uint32_t shmFormat);

// Bytes per pixel of a readable format, 0 for any other.
int waylandBytesPerPixel(uint32_t shmFormat);

// Converts the rectangle (r.sx, r.sy, r.w, r.h) of a captured buffer of
// `height` rows (each `stride` bytes, little-endian pixel values as wl_shm
// defines them) into game pixels of waylandGameFormat(), at (r.dx, r.dy) of
// dst, whose rows are dstStride values apart, top row first. yInvert: the
// buffer's first row is the bottom one (the screencopy's y_invert flag).
// The rectangle lies inside both (the caller clips).
void waylandConvertCapture(uint32_t shmFormat, const uint8_t* src, int height, int stride, bool yInvert,
                           const gfx::CopyRect& r, uint32_t* dst, int dstStride);

// The overlay shows pixels as premultiplied ARGB8888; a pixel the game shows
// is opaque, everywhere else is fully transparent (the live desktop shows).
constexpr uint32_t OverlayClear = 0;
uint32_t waylandOverlayPixel(const gfx::PixelFormat& format, uint32_t value);

// The band along the bottom of the output where the overlay takes the
// pointer (and its clicks): it holds the paddle's row, so the paddle can
// follow the mouse there, and leaves the rest of the desktop to its windows.
struct WaylandRect {
  int x, y, w, h;
};
constexpr int PointerBandHeight = 48;
WaylandRect waylandPointerBand(int outputWidth, int outputHeight);

// A scaled output: the game plays in its pw x ph pixels, the compositor
// speaks of its lw x lh logical size (a surface's coordinates, the
// pointer's). A rectangle of pixels in logical coordinates, rounded
// outwards so that every pixel of it is covered; a logical point (a
// pointer position) as the pixel under it, within the output.
WaylandRect waylandLogicalRect(const WaylandRect& r, int pw, int ph, int lw, int lh);
gfx::Point waylandPhysicalPoint(double x, double y, int pw, int ph, int lw, int lh);

}  // namespace plat
