// The Wayland backend's entry, for the code that chooses a backend (it needs
// none of the toolkit's headers).
#pragma once

#include <memory>

#include "platform/host.h"

namespace plat {

// The Wayland backend on WAYLAND_DISPLAY, when the compositor has what it
// needs. Throws plat::Error with a message for the user naming what is
// missing.
std::unique_ptr<Host> createWaylandHost();

}  // namespace plat
