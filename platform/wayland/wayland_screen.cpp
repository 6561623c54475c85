#include "platform/wayland/wayland_screen.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-cursor.h>
#include <xkbcommon/xkbcommon.h>

#include <glib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "gfx/overlay.h"
#include "platform/host.h"
#include "viewporter-client.h"
#include "wlr-layer-shell-unstable-v1-client.h"
#include "xdg-foreign-unstable-v1-client.h"
#include "xdg-shell-client.h"

namespace plat {

namespace {

constexpr int ConfigureTimeoutMs = 5000;
// A buffer's list of what it lacks is cut short past this many rectangles:
// the whole output is then copied, once, when the buffer is next used.
constexpr size_t MaxStale = 1024;
// How long a window of ours takes to leave the screen in picture mode, in
// microseconds: gnome-shell 43 fades and shrinks a closing window for 150 ms
// (its close animation), with room to spare. A client is told nothing when
// that ends: frame callbacks come only for a surface on the screen.
constexpr gulong PictureFadeUs = 250000;

}  // namespace

WaylandScreen::WaylandScreen(WaylandConnection& c, Source source) : c_(c), source_(source) {
  if (!c.layerShell) {
    makePicture();
  } else {
    makeOverlay();
  }
  c.gameOutput = output_;
  WaylandOutput& output = *output_;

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
  model_ = std::make_unique<gfx::Overlay>(width_, height_);

  // On a scaled output the surface's size is the output's logical one, and
  // the buffer of physical pixels is laid over it by the viewporter: one
  // buffer pixel on one pixel of the screen, at 2 as at 1.5.
  // A rotated output's capture is not the picture it shows; the surface's
  // logical size then has the other shape.
  const bool otherShape = std::abs(int64_t(configuredW_) * height_ - int64_t(configuredH_) * width_) >
                          int64_t(std::max(width_, height_)) * 2;
  if (output.transform != WL_OUTPUT_TRANSFORM_NORMAL || otherShape)
    throw Error("the game's output is rotated or flipped (the overlay got " + std::to_string(configuredW_) + "x" +
                std::to_string(configuredH_) + " on an output of " + std::to_string(width_) + "x" +
                std::to_string(height_) + " pixels), which the Wayland backend does not support yet; play on an "
                "output that is not turned");
  if (c.viewporter) viewport_ = wp_viewporter_get_viewport(c.viewporter, surface_);
  if (!viewport_ && scaled())
    throw Error("the game's output is scaled (" + std::to_string(width_) + "x" + std::to_string(height_) +
                " pixels shown as " + std::to_string(configuredW_) + "x" + std::to_string(configuredH_) +
                ") and the Wayland compositor has no wp_viewporter to lay the game's pixels on it; set the "
                "output's scale to 1");
  applySize();

  const size_t bytes = n * 4;
  staticMem_.create(c.shm, bytes * 2);
  for (int b = 0; b < 2; ++b) {
    staticBuffer_[b] = wl_shm_pool_create_buffer(staticMem_.pool(), static_cast<int32_t>(bytes * b), width_,
                                                 height_, width_ * 4,
                                                 picture_ ? WL_SHM_FORMAT_XRGB8888 : WL_SHM_FORMAT_ARGB8888);
    static const wl_buffer_listener listener = {releaseStatic};
    wl_buffer_add_listener(staticBuffer_[b], &listener, this);
  }

  cursorTheme_ = wl_cursor_theme_load(nullptr, 24, c.shm);
  cursorSurface_ = wl_compositor_create_surface(c.compositor);
  c.onSeatCapabilities = [this](uint32_t caps) { seatChanged(caps); };
  seatChanged(c.seatCapabilities);
}


// The overlay: the whole output, above every window, taking no keys and no
// room from other surfaces; its first configure comes before any buffer.
// With one output it is asked for that one; with several the compositor
// chooses, as for any new surface: the one the user works on (sway: the
// focused workspace's; KWin: the active one).
void WaylandScreen::makeOverlay() {
  WaylandConnection& c = c_;
  const bool choose = c.outputs.size() > 1;
  surface_ = wl_compositor_create_surface(c.compositor);
  static const wl_surface_listener surfaceListener = {surfaceEnter, surfaceLeave};
  wl_surface_add_listener(surface_, &surfaceListener, this);
  layer_ = zwlr_layer_shell_v1_get_layer_surface(c.layerShell, surface_, choose ? nullptr : c.primary()->output,
                                                 ZWLR_LAYER_SHELL_V1_LAYER_TOP, "deskball");
  static const zwlr_layer_surface_v1_listener layerListener = {layerConfigure, layerClosed};
  zwlr_layer_surface_v1_add_listener(layer_, &layerListener, this);
  zwlr_layer_surface_v1_set_anchor(layer_, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                                               ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
  zwlr_layer_surface_v1_set_size(layer_, 0, 0);
  zwlr_layer_surface_v1_set_exclusive_zone(layer_, -1);
  zwlr_layer_surface_v1_set_keyboard_interactivity(layer_, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
  setInputRegion();
  wl_surface_commit(surface_);
  if (!c.dispatchUntil([this] { return configured_ || closed_; }, ConfigureTimeoutMs) || closed_)
    throw Error("the Wayland compositor did not place the game's overlay (wlr-layer-shell)");
  output_ = c.primary();
  if (choose) {
    // Which output the compositor chose, it tells once the surface shows
    // something: one clear pixel, which no capture sees.
    clearMem_.create(c.shm, 4);  // fresh shared memory is zero: clear
    clearBuffer_ = wl_shm_pool_create_buffer(clearMem_.pool(), 0, 1, 1, 4, WL_SHM_FORMAT_ARGB8888);
    wl_surface_attach(surface_, clearBuffer_, 0, 0);
    wl_surface_damage_buffer(surface_, 0, 0, 1, 1);
    wl_surface_commit(surface_);
    c.dispatchUntil([this] { return entered_ || closed_; }, ConfigureTimeoutMs);
    if (closed_) throw Error("the Wayland compositor took the game's overlay away as it started");
    if (entered_) output_ = entered_;
  }
}

// Picture mode, where there is no layer-shell (GNOME): an ordinary window,
// fullscreen and opaque, showing the snapshot with the game drawn on it, on
// GNOME's primary monitor (the first output where that is not known), as on
// X11. A window that is not opaque shows black beneath it, not
// the desktop (xdg-shell asks that of a fullscreen window), so the desktop
// beneath is a picture: it does not move until the next snapshot. The
// window takes the pointer everywhere and the keyboard while it has the
// focus. It is made here and shown with the first drawing after the first
// snapshot.
void WaylandScreen::makePicture() {
  picture_ = true;
  output_ = c_.primary();
  int x = 0, y = 0;
  if (c_.outputs.size() > 1 && waylandGnomePrimaryAt(x, y))
    for (const auto& o : c_.outputs)
      if (o->logicalX == x && o->logicalY == y) output_ = o.get();
  surface_ = wl_compositor_create_surface(c_.compositor);
  static const wl_surface_listener surfaceListener = {surfaceEnter, surfaceLeave};
  wl_surface_add_listener(surface_, &surfaceListener, this);
  xdgSurface_ = xdg_wm_base_get_xdg_surface(c_.wmBase, surface_);
  static const xdg_surface_listener xdgListener = {xdgConfigure};
  xdg_surface_add_listener(xdgSurface_, &xdgListener, this);
  toplevel_ = xdg_surface_get_toplevel(xdgSurface_);
  static const xdg_toplevel_listener toplevelListener = {toplevelConfigure, toplevelClose, nullptr, nullptr};
  xdg_toplevel_add_listener(toplevel_, &toplevelListener, this);
  xdg_toplevel_set_title(toplevel_, "deskball");
  xdg_toplevel_set_app_id(toplevel_, "deskball");
  setInputRegion();
  armPicture();
  if (closed_) throw Error("the Wayland compositor closed the game's window as it started");
  if (c_.exporter) {
    exported_ = zxdg_exporter_v1_export(c_.exporter, surface_);
    static const zxdg_exported_v1_listener exportedListener = {exportedHandle};
    zxdg_exported_v1_add_listener(exported_, &exportedListener, this);
    c_.dispatchUntil([this] { return !exportHandle_.empty(); }, ConfigureTimeoutMs);
  }
}

// The first commit of a window without a buffer, after which the compositor
// says how it will show it; a buffer then maps it. Done again after each
// unmapping (a snapshot, a box).
void WaylandScreen::armPicture() {
  if (configured_ || closed_) return;
  xdg_toplevel_set_fullscreen(toplevel_, output_->output);
  wl_surface_attach(surface_, nullptr, 0, 0);
  wl_surface_commit(surface_);
  if (!c_.dispatchUntil([this] { return configured_ || closed_; }, ConfigureTimeoutMs))
    throw Error("the Wayland compositor did not show the game's window");
}

// Off the screen: the compositor shows what lies beneath. Only a window
// on the screen: mutter takes a second commit without a buffer as a new
// window's first, configures it as a plain one, and the next buffer then
// shows it as that (below the top bar, not fullscreen) rather than
// through armPicture (a box after a failed snapshot did so).
void WaylandScreen::hidePicture() {
  if (!pictureShown_) return;
  wl_surface_attach(surface_, nullptr, 0, 0);
  wl_surface_commit(surface_);
  pictureShown_ = false;
  configured_ = false;
  staticBusy_[0] = staticBusy_[1] = false;
  c_.roundtrip();
}

void WaylandScreen::xdgConfigure(void* data, xdg_surface* x, uint32_t serial) {
  auto* self = static_cast<WaylandScreen*>(data);
  xdg_surface_ack_configure(x, serial);
  const bool again = self->configured_;
  self->configured_ = true;
  if (self->pendingW_ > 0 && self->pendingH_ > 0 &&
      (self->pendingW_ != self->configuredW_ || self->pendingH_ != self->configuredH_)) {
    self->configuredW_ = self->pendingW_;
    self->configuredH_ = self->pendingH_;
    if (again && self->model_) {
      self->applySize();
      if (self->pictureShown_) wl_surface_commit(self->surface_);
    }
  }
}

void WaylandScreen::toplevelConfigure(void* data, xdg_toplevel*, int32_t w, int32_t h, wl_array*) {
  auto* self = static_cast<WaylandScreen*>(data);
  self->pendingW_ = w;
  self->pendingH_ = h;
}

void WaylandScreen::toplevelClose(void* data, xdg_toplevel*) { static_cast<WaylandScreen*>(data)->closed_ = true; }

void WaylandScreen::exportedHandle(void* data, zxdg_exported_v1*, const char* handle) {
  static_cast<WaylandScreen*>(data)->exportHandle_ = handle;
}

// --- the keyboard, in picture mode ---------------------------------------

void WaylandScreen::keyboardKeymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
  auto* self = static_cast<WaylandScreen*>(data);
  if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
    close(fd);
    return;
  }
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return;
  if (!self->xkb_) self->xkb_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_keymap* keymap = self->xkb_ ? xkb_keymap_new_from_string(self->xkb_, static_cast<const char*>(map),
                                                                XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS)
                                  : nullptr;
  munmap(map, size);
  if (!keymap) return;
  if (self->xkbState_) xkb_state_unref(self->xkbState_);
  if (self->keymap_) xkb_keymap_unref(self->keymap_);
  self->keymap_ = keymap;
  self->xkbState_ = xkb_state_new(keymap);
}

void WaylandScreen::keyboardEnter(void* data, wl_keyboard*, uint32_t, wl_surface* s, wl_array*) {
  auto* self = static_cast<WaylandScreen*>(data);
  if (s != self->surface_) return;
  self->focused_ = true;
  if (self->onFocus) self->onFocus(true);
}

void WaylandScreen::keyboardLeave(void* data, wl_keyboard*, uint32_t, wl_surface* s) {
  auto* self = static_cast<WaylandScreen*>(data);
  if (s != self->surface_) return;
  self->focused_ = false;
  if (self->onFocus) self->onFocus(false);
}

void WaylandScreen::keyboardKey(void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
  auto* self = static_cast<WaylandScreen*>(data);
  if (!self->xkbState_ || !self->onKey) return;
  const xkb_keysym_t sym = xkb_state_key_get_one_sym(self->xkbState_, key + 8);  // evdev to XKB codes
  int mods = 0;
  if (xkb_state_mod_name_is_active(self->xkbState_, XKB_MOD_NAME_SHIFT, XKB_STATE_MODS_EFFECTIVE) > 0)
    mods |= shortcut::Shift;
  if (xkb_state_mod_name_is_active(self->xkbState_, XKB_MOD_NAME_CTRL, XKB_STATE_MODS_EFFECTIVE) > 0)
    mods |= shortcut::Ctrl;
  if (xkb_state_mod_name_is_active(self->xkbState_, XKB_MOD_NAME_ALT, XKB_STATE_MODS_EFFECTIVE) > 0)
    mods |= shortcut::Alt;
  self->onKey(sym, mods, state == WL_KEYBOARD_KEY_STATE_PRESSED);
}

void WaylandScreen::keyboardModifiers(void* data, wl_keyboard*, uint32_t, uint32_t dep, uint32_t lat, uint32_t lock,
                                      uint32_t group) {
  auto* self = static_cast<WaylandScreen*>(data);
  if (self->xkbState_) xkb_state_update_mask(self->xkbState_, dep, lat, lock, 0, 0, group);
}

WaylandScreen::~WaylandScreen() {
  c_.onSeatCapabilities = nullptr;
  c_.gameOutput = nullptr;
  if (viewport_) wp_viewport_destroy(viewport_);
  if (layer_) zwlr_layer_surface_v1_destroy(layer_);
  if (exported_) zxdg_exported_v1_destroy(exported_);
  if (toplevel_) xdg_toplevel_destroy(toplevel_);
  if (xdgSurface_) xdg_surface_destroy(xdgSurface_);
  if (keyboard_) wl_keyboard_release(keyboard_);
  if (xkbState_) xkb_state_unref(xkbState_);
  if (keymap_) xkb_keymap_unref(keymap_);
  if (xkb_) xkb_context_unref(xkb_);
  if (surface_) wl_surface_destroy(surface_);
  for (wl_buffer* b : staticBuffer_)
    if (b) wl_buffer_destroy(b);
  if (clearBuffer_) wl_buffer_destroy(clearBuffer_);
  if (pointerDevice_) wl_pointer_release(pointerDevice_);
  if (cursorSurface_) wl_surface_destroy(cursorSurface_);
  if (cursorTheme_) wl_cursor_theme_destroy(cursorTheme_);
  c_.flush();
}

bool WaylandScreen::scaled() const {
  return configured_ && configuredW_ > 0 && configuredH_ > 0 && (configuredW_ != width_ || configuredH_ != height_);
}

// The input region is in the surface's (logical) coordinates: the band's
// rows of physical pixels, rounded outwards.
void WaylandScreen::setInputRegion() {
  if (picture_) {
    // The pointer everywhere; the whole window opaque.
    wl_surface_set_input_region(surface_, nullptr);
    wl_region* opaque = wl_compositor_create_region(c_.compositor);
    wl_region_add(opaque, 0, 0, INT32_MAX, INT32_MAX);
    wl_surface_set_opaque_region(surface_, opaque);
    wl_region_destroy(opaque);
    return;
  }
  wl_region* input = wl_compositor_create_region(c_.compositor);
  if (band_) {
    const WaylandRect band = waylandPointerBand(width_, height_);
    const WaylandRect r = scaled() ? waylandLogicalRect(band, width_, height_, configuredW_, configuredH_) : band;
    wl_region_add(input, r.x, r.y, r.w, r.h);
  }
  wl_surface_set_input_region(surface_, input);
  wl_region_destroy(input);
}

// The surface's size on the output: the buffer's own at scale 1 (and while
// hidden, when the buffer is one clear pixel), the output's logical size on
// a scaled output.
void WaylandScreen::applySize() {
  if (viewport_) {
    if (scaled() && !hidden_)
      wp_viewport_set_destination(viewport_, configuredW_, configuredH_);
    else
      wp_viewport_set_destination(viewport_, -1, -1);
  }
  setInputRegion();
}

void WaylandScreen::setPointerBand(bool on) {
  if (band_ == on || closed_ || picture_) return;
  band_ = on;
  setInputRegion();
  // Applied with the next commit; a stopped game makes none, so now.
  if (mapped_ && !hidden_) wl_surface_commit(surface_);
  if (!c_.flush()) c_.fail("drawing");
}

void WaylandScreen::setHidden(bool hidden) {
  if (hidden_ == hidden || !mapped_ || closed_) return;
  hidden_ = hidden;
  if (picture_) {
    if (hidden) {
      hidePicture();
    } else {
      whole_ = true;
      flush();
    }
    return;
  }
  if (hidden) {
    // Emptied rather than unmapped: sway 1.7 neither unmaps a layer surface
    // for a null buffer nor repaints what it showed. A buffer of one clear
    // pixel shrinks the overlay, and the compositor repaints the area it
    // covered.
    if (!clearBuffer_) {
      clearMem_.create(c_.shm, 4);  // fresh shared memory is zero: clear
      clearBuffer_ = wl_shm_pool_create_buffer(clearMem_.pool(), 0, 1, 1, 4, WL_SHM_FORMAT_ARGB8888);
    }
    applySize();
    wl_surface_attach(surface_, clearBuffer_, 0, 0);
    wl_surface_damage_buffer(surface_, 0, 0, 1, 1);
    wl_surface_commit(surface_);
  } else {
    applySize();
    whole_ = true;
    flush();
  }
  if (!c_.flush()) c_.fail("showing the overlay");
}

// --- reads ---------------------------------------------------------------

void WaylandScreen::capture(const gfx::CopyRect& r, uint32_t* out, int stride) {
  // What the game put back before this read must be off the output when the
  // compositor renders the frame it captures: a commit sent before the
  // capture request on the same connection is applied before it.
  flush();
  if (source_ == Source::Screencopy) {
    screencopy(r, out, stride);
    return;
  }
  if (picture_ && pictureShown_) {
    // The window goes while the portal reads the screen: the snapshot holds
    // the desktop, and becomes what the window shows beneath the game.
    hidePicture();
    // gnome-shell fades a closing window out: what the portal reads then
    // must not hold any of it.
    g_usleep(PictureFadeUs);
  }
  std::vector<uint32_t> cap;
  waylandPortalScreenshot(output_->logicalX, output_->logicalY, width_, height_, c_.desktopWidth(), interruptFd_, cap);
  for (int j = 0; j < r.h; ++j)
    std::memcpy(out + static_cast<size_t>(r.dy + j) * stride + r.dx,
                cap.data() + static_cast<size_t>(r.sy + j) * width_ + r.sx, static_cast<size_t>(r.w) * 4);
  if (picture_) {
    // What the window shows beneath the game from now on is the desktop as
    // the model remembers it from this read (copyTo hands the read to it):
    // nothing of the game is in it, the window being away.
    model_->clear();
    cleared_ = true;
    pictureTaken_ = true;
  }
}

// The capture is made in the overlay buffer the compositor holds nothing
// of, where there is one (with sway, the one not shown): the read then
// needs no memory of its own. That buffer is given back to the system
// after, and copied whole from the shown one when it is next drawn into.
void WaylandScreen::screencopy(const gfx::CopyRect& r, uint32_t* out, int stride) {
  const size_t bytes = static_cast<size_t>(offer_.stride) * offer_.height;
  const size_t frameBytes = static_cast<size_t>(width_) * height_ * 4;
  const int spare = 1 - lastBuffer_;
  // A compositor that holds the shown buffer lets the one before go when
  // it takes the commit the flush just sent.
  if (staticBusy_[spare]) c_.roundtrip();
  if (bytes <= frameBytes && !staticBusy_[spare]) {
    const size_t at = frameBytes * spare;
    // It lacks all of the shown buffer from now on, even if the capture
    // fails halfway, and is not to be drawn into meanwhile, whatever the
    // wait's events do.
    stale_[spare].assign(1, {0, 0, width_, height_});
    zeroed_[spare] = false;
    staticBusy_[spare] = true;
    struct Free {
      bool& busy;
      ~Free() { busy = false; }
    } free{staticBusy_[spare]};
    const bool yInvert = waylandScreencopy(c_, *output_, offer_, staticMem_, at);
    waylandConvertCapture(offer_.format, staticMem_.data() + at, height_, offer_.stride, yInvert, r, out, stride);
    zeroed_[spare] = staticMem_.discard(at, frameBytes);
    return;
  }
  WaylandShm mem;
  mem.create(c_.shm, bytes);
  const bool yInvert = waylandScreencopy(c_, *output_, offer_, mem, 0);
  waylandConvertCapture(offer_.format, mem.data(), height_, offer_.stride, yInvert, r, out, stride);
}

void WaylandScreen::copyTo(gfx::Image& dst, int dx, int dy, int w, int h, int sx, int sy) {
  gfx::CopyRect r{dx, dy, w, h, sx, sy};
  if (!gfx::clipCopy(r, dst.width(), dst.height(), width_, height_)) return;
  // The capture saw the output as composed, the overlay included (its last
  // commit was applied before the capture): the model takes the desktop's
  // part of it.
  capture(r, dst.bits(), dst.width());
  model_->mergeRead(r, dst.bits(), dst.width());
}

// --- writes --------------------------------------------------------------

void WaylandScreen::copyFrom(int dx, int dy, int w, int h, const gfx::Image& src, int sx, int sy) {
  gfx::CopyRect r{dx, dy, w, h, sx, sy};
  if (!src.bits() || !gfx::clipCopy(r, width_, height_, src.width(), src.height())) return;
  model_->write(r, src);
}

void WaylandScreen::restore(int x, int y, int w, int h, const gfx::Image& snapshot) {
  gfx::CopyRect r{x, y, w, h, x, y};
  if (!snapshot.bits() || !gfx::clipCopy(r, width_, height_, snapshot.width(), snapshot.height())) return;
  model_->restore(r, snapshot);
}

void WaylandScreen::addStale(int buffer, const WaylandRect& r) {
  std::vector<WaylandRect>& stale = stale_[buffer];
  if (wholeStale(buffer)) return;
  if (stale.size() >= MaxStale) {
    stale.assign(1, {0, 0, width_, height_});
    return;
  }
  stale.push_back(r);
}

void WaylandScreen::releaseStatic(void* data, wl_buffer* buffer) {
  auto* self = static_cast<WaylandScreen*>(data);
  for (int b = 0; b < 2; ++b)
    if (self->staticBuffer_[b] == buffer) {
      self->staticBusy_[b] = false;
      // Nothing of it is still wanted: its memory goes back to the system
      // until it is drawn into again.
      if (self->wholeStale(b) && !self->zeroed_[b]) {
        const size_t frameBytes = static_cast<size_t>(self->width_) * self->height_ * 4;
        self->zeroed_[b] = self->staticMem_.discard(frameBytes * b, frameBytes);
      }
    }
}

bool WaylandScreen::wholeStale(int buffer) const {
  const std::vector<WaylandRect>& stale = stale_[buffer];
  return stale.size() == 1 && stale[0].w == width_ && stale[0].h == height_;
}

// The model's patches into a free buffer, attached with each patch as its
// damage, so the compositor repaints only those. The first buffer is taken
// whenever the compositor has let it go (sway does at once), so the second
// one's memory is touched only where a compositor holds on to buffers.
// With both still held, what changed waits in the model for the next flush.
void WaylandScreen::commitPatches() {
  if (!model_->pending() && !cleared_ && !whole_) return;
  const int b = !staticBusy_[0] ? 0 : !staticBusy_[1] ? 1 : -1;
  if (b < 0) return;
  const size_t frame = static_cast<size_t>(width_) * height_;
  auto* mem = reinterpret_cast<uint32_t*>(staticMem_.data()) + frame * b;
  const uint32_t* latest = reinterpret_cast<const uint32_t*>(staticMem_.data()) + frame * lastBuffer_;
  // What this buffer lacks of the last one committed. Where it lacks all
  // and was given back to the system, it reads as clear already: only what
  // the overlay shows is copied (the changes since are this flush's
  // patches), and the rest of its memory stays unused.
  if (b != lastBuffer_) {
    auto copy = [&](int x, int y, int w, int h) {
      for (int j = 0; j < h; ++j) {
        const size_t p = static_cast<size_t>(y + j) * width_ + x;
        std::memcpy(mem + p, latest + p, static_cast<size_t>(w) * 4);
      }
    };
    if (zeroed_[b] && wholeStale(b) && !picture_) {
      shown_.clear();
      model_->shownRects(shown_);
      for (const gfx::Rect& r : shown_) copy(r.x, r.y, r.w, r.h);
    } else {
      for (const WaylandRect& r : stale_[b]) copy(r.x, r.y, r.w, r.h);
    }
  }
  stale_[b].clear();
  zeroed_[b] = false;
  if (whole_) {
    wl_surface_damage_buffer(surface_, 0, 0, width_, height_);
    whole_ = false;
  }
  if (cleared_) {
    if (picture_ && pictureTaken_)
      desktopInto(mem, {0, 0, width_, height_});
    else if (!staticMem_.discard(frame * 4 * b, frame * 4))
      std::memset(mem, 0, frame * 4);
    wl_surface_damage_buffer(surface_, 0, 0, width_, height_);
    addStale(1 - b, {0, 0, width_, height_});
    cleared_ = false;
  }
  const std::vector<uint32_t>& pixels = model_->pixels();
  const bool ours = format_ == gfx::PixelFormat::rgb888();  // a patch pixel is ARGB8888 already
  for (const gfx::Overlay::Patch& patch : model_->take()) {
    const gfx::Rect& r = patch.rect;
    for (int j = 0; j < r.h; ++j) {
      uint32_t* row = mem + static_cast<size_t>(r.y + j) * width_ + r.x;
      const uint32_t* in = pixels.data() + patch.at + static_cast<size_t>(j) * r.w;
      if (picture_ && pictureTaken_) {
        // Where the game shows nothing, the desktop as the snapshot had it.
        for (int i = 0; i < r.w; ++i)
          row[i] = !in[i]  ? desktopPixel(r.x + i, r.y + j)
                   : ours ? in[i]
                          : waylandOverlayPixel(format_, in[i] & ~model_->opaque());
      } else if (ours) {
        std::memcpy(row, in, static_cast<size_t>(r.w) * 4);
      } else {
        for (int i = 0; i < r.w; ++i)
          row[i] = in[i] ? waylandOverlayPixel(format_, in[i] & ~model_->opaque()) : OverlayClear;
      }
    }
    wl_surface_damage_buffer(surface_, r.x, r.y, r.w, r.h);
    addStale(1 - b, {r.x, r.y, r.w, r.h});
    ++patchCount_;
  }
  wl_surface_attach(surface_, staticBuffer_[b], 0, 0);
  staticBusy_[b] = true;
  lastBuffer_ = b;
}

uint32_t WaylandScreen::desktopPixel(int x, int y) const {
  const uint32_t v = model_->desktopAt(x, y);
  return v == gfx::NotCaptured ? 0 : v;
}

void WaylandScreen::desktopInto(uint32_t* mem, const WaylandRect& r) const {
  for (int y = r.y; y < r.y + r.h; ++y) {
    uint32_t* row = mem + static_cast<size_t>(y) * width_;
    for (int x = r.x; x < r.x + r.w; ++x) row[x] = desktopPixel(x, y);
  }
}

void WaylandScreen::flush() {
  // Buffer releases, pointer motion: taken in here too, for when a handler
  // keeps GTK's loop from reading for a while.
  c_.pollEvents();
  patchCount_ = 0;
  if (mapped_ && !hidden_ && !closed_) {
    if (picture_ && !pictureShown_) {
      armPicture();
      whole_ = true;
    }
    commitPatches();
    if (picture_) pictureShown_ = true;
    wl_surface_commit(surface_);
  }
  if (!c_.flush()) c_.fail("drawing");
}

void WaylandScreen::map() {
  if (mapped_ || closed_) return;
  mapped_ = true;
  // The buffers start transparent (fresh shared memory is zero); the first
  // commit shows the whole overlay, and what the game drew so far.
  cleared_ = true;
  flush();
}

void WaylandScreen::clear() {
  model_->clear();
  cleared_ = true;
  flush();
}

// --- events --------------------------------------------------------------

// A later configure comes when the output's scale changes: the output keeps
// its pixels, and with them the game's snapshot and drawing; only the
// logical size they are laid over, and the band's place in it, change.
// The tool window follows the new scale by itself (GTK's).
void WaylandScreen::layerConfigure(void* data, zwlr_layer_surface_v1* l, uint32_t serial, uint32_t w, uint32_t h) {
  auto* self = static_cast<WaylandScreen*>(data);
  zwlr_layer_surface_v1_ack_configure(l, serial);
  const bool again = self->configured_;
  const bool changed = self->configuredW_ != static_cast<int>(w) || self->configuredH_ != static_cast<int>(h);
  self->configured_ = true;
  self->configuredW_ = static_cast<int>(w);
  self->configuredH_ = static_cast<int>(h);
  if (!again || !changed) return;
  self->applySize();
  if (self->mapped_ && !self->hidden_ && !self->closed_) wl_surface_commit(self->surface_);
}

void WaylandScreen::surfaceEnter(void* data, wl_surface*, wl_output* o) {
  auto* self = static_cast<WaylandScreen*>(data);
  for (const auto& out : self->c_.outputs)
    if (out->output == o && !self->entered_) self->entered_ = out.get();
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
  // In picture mode the game's own window takes the keys.
  const bool keys = picture_ && (caps & WL_SEAT_CAPABILITY_KEYBOARD);
  if (keys && !keyboard_) {
    keyboard_ = wl_seat_get_keyboard(c_.seat);
    static const wl_keyboard_listener listener = {keyboardKeymap, keyboardEnter,     keyboardLeave,
                                                  keyboardKey,    keyboardModifiers, keyboardRepeat};
    wl_keyboard_add_listener(keyboard_, &listener, this);
  } else if (!keys && keyboard_) {
    wl_keyboard_release(keyboard_);
    keyboard_ = nullptr;
  }
}

// The pointer arrives in the surface's logical coordinates; the game plays
// in the output's pixels.
gfx::Point WaylandScreen::physical(wl_fixed_t x, wl_fixed_t y) const {
  if (!scaled()) return {wl_fixed_to_int(x), wl_fixed_to_int(y)};
  return waylandPhysicalPoint(wl_fixed_to_double(x), wl_fixed_to_double(y), width_, height_, configuredW_,
                              configuredH_);
}

gfx::Point WaylandScreen::logical(gfx::Point p) const {
  if (!scaled()) return p;
  const WaylandRect r = waylandLogicalRect({p.x, p.y, 0, 0}, width_, height_, configuredW_, configuredH_);
  return {r.x, r.y};
}

void WaylandScreen::pointerEnter(void* data, wl_pointer* p, uint32_t serial, wl_surface* s, wl_fixed_t x,
                                 wl_fixed_t y) {
  auto* self = static_cast<WaylandScreen*>(data);
  if (s != self->surface_) return;
  self->pointer_ = self->physical(x, y);
  if (self->onPointerInside) self->onPointerInside(true);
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

void WaylandScreen::pointerLeave(void* data, wl_pointer*, uint32_t, wl_surface* s) {
  auto* self = static_cast<WaylandScreen*>(data);
  if (s == self->surface_ && self->onPointerInside) self->onPointerInside(false);
}

void WaylandScreen::pointerMotion(void* data, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
  auto* self = static_cast<WaylandScreen*>(data);
  self->pointer_ = self->physical(x, y);
}

}  // namespace plat
