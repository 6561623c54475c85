/*
 * Connects to the Wayland compositor and binds, from the registry, the globals the backend uses.
 * It tracks each output's pixel and logical geometry and pumps events with a time limit. It also
 * manages memfd-backed shared memory pools. The first roundtrip in waylandConnect calls global for
 * every existing global. The second roundtrip delivers the wl_output and xdg_output events those
 * binds requested. dispatchUntil and pollEvents keep libwayland's prepare_read rule: every
 * successful prepare is ended by exactly one read_events or cancel_read. Connection errors leave
 * through fail as plat::Error.
 */
#include "platform/wayland/wayland_connection.h"

#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/host.h"
#include "wlr-layer-shell-unstable-v1-client.h"
#include "xdg-foreign-unstable-v1-client.h"
#include "xdg-shell-client.h"
#include "viewporter-client.h"
#include "xdg-output-unstable-v1-client.h"
#include "wlr-screencopy-unstable-v1-client.h"

namespace plat {

namespace {

// Position in the compositor's global space. It doubles as the logical position only while there
// is no xdg_output, whose own position event takes precedence.
void outputGeometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char*,
                    const char*, int32_t transform) {
  auto* o = static_cast<WaylandOutput*>(data);
  o->x = x;
  o->y = y;
  if (!o->xdgOutput) {
    o->logicalX = x;
    o->logicalY = y;
  }
  o->transform = transform;
}
// Only the current mode is kept; other advertised modes are ignored.
void outputMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
  auto* o = static_cast<WaylandOutput*>(data);
  if (flags & WL_OUTPUT_MODE_CURRENT) {
    o->modeWidth = width;
    o->modeHeight = height;
  }
}
void outputDone(void* data, wl_output*) { static_cast<WaylandOutput*>(data)->done = true; }
void outputScale(void* data, wl_output*, int32_t factor) { static_cast<WaylandOutput*>(data)->scale = factor; }
// Bound at version 2: the name and description events never come.
const wl_output_listener OutputListener = {outputGeometry, outputMode, outputDone, outputScale, nullptr, nullptr};

