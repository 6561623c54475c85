// Which desktop backend a Unix program plays on, chosen when it starts.
//
// In a Wayland session (WAYLAND_DISPLAY set) the native Wayland backend
// plays, or says what the compositor lacks: an X client under XWayland sees
// neither the other programs' windows nor can it draw over them, so falling
// back to X11 there silently would only show a black desktop. X11 is the
// choice everywhere else. DESKBALL_BACKEND=x11 or =wayland overrides the
// choice (x11 in a Wayland session plays through XWayland, with what that
// can see).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/host.h"
#include "platform/x11/x11_host.h"
#if DESKBALL_WAYLAND
#include "platform/wayland/wayland_entry.h"
#endif

namespace plat {

namespace {

std::unique_ptr<Host> waylandHost() {
#if DESKBALL_WAYLAND
  return createWaylandHost();
#else
  throw Error("this deskball was built without its Wayland backend; set DESKBALL_BACKEND=x11 to play through "
              "XWayland, or log in to an X11 session");
#endif
}

}  // namespace

// The reasons createHost gives are about the display itself (none, or one
// that cannot be used), so there is nowhere to show a box: the terminal.
void showStartupError(const std::string& text, const std::string& title) {
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
}

std::unique_ptr<Host> createHost() {
  const char* forced = std::getenv("DESKBALL_BACKEND");
  const std::string backend = forced ? forced : "";
  if (backend == "x11") return createX11Host();
  if (backend == "wayland") return waylandHost();
  if (!backend.empty()) throw Error("DESKBALL_BACKEND must be 'x11' or 'wayland', not '" + backend + "'");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland) return waylandHost();
  return createX11Host();
}

}  // namespace plat
