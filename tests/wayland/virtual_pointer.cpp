// A pointer for the end-to-end tests: a virtual pointer device on the
// compositor's seat (wlr-virtual-pointer), driven by lines on stdin:
//
//   move X Y     the pointer to (X, Y) on the first output
//   click        a left click where it is
//
// Each command answers "ok" once the compositor has processed it. A headless
// compositor has no pointer at all until this device exists.
#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "wlr-virtual-pointer-unstable-v1-client.h"

namespace {

struct Globals {
  wl_seat* seat = nullptr;
  wl_output* output = nullptr;
  zwlr_virtual_pointer_manager_v1* manager = nullptr;
  int width = 0, height = 0;
};

void mode(void* data, wl_output*, uint32_t flags, int32_t w, int32_t h, int32_t) {
  auto* g = static_cast<Globals*>(data);
  if (flags & WL_OUTPUT_MODE_CURRENT) {
    g->width = w;
    g->height = h;
  }
}
void geometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*, const char*, int32_t) {}
void done(void*, wl_output*) {}
void scale(void*, wl_output*, int32_t) {}
const wl_output_listener OutputListener = {geometry, mode, done, scale, nullptr, nullptr};

void global(void* data, wl_registry* r, uint32_t name, const char* iface, uint32_t) {
  auto* g = static_cast<Globals*>(data);
  if (!std::strcmp(iface, wl_seat_interface.name) && !g->seat) {
    g->seat = static_cast<wl_seat*>(wl_registry_bind(r, name, &wl_seat_interface, 1));
  } else if (!std::strcmp(iface, wl_output_interface.name) && !g->output) {
    g->output = static_cast<wl_output*>(wl_registry_bind(r, name, &wl_output_interface, 2));
    wl_output_add_listener(g->output, &OutputListener, g);
  } else if (!std::strcmp(iface, zwlr_virtual_pointer_manager_v1_interface.name)) {
    g->manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
        wl_registry_bind(r, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
  }
}
void globalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener RegistryListener = {global, globalRemove};

uint32_t now() {
  static uint32_t t = 1;
  return t += 10;
}

}  // namespace

int main() {
  wl_display* d = wl_display_connect(nullptr);
  if (!d) {
    std::fprintf(stderr, "virtual_pointer: cannot connect to the compositor\n");
    return 1;
  }
  Globals g;
  wl_registry* reg = wl_display_get_registry(d);
  wl_registry_add_listener(reg, &RegistryListener, &g);
  wl_display_roundtrip(d);
  wl_display_roundtrip(d);
  if (!g.manager || !g.width) {
    std::fprintf(stderr, "virtual_pointer: the compositor has no virtual pointer or no output\n");
    return 1;
  }
  zwlr_virtual_pointer_v1* p = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(g.manager, g.seat);
  wl_display_roundtrip(d);
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "move") {
      int x = 0, y = 0;
      in >> x >> y;
      zwlr_virtual_pointer_v1_motion_absolute(p, now(), x, y, g.width, g.height);
      zwlr_virtual_pointer_v1_frame(p);
    } else if (cmd == "click") {
      zwlr_virtual_pointer_v1_button(p, now(), BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
      zwlr_virtual_pointer_v1_frame(p);
      zwlr_virtual_pointer_v1_button(p, now(), BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
      zwlr_virtual_pointer_v1_frame(p);
    } else {
      std::cout << "unknown command" << std::endl;
      continue;
    }
    if (wl_display_roundtrip(d) < 0) {
      std::fprintf(stderr, "virtual_pointer: the compositor went away\n");
      return 1;
    }
    std::cout << "ok" << std::endl;
  }
  zwlr_virtual_pointer_v1_destroy(p);
  wl_display_roundtrip(d);
  wl_display_disconnect(d);
  return 0;
}
