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
#include "platform/x11/x11_dialog.h"
#include "platform/x11/x11_host.h"
#if DESKBALL_WAYLAND
#include "platform/wayland/wayland_entry.h"
#endif

namespace plat {

namespace {

bool x11Chosen = false;      // the X11 backend was the one that failed to start
bool waylandChosen = false;  // ... the Wayland one

std::unique_ptr<Host> x11Host() {
  x11Chosen = true;
  return createX11Host();
}

std::unique_ptr<Host> waylandHost() {
  waylandChosen = true;
#if DESKBALL_WAYLAND
  return createWaylandHost();
#else
  throw Error("this deskball was built without its Wayland backend; set DESKBALL_BACKEND=x11 to play through "
              "XWayland, or log in to an X11 session");
#endif
}

}  // namespace

// The reason goes to the terminal first; then, where the display that
// failed can still show one (a screen deskball cannot draw on, a Wayland
// compositor without what it needs, such as GNOME's), a box: a program
// started from a menu has no terminal. With no display, or one that does
// not answer, the terminal is all there is.
void showStartupError(const std::string& text, const std::string& title) {
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  std::fflush(stderr);
  if (x11Chosen) x11StartupErrorBox(text, title);
#if DESKBALL_WAYLAND
  if (waylandChosen) waylandStartupBox(text, title);
#endif
}

std::unique_ptr<Host> createHost() {
  const char* forced = std::getenv("DESKBALL_BACKEND");
  const std::string backend = forced ? forced : "";
  if (backend == "x11") return x11Host();
  if (backend == "wayland") return waylandHost();
  if (!backend.empty()) throw Error("DESKBALL_BACKEND must be 'x11' or 'wayland', not '" + backend + "'");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland) return waylandHost();
  return x11Host();
}

}  // namespace plat
