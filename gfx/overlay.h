// Drawing through an overlay: the rule a screen follows when it shows the
// game in a transparent window above the live desktop (a compositing X
// desktop, Wayland) rather than on the desktop itself.
//
// Such a screen remembers, for every pixel it read, what the desktop showed
// there at that read (the capture), or NotCaptured where its own overlay
// covered the pixel. When the game restores its snapshot (Screen::restore),
// each pixel either goes transparent again, so the live desktop shows, or
// stays opaque with the snapshot's pixel: transparent exactly where the
// snapshot still holds what was captured there. Where the game painted its
// snapshot for good (a broken block's cell) the two differ, and the painted
// pixel stays, as a restore on the desktop itself would paint it.
#pragma once

#include <cstdint>

namespace gfx {

// A captured value that matches no pixel: what lay beneath the overlay's own
// picture is not known. Stored pixel values never use the top bits.
constexpr uint32_t NotCaptured = 0xFFFFFFFFu;

// Whether a restored pixel shows the live desktop (true) or the snapshot's
// pixel (false).
constexpr bool restoreShowsDesktop(uint32_t snapshot, uint32_t captured) {
  return captured != NotCaptured && snapshot == captured;
}

}  // namespace gfx
