// The backend's own connection to the compositor (the tool window's GTK has
// another): the globals it binds, the output it plays on, shared memory for
// buffers, and a bounded wait for the compositor's answers.
#pragma once

#include <wayland-client.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct zwlr_layer_shell_v1;
struct zwlr_screencopy_manager_v1;
struct wp_viewporter;
struct zxdg_output_manager_v1;
struct zxdg_output_v1;
struct xdg_wm_base;
struct zxdg_exporter_v1;

namespace plat {

struct WaylandOutput {
  wl_output* output = nullptr;
  uint32_t name = 0;  // the registry's
  int x = 0, y = 0;   // in the compositor's space (wlroots says 0, 0 here for every output)
  // Where it lies among the outputs, in logical units, as the toolkit's
  // monitors say it (xdg-output; wl_output's x, y where there is none).
  int logicalX = 0, logicalY = 0;
  int logicalWidth = 0, logicalHeight = 0;  // its size there (xdg-output; 0 where there is none)
  zxdg_output_v1* xdgOutput = nullptr;
  int modeWidth = 0, modeHeight = 0;  // the current mode, in pixels
  int transform = 0;
  int scale = 1;
  bool done = false;
  // The size the output shows, after its transform.
  int width() const { return transform % 2 ? modeHeight : modeWidth; }
  int height() const { return transform % 2 ? modeWidth : modeHeight; }
};

struct WaylandConnection {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_compositor* compositor = nullptr;
  wl_subcompositor* subcompositor = nullptr;
  wl_shm* shm = nullptr;
  wl_seat* seat = nullptr;
  uint32_t seatCapabilities = 0;
  // Called when the seat's capabilities change (a mouse plugged in).
  std::function<void(uint32_t)> onSeatCapabilities;
  zwlr_layer_shell_v1* layerShell = nullptr;
  zwlr_screencopy_manager_v1* screencopy = nullptr;
  uint32_t screencopyVersion = 0;
  // Lays a buffer of the output's physical pixels over its logical size
  // (a scaled output); null where the compositor lacks it.
  wp_viewporter* viewporter = nullptr;
  zxdg_output_manager_v1* xdgOutputs = nullptr;
  // Where there is no layer-shell (GNOME): the game's picture is an
  // ordinary fullscreen window, and the tool window is tied to it.
  xdg_wm_base* wmBase = nullptr;
  zxdg_exporter_v1* exporter = nullptr;
  std::vector<std::unique_ptr<WaylandOutput>> outputs;
  // The output the game plays on, kept while it is there.
  const WaylandOutput* gameOutput = nullptr;

  WaylandConnection() = default;
  WaylandConnection(const WaylandConnection&) = delete;
  WaylandConnection& operator=(const WaylandConnection&) = delete;
  ~WaylandConnection();

  // The first output the compositor announced.
  WaylandOutput* primary() const { return outputs.empty() ? nullptr : outputs.front().get(); }
  // How wide all outputs lie together, in the units of logicalX (0 where
  // an output's logical size is not known).
  int desktopWidth() const;

  // Sends what is queued. False when the connection is gone.
  bool flush();
  // Dispatches events until done() holds, at most timeoutMs. Returns false
  // on timeout; throws plat::Error when the connection fails.
  bool dispatchUntil(const std::function<bool()>& done, int timeoutMs);
  // Dispatches whatever has arrived, without waiting. Throws plat::Error
  // when the connection fails.
  void dispatchPending();
  // Reads and dispatches whatever the compositor has sent, without waiting.
  // Throws plat::Error when the connection fails.
  void pollEvents();
  // One round trip. Throws plat::Error when the connection fails.
  void roundtrip();
  // Throws plat::Error describing the connection's failure.
  [[noreturn]] void fail(const char* doing) const;
};

// Connects to WAYLAND_DISPLAY and binds the globals. Throws plat::Error when
// there is no compositor to talk to; what it lacks is for the caller to
// judge.
std::unique_ptr<WaylandConnection> waylandConnect();

// GNOME's primary monitor (where its top bar is), from mutter's display
// configuration on the session bus (wayland_gnome.cpp): its place among the
// outputs, as WaylandOutput::logicalX, logicalY say it. False where no
// such service answers (not GNOME).
bool waylandGnomePrimaryAt(int& x, int& y);

// Anonymous shared memory for buffers the compositor reads or fills.
class WaylandShm {
 public:
  WaylandShm() = default;
  ~WaylandShm();
  WaylandShm(const WaylandShm&) = delete;
  WaylandShm& operator=(const WaylandShm&) = delete;
  // Makes `size` bytes and a pool for them. Throws plat::Error.
  void create(wl_shm* shm, size_t size);
  // Makes the memory at least `size` bytes (it only grows; data kept).
  void grow(size_t size);
  // Gives the pages of [offset, offset + size) back to the system; they
  // read as zero after. Returns false where the kernel cannot (the bytes
  // are then as they were).
  bool discard(size_t offset, size_t size);
  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  wl_shm_pool* pool() const { return pool_; }

 private:
  int fd_ = -1;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  wl_shm_pool* pool_ = nullptr;
};

}  // namespace plat
