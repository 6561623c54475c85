// Taking the snapshot of the game's output: through wlr-screencopy where the
// compositor offers it (wlroots compositors: sway, Hyprland, labwc, ...), or
// through the desktop portal's Screenshot call (KDE Plasma), which answers
// with a PNG file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gfx/image.h"
#include "platform/wayland/wayland_connection.h"

namespace plat {

// What a screencopy of the output will deliver: the wl_shm format and size
// the compositor offers (asked without copying anything). Throws plat::Error
// when the compositor answers with none we can read.
struct ScreencopyOffer {
  uint32_t format = 0;
  int width = 0;
  int height = 0;
  int stride = 0;
};
ScreencopyOffer waylandScreencopyOffer(WaylandConnection& c, WaylandOutput& output);

// Captures the output without the pointer into `mem` at byte `offset`
// (offer.stride * offer.height bytes there, in the offer's format), where
// waylandConvertCapture() reads it. Returns whether its rows come bottom
// first. Throws plat::Error when it cannot be made.
bool waylandScreencopy(WaylandConnection& c, WaylandOutput& output, const ScreencopyOffer& offer, WaylandShm& mem,
                       size_t offset);

// Through the desktop portal (see wayland_portal.cpp): whether a portal with
// the Screenshot interface answers on the session bus, and a capture of an
// output into `out`, as waylandReadPng() reads it; the portal's file is
// deleted. The wait gives up after 30 seconds, or as soon as interruptFd
// (-1: none) becomes readable. Throws plat::Error.
bool waylandPortalAvailable(std::string* why);
void waylandPortalScreenshot(int x, int y, int width, int height, int desktopWidth, int interruptFd,
                             std::vector<uint32_t>& out);

// Decodes a PNG file of the whole desktop into 8-8-8 game pixels
// (0x00RRGGBB), cut to an output's width x height pixels: `out` holds them
// after, top row first (its memory is reused); the part outside the picture
// is black. The output lies at (x, y) of a desktop desktopWidth wide, in the
// compositor's logical units (0: the picture's pixels); a picture with
// more pixels than that (a scaled desktop: GNOME's fractional scaling) has
// the place scaled with it. Throws plat::Error with the reason when the
// file cannot be read.
void waylandReadPng(const std::string& path, int x, int y, int width, int height, int desktopWidth,
                    std::vector<uint32_t>& out);

}  // namespace plat