// The logical position and size, which can differ from the mode's pixels on a scaled output.
void xdgPosition(void* data, zxdg_output_v1*, int32_t x, int32_t y) {
  auto* o = static_cast<WaylandOutput*>(data);
  o->logicalX = x;
  o->logicalY = y;
}
void xdgSize(void* data, zxdg_output_v1*, int32_t w, int32_t h) {
  auto* o = static_cast<WaylandOutput*>(data);
  o->logicalWidth = w;
  o->logicalHeight = h;
}
void xdgDone(void*, zxdg_output_v1*) {}
void xdgName(void*, zxdg_output_v1*, const char*) {}
void xdgDescription(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener XdgOutputListener = {xdgPosition, xdgSize, xdgDone, xdgName, xdgDescription};

// Requests an xdg_output at most once per output, and only once the manager is bound. It is called
// both when an output appears and when the manager appears, because the registry announces globals
// in no fixed order.
void describe(WaylandConnection& c, WaylandOutput& o) {
  if (!c.xdgOutputs || o.xdgOutput) return;
  o.xdgOutput = zxdg_output_manager_v1_get_xdg_output(c.xdgOutputs, o.output);
  zxdg_output_v1_add_listener(o.xdgOutput, &XdgOutputListener, &o);
}

// Stored, and passed on to the optional callback whenever the seat's devices change.
void seatCapabilities(void* data, wl_seat*, uint32_t caps) {
  auto& c = *static_cast<WaylandConnection*>(data);
  c.seatCapabilities = caps;
  if (c.onSeatCapabilities) c.onSeatCapabilities(caps);
}
void seatName(void*, wl_seat*, const char*) {}

// xdg_wm_base requires a pong with the same serial for each ping.
void wmPing(void*, xdg_wm_base* b, uint32_t serial) { xdg_wm_base_pong(b, serial); }
const xdg_wm_base_listener WmBaseListener = {wmPing};
const wl_seat_listener SeatListener = {seatCapabilities, seatName};

// bind asks for the lower of the advertised and the wanted version. For example, a seat advertised
// at 7 is bound at 5, and a screencopy manager at 2 is bound at 2.
void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  auto& c = *static_cast<WaylandConnection*>(data);
  auto bind = [&](const wl_interface* iface, uint32_t want) {
    return wl_registry_bind(registry, name, iface, version < want ? version : want);
  };
  const std::string i = interface;
  // damage_buffer needs wl_compositor 4; every compositor of the last years has it.
  if (i == wl_compositor_interface.name && version >= 4) {
    c.compositor = static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4));
  } else if (i == wl_subcompositor_interface.name) {
    c.subcompositor = static_cast<wl_subcompositor*>(bind(&wl_subcompositor_interface, 1));
  } else if (i == wl_shm_interface.name) {
    c.shm = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
  } else if (i == wl_seat_interface.name && !c.seat) {
    c.seat = static_cast<wl_seat*>(bind(&wl_seat_interface, 5));
    wl_seat_add_listener(c.seat, &SeatListener, &c);
  } else if (i == zwlr_layer_shell_v1_interface.name) {
    c.layerShell = static_cast<zwlr_layer_shell_v1*>(bind(&zwlr_layer_shell_v1_interface, 4));
  } else if (i == zwlr_screencopy_manager_v1_interface.name) {
    // Kept so startCapture knows whether buffer_done will come.
    c.screencopyVersion = version < 3 ? version : 3;
    c.screencopy = static_cast<zwlr_screencopy_manager_v1*>(bind(&zwlr_screencopy_manager_v1_interface, 3));
  } else if (i == zxdg_output_manager_v1_interface.name) {
    c.xdgOutputs = static_cast<zxdg_output_manager_v1*>(bind(&zxdg_output_manager_v1_interface, 2));
    for (auto& o : c.outputs) describe(c, *o);
  } else if (i == xdg_wm_base_interface.name) {
    c.wmBase = static_cast<xdg_wm_base*>(bind(&xdg_wm_base_interface, 1));
    xdg_wm_base_add_listener(c.wmBase, &WmBaseListener, &c);
  } else if (i == zxdg_exporter_v1_interface.name) {
    c.exporter = static_cast<zxdg_exporter_v1*>(bind(&zxdg_exporter_v1_interface, 1));
  } else if (i == wp_viewporter_interface.name) {
    c.viewporter = static_cast<wp_viewporter*>(bind(&wp_viewporter_interface, 1));
  } else if (i == wl_output_interface.name) {
    auto o = std::make_unique<WaylandOutput>();
    // The registry name is kept so globalRemove can find this output.
    o->name = name;
    o->output = static_cast<wl_output*>(bind(&wl_output_interface, 2));
    wl_output_add_listener(o->output, &OutputListener, o.get());
    describe(c, *o);
    c.outputs.push_back(std::move(o));
  }
}

// The game's own output is never removed here, so gameOutput keeps pointing at a live entry.
void globalRemove(void* data, wl_registry*, uint32_t name) {
  // An output unplugged: forget it (the game keeps its snapshot; drawing on
  // a vanished output is the compositor's to drop).
  auto& c = *static_cast<WaylandConnection*>(data);
  for (auto it = c.outputs.begin(); it != c.outputs.end(); ++it) {
    if ((*it)->name != name || it->get() == c.gameOutput) continue;
    if ((*it)->xdgOutput) zxdg_output_v1_destroy((*it)->xdgOutput);
    wl_output_destroy((*it)->output);
    c.outputs.erase(it);
    // erase invalidates the loop's iterator, so the function returns at once.
    return;
  }
}

const wl_registry_listener RegistryListener = {global, globalRemove};

