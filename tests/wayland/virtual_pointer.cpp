// A pointer for the end-to-end tests: a virtual pointer device on the
// compositor's seat (wlr-virtual-pointer), driven by lines on stdin:
//
//   move X Y     the pointer to (X, Y) on the first output
//   area W H     from now on, moves are over W x H pixels (the compositor
//                spreads them over all its outputs: two side by side)
//   click        a left click where it is
//   key NAME     (with --keyboard) a press and release of the key (Escape,
//                F4, F5, F8, Left, Right, Return)
//
// --keyboard adds a keyboard with the default keymap, sending keys by their
// evdev codes, for the whole run: a nested compositor (KWin in sway) takes
// the keyboard of its host's seat only when it has one at its start, and
// reads the codes with its own keymap (wtype's keymap of its own would turn
// its keys into others there).
// Each command answers "ok" once the compositor has processed it. A headless
// compositor has no pointer at all until this device exists.
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "virtual-keyboard-unstable-v1-client.h"
#include "wlr-virtual-pointer-unstable-v1-client.h"

namespace {

struct Globals {
  wl_seat* seat = nullptr;
  wl_output* output = nullptr;
  zwlr_virtual_pointer_manager_v1* manager = nullptr;
  zwp_virtual_keyboard_manager_v1* keyboards = nullptr;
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
  } else if (!std::strcmp(iface, zwp_virtual_keyboard_manager_v1_interface.name)) {
    g->keyboards = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(r, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
  }
}

struct KeyName {
  const char* name;
  uint32_t code;
};
constexpr KeyName Keys[] = {{"Escape", KEY_ESC}, {"F4", KEY_F4},     {"F5", KEY_F5},       {"F8", KEY_F8},
                            {"Left", KEY_LEFT},  {"Right", KEY_RIGHT}, {"Return", KEY_ENTER}};

// A keyboard with the default keymap (the compositor's own, for a nested one).
zwp_virtual_keyboard_v1* makeKeyboard(Globals& g) {
  xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_keymap* map = ctx ? xkb_keymap_new_from_names(ctx, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
  char* text = map ? xkb_keymap_get_as_string(map, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
  if (!text) return nullptr;
  const size_t size = std::strlen(text) + 1;
  const int fd = memfd_create("keymap", MFD_CLOEXEC);
  if (fd < 0 || write(fd, text, size) != static_cast<ssize_t>(size)) return nullptr;
  zwp_virtual_keyboard_v1* k = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(g.keyboards, g.seat);
  zwp_virtual_keyboard_v1_keymap(k, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<uint32_t>(size));
  close(fd);
  free(text);
  xkb_keymap_unref(map);
  xkb_context_unref(ctx);
  return k;
}
void globalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener RegistryListener = {global, globalRemove};

uint32_t now() {
  static uint32_t t = 1;
  return t += 10;
}

}  // namespace

int main(int argc, char** argv) {
  const bool withKeyboard = argc > 1 && std::string(argv[1]) == "--keyboard";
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
  zwp_virtual_keyboard_v1* k = nullptr;
  if (withKeyboard && (!g.keyboards || !(k = makeKeyboard(g)))) {
    std::fprintf(stderr, "virtual_pointer: no virtual keyboard\n");
    return 1;
  }
  wl_display_roundtrip(d);
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "area") {
      in >> g.width >> g.height;
    } else if (cmd == "move") {
      int x = 0, y = 0;
      in >> x >> y;
      zwlr_virtual_pointer_v1_motion_absolute(p, now(), x, y, g.width, g.height);
      zwlr_virtual_pointer_v1_frame(p);
    } else if (cmd == "click") {
      zwlr_virtual_pointer_v1_button(p, now(), BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
      zwlr_virtual_pointer_v1_frame(p);
      zwlr_virtual_pointer_v1_button(p, now(), BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
      zwlr_virtual_pointer_v1_frame(p);
    } else if (cmd == "key" && k) {
      std::string name;
      in >> name;
      uint32_t code = 0;
      for (const KeyName& key : Keys)
        if (name == key.name) code = key.code;
      if (!code) {
        std::cout << "unknown key" << std::endl;
        continue;
      }
      zwp_virtual_keyboard_v1_key(k, now(), code, WL_KEYBOARD_KEY_STATE_PRESSED);
      zwp_virtual_keyboard_v1_key(k, now(), code, WL_KEYBOARD_KEY_STATE_RELEASED);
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
  if (k) zwp_virtual_keyboard_v1_destroy(k);
  wl_display_roundtrip(d);
  wl_display_disconnect(d);
  return 0;
}
