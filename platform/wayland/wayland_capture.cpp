/*
 * Takes one wlr-screencopy frame of an output per call. startCapture asks the compositor for a
 * frame, and FrameListener records each offered shm buffer, the flags and the outcome into a Frame
 * on the caller's stack while the connection is pumped. waylandScreencopyOffer only reads that
 * description and keeps the first offer the game can read. waylandScreencopy asks again and
 * insists on the same offer. It then hands the compositor a slice of the shared pool and waits for
 * the copy. Frame's destructor releases the frame object on every path out, including a throw.
 */
#include "platform/wayland/wayland_capture.h"

#include <cstdio>
#include <cstring>

#include "platform/host.h"
#include "platform/wayland/wayland_pixels.h"
#include "wlr-screencopy-unstable-v1-client.h"

namespace plat {

namespace {

// A screen capture takes one rendered frame; a compositor that has not
// answered after this long is not going to.
constexpr int CaptureTimeoutMs = 5000;

// The state the frame's events leave for the waiting code. The listener points at it, so it must
// outlive every dispatch made while the frame exists.
struct Frame {
  zwlr_screencopy_frame_v1* frame = nullptr;
  std::vector<ScreencopyOffer> offers;  // shm buffers the compositor can fill
  // Set by buffer_done, which the compositor sends only from version 3 on.
  bool described = false;               // every buffer kind is known
  // Only the y-invert bit is read, after the copy.
  uint32_t flags = 0;
  bool ready = false;
  bool failed = false;
  ~Frame() {
    if (frame) zwlr_screencopy_frame_v1_destroy(frame);
  }
};

// One call per buffer kind the compositor can fill. The protocol's unsigned sizes are kept as int
// for ScreencopyOffer.
void onBuffer(void* data, zwlr_screencopy_frame_v1*, uint32_t format, uint32_t width, uint32_t height,
              uint32_t stride) {
  auto& f = *static_cast<Frame*>(data);
  f.offers.push_back({format, static_cast<int>(width), static_cast<int>(height), static_cast<int>(stride)});
}
void onFlags(void* data, zwlr_screencopy_frame_v1*, uint32_t flags) { static_cast<Frame*>(data)->flags = flags; }
void onReady(void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {
  static_cast<Frame*>(data)->ready = true;
}
void onFailed(void* data, zwlr_screencopy_frame_v1*) { static_cast<Frame*>(data)->failed = true; }
// Damage and dmabuf offers are not used: the copy always goes into shm memory.
void onDamage(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void onDmabuf(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {}
void onBufferDone(void* data, zwlr_screencopy_frame_v1*) { static_cast<Frame*>(data)->described = true; }
// The order must follow the protocol's event order.
const zwlr_screencopy_frame_v1_listener FrameListener = {onBuffer, onFlags,  onReady,     onFailed,
                                                         onDamage, onDmabuf, onBufferDone};

// Starts a capture and waits until its buffers are described. Before
// version 3 the one buffer event is the whole description.
void startCapture(WaylandConnection& c, WaylandOutput& output, Frame& f) {
  // The 0 is overlay_cursor, so the capture leaves the pointer out.
  f.frame = zwlr_screencopy_manager_v1_capture_output(c.screencopy, 0, output.output);
  zwlr_screencopy_frame_v1_add_listener(f.frame, &FrameListener, &f);
  const bool v3 = c.screencopyVersion >= 3;
  // A failure also ends the wait. The timeout and the refusal are reported apart.
  if (!c.dispatchUntil([&] { return f.failed || (v3 ? f.described : !f.offers.empty()); }, CaptureTimeoutMs))
    throw Error("the Wayland compositor did not answer the screen capture (wlr-screencopy)");
  if (f.failed) throw Error("the Wayland compositor refused to capture the screen (wlr-screencopy)");
}

}  // namespace

ScreencopyOffer waylandScreencopyOffer(WaylandConnection& c, WaylandOutput& output) {
  Frame f;
  startCapture(c, output, f);
  // The stride must hold a full row. For example, 1920 pixels at 4 bytes need a stride of at least
  // 7680.
  for (const ScreencopyOffer& o : f.offers)
    if (waylandGameFormat(o.format) && o.width > 0 && o.height > 0 && o.stride >= o.width * waylandBytesPerPixel(o.format))
      return o;
  char code[16];
  // The error shows the first offered format in hex, or 0 when nothing was offered.
  std::snprintf(code, sizeof code, "0x%08x", f.offers.empty() ? 0u : f.offers.front().format);
  throw Error(std::string("the Wayland compositor offers the screen capture only in a pixel format the game "
                          "cannot read (wl_shm format ") + code + ")");
}

bool waylandScreencopy(WaylandConnection& c, WaylandOutput& output, const ScreencopyOffer& want, WaylandShm& mem,
                       size_t offset) {
  Frame f;
  startCapture(c, output, f);
  const ScreencopyOffer* offer = nullptr;
  // An offer must equal the one waylandScreencopyOffer chose in all four fields. If several match,
  // the last one is kept.
  for (const ScreencopyOffer& o : f.offers)
    if (o.format == want.format && o.width == want.width && o.height == want.height && o.stride == want.stride)
      offer = &o;
  // The output changed mode or format since the game started.
  if (!offer) throw Error("the screen changed its size or pixel format while the game ran; restart the game");
  // For example, a stride of 7680 and a height of 1080 need 8294400 bytes from offset onward
  // inside mem.
  if (offset + static_cast<size_t>(offer->stride) * offer->height > mem.size())
    throw Error("the screen capture does not fit the memory made for it");

  // The wl_buffer is a view onto the pool at offset. The compositor writes the pixels there, and
  // the caller reads them through mem.
  wl_buffer* buffer = wl_shm_pool_create_buffer(mem.pool(), static_cast<int32_t>(offset), offer->width,
                                                offer->height, offer->stride, offer->format);
  zwlr_screencopy_frame_v1_copy(f.frame, buffer);
  const bool answered = c.dispatchUntil([&] { return f.ready || f.failed; }, CaptureTimeoutMs);
  // The buffer is destroyed whether the compositor answered or not.
  wl_buffer_destroy(buffer);
  if (!answered) throw Error("the Wayland compositor did not deliver the screen capture (wlr-screencopy)");
  if (f.failed) throw Error("the Wayland compositor failed to capture the screen (wlr-screencopy)");
  return (f.flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
}

}  // namespace plat
