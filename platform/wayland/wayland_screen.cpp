#include "platform/wayland/wayland_screen.h"

#include <wayland-cursor.h>

#include <algorithm>
#include <cstring>

#include "gfx/overlay.h"
#include "platform/host.h"
#include "wlr-layer-shell-unstable-v1-client.h"

namespace plat {

namespace {

// Sub-surface buffers come from one pool in chunks of this side: every
// cluster of drawings fits one (see waylandClusters).
constexpr int ChunkSide = 64;
constexpr size_t ChunkBytes = size_t(ChunkSide) * ChunkSide * 4;
constexpr int ConfigureTimeoutMs = 5000;

WaylandRect unite(const WaylandRect& a, const WaylandRect& b) {
  if (a.w <= 0 || a.h <= 0) return b;
  if (b.w <= 0 || b.h <= 0) return a;
  const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const int x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
  return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

// One sub-surface and what it shows.
struct WaylandScreen::Slot {
  wl_surface* surface = nullptr;
  wl_subsurface* sub = nullptr;
  bool shown = false;
  WaylandRect box{0, 0, 0, 0};
  std::vector<uint32_t> pixels;  // what its buffer holds, row-major box.w x box.h
};

// A chunk of the sub-surface pool lent to a buffer until the compositor
// releases it.
struct WaylandScreen::Chunk {
  WaylandScreen* screen;
  int index;
};

WaylandScreen::WaylandScreen(WaylandConnection& c, WaylandOutput& output, Source source)
    : c_(c), output_(output), source_(source) {
  if (output.scale != 1)
    throw Error("the game's output is scaled (factor " + std::to_string(output.scale) +
                "), which the Wayland backend does not support yet; set its scale to 1");
  if (source == Source::Screencopy) {
    offer_ = waylandScreencopyOffer(c, output);
    width_ = offer_.width;
    height_ = offer_.height;
    format_ = *waylandGameFormat(offer_.format);
  } else {
    width_ = output.width();
    height_ = output.height();
    format_ = gfx::PixelFormat::rgb888();
  }
  if (width_ <= 0 || height_ <= 0) throw Error("the Wayland compositor reports no size for the game's output");
  const size_t n = static_cast<size_t>(width_) * height_;
  captured_.assign(n, gfx::NotCaptured);
  static_.assign(n, OverlayClear);
  painted_.assign(n, OverlayClear);
  stamp_.assign(n, 0);

  // The overlay: the whole output, above every window, taking no keys and no
  // room from other surfaces; its first configure comes before any buffer.
  surface_ = wl_compositor_create_surface(c.compositor);
  layer_ = zwlr_layer_shell_v1_get_layer_surface(c.layerShell, surface_, output.output,
                                                 ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "deskball");
  static const zwlr_layer_surface_v1_listener layerListener = {layerConfigure, layerClosed};
  zwlr_layer_surface_v1_add_listener(layer_, &layerListener, this);
  zwlr_layer_surface_v1_set_anchor(layer_, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                                               ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
  zwlr_layer_surface_v1_set_size(layer_, 0, 0);
  zwlr_layer_surface_v1_set_exclusive_zone(layer_, -1);
  zwlr_layer_surface_v1_set_keyboard_interactivity(layer_, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
  const WaylandRect band = waylandPointerBand(width_, height_);
  wl_region* input = wl_compositor_create_region(c.compositor);
  wl_region_add(input, band.x, band.y, band.w, band.h);
  wl_surface_set_input_region(surface_, input);
  wl_region_destroy(input);
  wl_surface_commit(surface_);
  if (!c.dispatchUntil([this] { return configured_ || closed_; }, ConfigureTimeoutMs) || closed_)
    throw Error("the Wayland compositor did not place the game's overlay (wlr-layer-shell)");
  if (configuredW_ != width_ || configuredH_ != height_)
    throw Error("the game's overlay got " + std::to_string(configuredW_) + "x" + std::to_string(configuredH_) +
                " on an output of " + std::to_string(width_) + "x" + std::to_string(height_) +
                " pixels; scaled or rotated outputs are not supported yet");

  const size_t bytes = n * 4;
  staticMem_.create(c.shm, bytes * 2);
  for (int b = 0; b < 2; ++b) {
    staticBuffer_[b] = wl_shm_pool_create_buffer(staticMem_.pool(), static_cast<int32_t>(bytes * b), width_,
                                                 height_, width_ * 4, WL_SHM_FORMAT_ARGB8888);
    static const wl_buffer_listener listener = {releaseStatic};
    wl_buffer_add_listener(staticBuffer_[b], &listener, this);
  }
  chunkMem_.create(c.shm, ChunkBytes * 64);
  chunkCount_ = 64;
  for (int i = chunkCount_ - 1; i >= 0; --i) freeChunks_.push_back(i);

  cursorTheme_ = wl_cursor_theme_load(nullptr, 24, c.shm);
  cursorSurface_ = wl_compositor_create_surface(c.compositor);
  c.onSeatCapabilities = [this](uint32_t caps) { seatChanged(caps); };
  seatChanged(c.seatCapabilities);
}

WaylandScreen::~WaylandScreen() {
  c_.onSeatCapabilities = nullptr;
  for (auto& s : slots_) {
    wl_subsurface_destroy(s->sub);
    wl_surface_destroy(s->surface);
  }
  if (layer_) zwlr_layer_surface_v1_destroy(layer_);
  if (surface_) wl_surface_destroy(surface_);
  for (wl_buffer* b : staticBuffer_)
    if (b) wl_buffer_destroy(b);
  if (pointerDevice_) wl_pointer_release(pointerDevice_);
  if (cursorSurface_) wl_surface_destroy(cursorSurface_);
  if (cursorTheme_) wl_cursor_theme_destroy(cursorTheme_);
  // Buffers of chunks still out are the compositor's to drop with the
  // connection; their memory stays mapped until then.
  c_.flush();
}

// --- reads ---------------------------------------------------------------

WaylandCapture WaylandScreen::capture() {
  // What the game put back before this read must be off the output when the
  // compositor renders the frame it captures: a commit sent before the
  // capture request on the same connection is applied before it.
  flush();
  if (source_ == Source::Screencopy) return waylandScreencopy(c_, output_, offer_);
  return waylandPortalScreenshot(output_.x, output_.y, width_, height_);
}

void WaylandScreen::copyTo(gfx::Image& dst, int dx, int dy, int w, int h, int sx, int sy) {
  gfx::CopyRect r{dx, dy, w, h, sx, sy};
  if (!gfx::clipCopy(r, dst.width(), dst.height(), width_, height_)) return;
  const WaylandCapture cap = capture();
  if (cap.width != width_ || cap.height != height_)
    throw Error("the screen changed its size while the game ran; restart the game");
  // The desktop as it is now, except where our own pixels showed.
  for (size_t p = 0; p < cap.pixels.size(); ++p)
    captured_[p] = static_[p] != OverlayClear || stamp_[p] != 0 ? gfx::NotCaptured : cap.pixels[p];
  uint32_t* out = dst.bits();
  const int stride = dst.width();
  for (int j = 0; j < r.h; ++j)
    std::memcpy(out + static_cast<size_t>(r.dy + j) * stride + r.dx,
                cap.pixels.data() + static_cast<size_t>(r.sy + j) * width_ + r.sx, static_cast<size_t>(r.w) * 4);
}

// --- writes --------------------------------------------------------------

void WaylandScreen::copyFrom(int dx, int dy, int w, int h, const gfx::Image& src, int sx, int sy) {
  gfx::CopyRect r{dx, dy, w, h, sx, sy};
  const uint32_t* bits = src.bits();
  if (!bits || !gfx::clipCopy(r, width_, height_, src.width(), src.height())) return;
  if (r.w > ChunkSide && r.h > ChunkSide) {
    // Far bigger than any sprite: a picture put on the screen for good.
    for (int j = 0; j < r.h; ++j) {
      const uint32_t* s = bits + static_cast<size_t>(r.sy + j) * src.width() + r.sx;
      const size_t p = static_cast<size_t>(r.dy + j) * width_ + r.dx;
      for (int i = 0; i < r.w; ++i) {
        static_[p + i] = waylandOverlayPixel(format_, s[i]);
        stamp_[p + i] = 0;
      }
    }
    addStaticDamage({r.dx, r.dy, r.w, r.h});
    return;
  }
  for (int j = 0; j < r.h; ++j) {
    const uint32_t* s = bits + static_cast<size_t>(r.sy + j) * src.width() + r.sx;
    const size_t p = static_cast<size_t>(r.dy + j) * width_ + r.dx;
    for (int i = 0; i < r.w; ++i) {
      painted_[p + i] = waylandOverlayPixel(format_, s[i]);
      stamp_[p + i] = frame_;
    }
  }
  drawn_.push_back({r.dx, r.dy, r.w, r.h});
}

void WaylandScreen::restore(int x, int y, int w, int h, const gfx::Image& snapshot) {
  gfx::CopyRect r{x, y, w, h, x, y};
  const uint32_t* bits = snapshot.bits();
  if (!bits || !gfx::clipCopy(r, width_, height_, snapshot.width(), snapshot.height())) return;
  WaylandRect changed{0, 0, 0, 0};
  for (int j = 0; j < r.h; ++j) {
    const uint32_t* s = bits + static_cast<size_t>(r.sy + j) * snapshot.width() + r.sx;
    const size_t p = static_cast<size_t>(r.dy + j) * width_ + r.dx;
    for (int i = 0; i < r.w; ++i) {
      stamp_[p + i] = 0;
      const uint32_t v = waylandRestoredPixel(format_, s[i], captured_[p + i]);
      if (static_[p + i] == v) continue;
      static_[p + i] = v;
      changed = unite(changed, {r.dx + i, r.dy + j, 1, 1});
    }
  }
  addStaticDamage(changed);
}

void WaylandScreen::addStaticDamage(const WaylandRect& r) {
  if (r.w <= 0 || r.h <= 0) return;
  staticDamage_ = unite(staticDamage_, r);
  for (auto& stale : stale_) stale.push_back(r);
}

// A drawing still shown from an earlier flush and not drawn again is there
// for good: it joins the static layer.
void WaylandScreen::promote() {
  for (const WaylandRect& r : shown_) {
    WaylandRect changed{0, 0, 0, 0};
    for (int j = 0; j < r.h; ++j) {
      const size_t p = static_cast<size_t>(r.y + j) * width_ + r.x;
      for (int i = 0; i < r.w; ++i) {
        if (stamp_[p + i] == 0 || stamp_[p + i] == frame_) continue;
        stamp_[p + i] = 0;
        if (static_[p + i] == painted_[p + i]) continue;
        static_[p + i] = painted_[p + i];
        changed = unite(changed, {r.x + i, r.y + j, 1, 1});
      }
    }
    addStaticDamage(changed);
  }
}

wl_buffer* WaylandScreen::chunkBuffer(int w, int h, const uint32_t* pixels, int stride) {
  if (freeChunks_.empty()) {
    // Every chunk is still with the compositor: twice the pool.
    chunkMem_.grow(ChunkBytes * static_cast<size_t>(chunkCount_) * 2);
    for (int i = chunkCount_ * 2 - 1; i >= chunkCount_; --i) freeChunks_.push_back(i);
    chunkCount_ *= 2;
  }
  const int index = freeChunks_.back();
  freeChunks_.pop_back();
  uint8_t* mem = chunkMem_.data() + ChunkBytes * static_cast<size_t>(index);
  for (int j = 0; j < h; ++j) std::memcpy(mem + static_cast<size_t>(j) * w * 4, pixels + static_cast<size_t>(j) * stride, w * 4);
  wl_buffer* b = wl_shm_pool_create_buffer(chunkMem_.pool(), static_cast<int32_t>(ChunkBytes * index), w, h, w * 4,
                                           WL_SHM_FORMAT_ARGB8888);
  static const wl_buffer_listener listener = {releaseChunk};
  wl_buffer_add_listener(b, &listener, new Chunk{this, index});
  return b;
}

void WaylandScreen::releaseChunk(void* data, wl_buffer* buffer) {
  auto* chunk = static_cast<Chunk*>(data);
  chunk->screen->freeChunks_.push_back(chunk->index);
  delete chunk;
  wl_buffer_destroy(buffer);
}

void WaylandScreen::releaseStatic(void* data, wl_buffer* buffer) {
  auto* self = static_cast<WaylandScreen*>(data);
  for (int b = 0; b < 2; ++b)
    if (self->staticBuffer_[b] == buffer) self->staticBusy_[b] = false;
}

// This frame's drawings onto the sub-surfaces, one per cluster; the ones
// left over are emptied.
void WaylandScreen::drawMoving() {
  const std::vector<WaylandRect> boxes = waylandClusters(drawn_, ChunkSide);
  std::vector<uint32_t> pixels;
  size_t used = 0;
  for (const WaylandRect& box : boxes) {
    pixels.resize(static_cast<size_t>(box.w) * box.h);
    for (int j = 0; j < box.h; ++j) {
      const size_t p = static_cast<size_t>(box.y + j) * width_ + box.x;
      for (int i = 0; i < box.w; ++i)
        pixels[static_cast<size_t>(j) * box.w + i] = stamp_[p + i] == frame_ ? painted_[p + i] : OverlayClear;
    }
    if (used == slots_.size()) {
      auto s = std::make_unique<Slot>();
      s->surface = wl_compositor_create_surface(c_.compositor);
      s->sub = wl_subcompositor_get_subsurface(c_.subcompositor, s->surface, surface_);
      wl_region* none = wl_compositor_create_region(c_.compositor);
      wl_surface_set_input_region(s->surface, none);  // clicks go through
      wl_region_destroy(none);
      slots_.push_back(std::move(s));
    }
    Slot& s = *slots_[used++];
    const bool sameSize = s.shown && s.box.w == box.w && s.box.h == box.h;
    if (!sameSize || s.pixels != pixels) {
      wl_surface_attach(s.surface, chunkBuffer(box.w, box.h, pixels.data(), box.w), 0, 0);
      wl_surface_damage_buffer(s.surface, 0, 0, box.w, box.h);
      wl_surface_commit(s.surface);
      s.pixels = pixels;
    }
    if (!s.shown || s.box.x != box.x || s.box.y != box.y) wl_subsurface_set_position(s.sub, box.x, box.y);
    s.box = box;
    s.shown = true;
  }
  for (size_t i = used; i < slots_.size(); ++i) {
    Slot& s = *slots_[i];
    if (!s.shown) continue;
    wl_surface_attach(s.surface, nullptr, 0, 0);
    wl_surface_commit(s.surface);
    s.shown = false;
  }
  shownSlots_ = static_cast<int>(used);
}

// The static layer's changes into a free buffer, attached with their damage.
// With both buffers still held by the compositor the change waits for the
// next flush.
void WaylandScreen::commitStatic() {
  if (staticDamage_.w <= 0) return;
  const int b = !staticBusy_[staticNext_] ? staticNext_ : !staticBusy_[1 - staticNext_] ? 1 - staticNext_ : -1;
  if (b < 0) return;
  auto* mem = reinterpret_cast<uint32_t*>(staticMem_.data() + static_cast<size_t>(width_) * height_ * 4 * b);
  for (const WaylandRect& r : stale_[b])
    for (int j = 0; j < r.h; ++j) {
      const size_t p = static_cast<size_t>(r.y + j) * width_ + r.x;
      std::memcpy(mem + p, static_.data() + p, static_cast<size_t>(r.w) * 4);
    }
  stale_[b].clear();
  wl_surface_attach(surface_, staticBuffer_[b], 0, 0);
  wl_surface_damage_buffer(surface_, staticDamage_.x, staticDamage_.y, staticDamage_.w, staticDamage_.h);
  staticBusy_[b] = true;
  staticNext_ = 1 - b;
  staticDamage_ = {0, 0, 0, 0};
}

void WaylandScreen::flush() {
  // Buffer releases, pointer motion: taken in here too, for when a handler
  // keeps GTK's loop from reading for a while.
  c_.pollEvents();
  if (mapped_ && !closed_) {
    promote();
    drawMoving();
    commitStatic();
    // One commit applies the static change and every sub-surface's new
    // buffer and place together.
    wl_surface_commit(surface_);
    shown_ = drawn_;
    drawn_.clear();
    ++frame_;
  }
  if (!c_.flush()) c_.fail("drawing");
}

void WaylandScreen::map() {
  if (mapped_ || closed_) return;
  mapped_ = true;
  // The buffers start transparent (fresh shared memory is zero); the first
  // commit shows the whole overlay, and what the game drew so far.
  staticDamage_ = unite(staticDamage_, {0, 0, width_, height_});
  flush();
}

void WaylandScreen::clear() {
  std::fill(static_.begin(), static_.end(), OverlayClear);
  std::fill(stamp_.begin(), stamp_.end(), 0);
  drawn_.clear();
  shown_.clear();
  addStaticDamage({0, 0, width_, height_});
  flush();
}

// --- events --------------------------------------------------------------

void WaylandScreen::layerConfigure(void* data, zwlr_layer_surface_v1* l, uint32_t serial, uint32_t w, uint32_t h) {
  auto* self = static_cast<WaylandScreen*>(data);
  zwlr_layer_surface_v1_ack_configure(l, serial);
  self->configured_ = true;
  self->configuredW_ = static_cast<int>(w);
  self->configuredH_ = static_cast<int>(h);
}

void WaylandScreen::layerClosed(void* data, zwlr_layer_surface_v1*) { static_cast<WaylandScreen*>(data)->closed_ = true; }

// A seat gains a pointer when a mouse appears (a headless compositor has
// none until a virtual one is made).
void WaylandScreen::seatChanged(uint32_t caps) {
  WaylandScreen* self = this;
  const bool has = caps & WL_SEAT_CAPABILITY_POINTER;
  if (has && !self->pointerDevice_) {
    self->pointerDevice_ = wl_seat_get_pointer(c_.seat);
    static const wl_pointer_listener listener = {pointerEnter,      pointerLeave,    pointerMotion,
                                                 pointerButton,     pointerAxis,     pointerFrame,
                                                 pointerAxisSource, pointerAxisStop, pointerAxisDiscrete,
                                                 nullptr};  // axis_value120: seat version 8 only
    wl_pointer_add_listener(self->pointerDevice_, &listener, self);
  } else if (!has && self->pointerDevice_) {
    wl_pointer_release(self->pointerDevice_);
    self->pointerDevice_ = nullptr;
  }
}

void WaylandScreen::pointerEnter(void* data, wl_pointer* p, uint32_t serial, wl_surface* s, wl_fixed_t x,
                                 wl_fixed_t y) {
  auto* self = static_cast<WaylandScreen*>(data);
  if (s != self->surface_) return;
  self->pointer_ = {wl_fixed_to_int(x), wl_fixed_to_int(y)};
  // Our surface chooses the pointer's picture while it is in the band: the
  // theme's arrow, or none where there is no theme.
  wl_cursor* cursor = self->cursorTheme_ ? wl_cursor_theme_get_cursor(self->cursorTheme_, "left_ptr") : nullptr;
  if (cursor && cursor->image_count > 0) {
    wl_cursor_image* img = cursor->images[0];
    wl_surface_attach(self->cursorSurface_, wl_cursor_image_get_buffer(img), 0, 0);
    wl_surface_damage_buffer(self->cursorSurface_, 0, 0, static_cast<int>(img->width), static_cast<int>(img->height));
    wl_surface_commit(self->cursorSurface_);
    wl_pointer_set_cursor(p, serial, self->cursorSurface_, static_cast<int>(img->hotspot_x),
                          static_cast<int>(img->hotspot_y));
  } else {
    wl_pointer_set_cursor(p, serial, nullptr, 0, 0);
  }
}

void WaylandScreen::pointerMotion(void* data, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
  static_cast<WaylandScreen*>(data)->pointer_ = {wl_fixed_to_int(x), wl_fixed_to_int(y)};
}

}  // namespace plat
