// The Wayland backend's entry, for the code that chooses a backend (it needs
// none of the toolkit's headers).
#pragma once

#include <memory>
#include <string>

#include "platform/host.h"

namespace plat {

// The Wayland backend on WAYLAND_DISPLAY, when the compositor has what it
// needs. Throws plat::Error with a message for the user naming what is
// missing.
std::unique_ptr<Host> createWaylandHost();

// Shows why the game cannot start in a box on the Wayland display, for a
// user who started it from a menu and has no terminal to read; returns once
// it is answered. Shows nothing (and returns at once) where GTK cannot open
// the display.
void waylandStartupBox(const std::string& text, const std::string& title);

}  // namespace plat