// libwayland's own complaints while connecting (an unset XDG_RUNTIME_DIR)
// would add lines to the one the user gets; ours names the cause.
void quiet(const char*, va_list) {}
// Installed after connecting, so later libwayland messages reach the terminal with a prefix.
void toStderr(const char* fmt, va_list ap) {
  std::fputs("deskball: libwayland: ", stderr);
  std::vfprintf(stderr, fmt, ap);
}

}  // namespace



// Without a display nothing was bound. Each proxy is destroyed before the registry, and the flush
// sends those requests before the disconnect.
WaylandConnection::~WaylandConnection() {
  if (!display) return;
  for (auto& o : outputs) {
    if (o->xdgOutput) zxdg_output_v1_destroy(o->xdgOutput);
    wl_output_destroy(o->output);
  }
  if (xdgOutputs) zxdg_output_manager_v1_destroy(xdgOutputs);
  if (screencopy) zwlr_screencopy_manager_v1_destroy(screencopy);
  if (viewporter) wp_viewporter_destroy(viewporter);
  if (layerShell) zwlr_layer_shell_v1_destroy(layerShell);
  if (wmBase) xdg_wm_base_destroy(wmBase);
  if (exporter) zxdg_exporter_v1_destroy(exporter);
  if (seat) wl_seat_destroy(seat);
  if (shm) wl_shm_destroy(shm);
  if (subcompositor) wl_subcompositor_destroy(subcompositor);
  if (compositor) wl_compositor_destroy(compositor);
  if (registry) wl_registry_destroy(registry);
  wl_display_flush(display);
  wl_display_disconnect(display);
}

// Always throws. EPROTO means the compositor posted a protocol error, which is reported by
// interface and code. Any other error is shown as its errno text, or EPIPE's when none is set.
void WaylandConnection::fail(const char* doing) const {
  const int err = wl_display_get_error(display);
  if (err == EPROTO) {
    const wl_interface* iface = nullptr;
    uint32_t id = 0;
    const uint32_t code = wl_display_get_protocol_error(display, &iface, &id);
    throw Error(std::string("the Wayland compositor refused a request while ") + doing + " (" +
                (iface ? iface->name : "?") + " error " + std::to_string(code) + ")");
  }
  throw Error(std::string("the connection to the Wayland compositor failed while ") + doing + ": " +
              std::strerror(err ? err : EPIPE));
}

// Retries while the socket is full, waiting at most one second each time. It returns false on any
// other error or on such a wait timing out.
bool WaylandConnection::flush() {
  while (wl_display_flush(display) < 0) {
    if (errno != EAGAIN) return false;
    // The socket is full: wait until the compositor has read some of it.
    pollfd p{wl_display_get_fd(display), POLLOUT, 0};
    if (poll(&p, 1, 1000) <= 0) return false;
  }
  return true;
}

void WaylandConnection::dispatchPending() {
  if (wl_display_dispatch_pending(display) < 0) fail("reading its events");
}

// Returns true once done() holds and false when timeoutMs passes first. The loop first drains
// queued events until prepare_read succeeds, then tests done() before blocking. The requests are
// flushed before waiting so the compositor sees them. Every exit cancels the prepared read. With a
// timeout of 5000 ms, an interrupted poll loops back and waits only for what is left.
bool WaylandConnection::dispatchUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    while (wl_display_prepare_read(display) != 0) dispatchPending();
    if (done()) {
      wl_display_cancel_read(display);
      return true;
    }
    if (!flush()) {
      wl_display_cancel_read(display);
      fail("sending requests");
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      wl_display_cancel_read(display);
      return false;
    }
    pollfd p{wl_display_get_fd(display), POLLIN, 0};
    const int n = poll(&p, 1, static_cast<int>(left.count()));
    if (n <= 0) {
      wl_display_cancel_read(display);
      if (n < 0 && errno != EINTR) fail("waiting for its answer");
      // After a timeout, the next pass finds no time left and returns false, unless done() has
      // become true.
      continue;
    }
    if (wl_display_read_events(display) < 0) fail("reading its events");
    dispatchPending();
  }
}

