// The two message boxes, as small modal FLTK windows: the text, an OK
// button, and for an error a stop sign beside the text. Return, Escape, the
// button and the close box all dismiss it.
#pragma once

#include <string>

#include "platform/x11/x11_monitor.h"

namespace plat {

// Shows the box centred on the monitor (the game's, not the middle of a
// screen that may span several) and runs the event loop until it is
// dismissed, or until `abandon` turns true (the program is being ended).
void x11MessageDialog(const std::string& text, const std::string& title, bool stopIcon, const X11Monitor& monitor,
                      const bool& abandon);

// The error box for a failure before the game's host exists (a screen it
// cannot draw on), on the display that refused, centred on its primary
// monitor, until it is dismissed. False where no display can be opened
// (none is set, or it does not answer): there is nowhere to show a box.
bool x11StartupErrorBox(const std::string& text, const std::string& title);

}  // namespace plat