// Does not block. It reads from the socket only when poll reports data right now, then dispatches
// whatever is queued.
void WaylandConnection::pollEvents() {
  while (wl_display_prepare_read(display) != 0) dispatchPending();
  pollfd p{wl_display_get_fd(display), POLLIN, 0};
  if (poll(&p, 1, 0) > 0) {
    if (wl_display_read_events(display) < 0) fail("reading its events");
  } else {
    wl_display_cancel_read(display);
  }
  dispatchPending();
}

void WaylandConnection::roundtrip() {
  if (wl_display_roundtrip(display) < 0) fail("waiting for its answer");
}

std::unique_ptr<WaylandConnection> waylandConnect() {
  auto c = std::make_unique<WaylandConnection>();
  // Silenced only for the connect attempt, so a failure produces just the message below.
  wl_log_set_handler_client(quiet);
  c->display = wl_display_connect(nullptr);
  wl_log_set_handler_client(toStderr);
  if (!c->display) {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    throw Error(std::string("cannot connect to the Wayland display '") + (name ? name : "") +
                "' (WAYLAND_DISPLAY); check that the compositor is running and that XDG_RUNTIME_DIR is this "
                "session's");
  }
  c->registry = wl_display_get_registry(c->display);
  // The listener keeps the raw pointer. The connection lives on the heap, so its address stays
  // valid after the unique_ptr is returned.
  wl_registry_add_listener(c->registry, &RegistryListener, c.get());
  c->roundtrip();  // the globals
  c->roundtrip();  // the outputs' descriptions
  return c;
}

WaylandShm::~WaylandShm() {
  if (pool_) wl_shm_pool_destroy(pool_);
  if (data_) munmap(data_, size_);
  if (fd_ >= 0) close(fd_);
}

// The memfd is sized with ftruncate, mapped shared, and offered to the compositor as one pool. The
// pool size is passed as int32, so it must stay below 2 GiB.
void WaylandShm::create(wl_shm* shm, size_t size) {
  fd_ = memfd_create("deskball", MFD_CLOEXEC);
  if (fd_ < 0 || ftruncate(fd_, static_cast<off_t>(size)) < 0)
    throw Error(std::string("cannot make shared memory for the screen: ") + std::strerror(errno));
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (p == MAP_FAILED) throw Error(std::string("cannot map shared memory for the screen: ") + std::strerror(errno));
  data_ = static_cast<uint8_t*>(p);
  size_ = size;
  pool_ = wl_shm_create_pool(shm, fd_, static_cast<int32_t>(size));
}

// Only grows; a smaller size does nothing. mremap may move the mapping, so pointers into data()
// taken before the call no longer hold. wl_shm_pool_resize lets the compositor see the new bytes.
void WaylandShm::grow(size_t size) {
  if (size <= size_) return;
  if (ftruncate(fd_, static_cast<off_t>(size)) < 0)
    throw Error(std::string("cannot grow shared memory: ") + std::strerror(errno));
  void* p = mremap(data_, size_, size, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) throw Error(std::string("cannot grow shared memory: ") + std::strerror(errno));
  data_ = static_cast<uint8_t*>(p);
  size_ = size;
  wl_shm_pool_resize(pool_, static_cast<int32_t>(size));
}

// Frees the pages behind a range and keeps the file's size; reads of the range afterwards give
// zeros. It returns false when there is no memfd, when the range runs past the end, or when
// fallocate fails.
bool WaylandShm::discard(size_t offset, size_t size) {
  if (fd_ < 0 || offset + size > size_) return false;
  return fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                   static_cast<off_t>(size)) == 0;
}

// The rightmost logical edge over all outputs, or 0 as soon as any output lacks a logical size.
// For example, outputs at x 0 width 1920 and at x 1920 width 2560 give 4480.
int WaylandConnection::desktopWidth() const {
  int right = 0;
  for (const auto& o : outputs) {
    if (o->logicalWidth <= 0) return 0;
    right = std::max(right, o->logicalX + o->logicalWidth);
  }
  return right;
}

}  // namespace plat
