// (Picture mode, where there is no layer-shell, is described at
// makePicture() in wayland_screen.cpp.)
//
// The screen as the Wayland backend shows it: the game's output, read by a
// capture (wayland_capture.h) and drawn through one transparent surface on
// the top layer of wlr-layer-shell, anchored to the output's four edges,
// with an input region that is, while a game runs, only the band along the
// bottom where the paddle runs (wayland_pixels.h), and nothing otherwise:
// every click elsewhere goes to the windows beneath, and the pointer's
// position is known while it is in the band.
//
// The top layer, not the overlay layer: it is above every window, and below
// whatever a screen locker puts up (a locker without ext-session-lock, such
// as swaylock on sway 1.7, is an overlay-layer surface; one with it is above
// every layer), so nothing of the game ever shows on a lock screen.
//
// The game plays in the output's pixels, as a capture holds them, at any
// scale: on a scaled output the buffer still has one pixel per pixel of the
// output, and the viewporter lays it on the surface's logical size; the
// pointer's logical positions are turned into pixels.
//
// Transparent pixels show the live desktop. What the game shows is
// gfx::Overlay's (gfx/overlay.h): writes and restores go into the model, and
// a flush puts the patches it hands back into the surface's buffer, each
// patch its own damage, so the compositor repaints only those. (Sprites on
// sub-surfaces of their own were tried: no cheaper for sway, whose cost
// follows the number of moving things however they come.)
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gfx/image.h"
#include "gfx/overlay.h"
#include "platform/wayland/wayland_capture.h"
#include "platform/wayland/wayland_connection.h"
#include "platform/wayland/wayland_pixels.h"

struct zwlr_layer_surface_v1;
struct wp_viewport;
struct wl_cursor_theme;
struct xdg_surface;
struct xdg_toplevel;
struct zxdg_exported_v1;
struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace plat {

class WaylandScreen : public gfx::Screen {
 public:
  enum class Source { Screencopy, Portal };

  // Makes the overlay surface (not yet shown) on the game's output, asks
  // what a capture of it gives (size and format), and makes the pointer.
  // Throws plat::Error.
  WaylandScreen(WaylandConnection& c, Source source);
  ~WaylandScreen() override;
  WaylandScreen(const WaylandScreen&) = delete;
  WaylandScreen& operator=(const WaylandScreen&) = delete;

  int width() const override { return width_; }
  int height() const override { return height_; }
  const gfx::PixelFormat& format() const override { return format_; }
  void copyTo(gfx::Image& dst, int dx, int dy, int w, int h, int sx, int sy) override;
  void copyFrom(int dx, int dy, int w, int h, const gfx::Image& src, int sx, int sy) override;
  void restore(int x, int y, int w, int h, const gfx::Image& snapshot) override;
  void flush() override;

  // Shows the overlay (after the first snapshot, which must not contain it).
  void map();
  // Everything the game shows gives way to the live desktop.
  void clear();
  // Whether the overlay takes the pointer in its band (while a game runs);
  // without it every click reaches the windows and panels beneath.
  void setPointerBand(bool on);
  // Takes what the game shows off the output, and puts it back: a box of
  // the game's shows above nothing of its drawing.
  void setHidden(bool hidden);
  // Called with true when the pointer enters the band, false when it leaves.
  std::function<void(bool)> onPointerInside;
  // Picture mode (no layer-shell): the game's surface is an opaque
  // fullscreen window showing the snapshot, and takes the keyboard itself.
  bool picture() const { return picture_; }
  // A key (X keysym) pressed or released on the game's surface, with the
  // shortcut::Shift, Ctrl, Alt bits held.
  std::function<void(unsigned keysym, int mods, bool down)> onKey;
  // The game's surface gained (true) or lost the keyboard.
  std::function<void(bool)> onFocus;
  bool focused() const { return focused_; }
  // The handle another client's window is tied to the game's surface with
  // (xdg-foreign); empty where there is none.
  const std::string& exportHandle() const { return exportHandle_; }
  // A descriptor that becomes readable when a read through the portal must
  // give up (a signal arrived).
  void setInterruptFd(int fd) { interruptFd_ = fd; }
  // The pointer's last position in the band, in game coordinates (the
  // output's pixels).
  gfx::Point pointer() const { return pointer_; }
  // A point of the output's pixels in the compositor's logical
  // coordinates (where a layer surface's margins are given).
  gfx::Point logical(gfx::Point p) const;
  // The compositor took the overlay away (its output went).
  bool closed() const { return closed_; }
  Source source() const { return source_; }
  // The output the game plays on: the only one, the one the compositor
  // put the overlay on, or in picture mode GNOME's primary monitor.
  const WaylandOutput& output() const { return *output_; }
  // How many patches (damaged rectangles) the last flush sent.
  int patchCount() const { return patchCount_; }

 private:
  // Reads the output's rectangle (r.sx, r.sy, r.w, r.h) into out at
  // (r.dx, r.dy), rows `stride` pixels apart.
  void capture(const gfx::CopyRect& r, uint32_t* out, int stride);
  void screencopy(const gfx::CopyRect& r, uint32_t* out, int stride);
  void commitPatches();
  void addStale(int buffer, const WaylandRect& r);
  // Picture mode: the desktop the window shows beneath the game (the last
  // read, kept by the model), at a pixel and over a rectangle of a buffer.
  uint32_t desktopPixel(int x, int y) const;
  void desktopInto(uint32_t* mem, const WaylandRect& r) const;
  // The buffer lacks all of the last one committed.
  bool wholeStale(int buffer) const;
  void setInputRegion();
  void applySize();
  // The surface's logical size differs from the output's pixels.
  bool scaled() const;
  gfx::Point physical(wl_fixed_t x, wl_fixed_t y) const;
  static void releaseStatic(void* data, wl_buffer* buffer);
  // wl_pointer, wl_seat, layer surface events
  void seatChanged(uint32_t caps);
  static void pointerEnter(void* data, wl_pointer* p, uint32_t serial, wl_surface* s, wl_fixed_t x, wl_fixed_t y);
  static void pointerLeave(void* data, wl_pointer*, uint32_t, wl_surface* s);
  static void pointerMotion(void* data, wl_pointer* p, uint32_t time, wl_fixed_t x, wl_fixed_t y);
  static void pointerButton(void*, wl_pointer*, uint32_t, uint32_t, uint32_t, uint32_t) {}
  static void pointerAxis(void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {}
  static void pointerFrame(void*, wl_pointer*) {}
  static void pointerAxisSource(void*, wl_pointer*, uint32_t) {}
  static void pointerAxisStop(void*, wl_pointer*, uint32_t, uint32_t) {}
  static void pointerAxisDiscrete(void*, wl_pointer*, uint32_t, int32_t) {}
  static void layerConfigure(void* data, zwlr_layer_surface_v1* l, uint32_t serial, uint32_t w, uint32_t h);
  static void layerClosed(void* data, zwlr_layer_surface_v1* l);
  static void surfaceEnter(void* data, wl_surface*, wl_output* o);
  void makeOverlay();
  void makePicture();
  void armPicture();
  void hidePicture();
  void showPicture();
  static void xdgConfigure(void* data, xdg_surface* x, uint32_t serial);
  static void toplevelConfigure(void* data, xdg_toplevel*, int32_t w, int32_t h, wl_array*);
  static void toplevelClose(void* data, xdg_toplevel*);
  static void exportedHandle(void* data, zxdg_exported_v1*, const char* handle);
  static void keyboardKeymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size);
  static void keyboardEnter(void* data, wl_keyboard*, uint32_t, wl_surface* s, wl_array*);
  static void keyboardLeave(void* data, wl_keyboard*, uint32_t, wl_surface* s);
  static void keyboardKey(void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state);
  static void keyboardModifiers(void* data, wl_keyboard*, uint32_t, uint32_t dep, uint32_t lat, uint32_t lock,
                                uint32_t group);
  static void keyboardRepeat(void*, wl_keyboard*, int32_t, int32_t) {}
  static void surfaceLeave(void*, wl_surface*, wl_output*) {}

  WaylandConnection& c_;
  WaylandOutput* output_ = nullptr;
  WaylandOutput* entered_ = nullptr;  // the first output the overlay showed on
  Source source_;
  ScreencopyOffer offer_;
  int width_ = 0;
  int height_ = 0;
  gfx::PixelFormat format_;

  std::unique_ptr<gfx::Overlay> model_;
  bool cleared_ = false;               // the surface is to be emptied at the next commit
  bool whole_ = false;                 // ... or shown whole again
  std::vector<WaylandRect> stale_[2];  // per buffer: what it lacks of the last one committed
  int lastBuffer_ = 0;
  bool zeroed_[2] = {true, true};      // per buffer: its memory was given back (it reads as clear)
  std::vector<gfx::Rect> shown_;       // what the overlay shows, when a buffer is filled anew
  int patchCount_ = 0;

  wl_surface* surface_ = nullptr;
  zwlr_layer_surface_v1* layer_ = nullptr;
  bool picture_ = false;
  xdg_surface* xdgSurface_ = nullptr;
  xdg_toplevel* toplevel_ = nullptr;
  bool pictureShown_ = false;          // the window is on the screen (picture mode)
  bool pictureTaken_ = false;          // picture mode: the model holds the desktop the window shows
  zxdg_exported_v1* exported_ = nullptr;
  std::string exportHandle_;
  wl_keyboard* keyboard_ = nullptr;
  xkb_context* xkb_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xkb_state* xkbState_ = nullptr;
  bool focused_ = false;
  wp_viewport* viewport_ = nullptr;
  bool configured_ = false;
  int configuredW_ = 0, configuredH_ = 0;  // the output's logical size
  int pendingW_ = 0, pendingH_ = 0;        // picture mode: the size of the configure coming
  bool mapped_ = false;
  bool hidden_ = false;
  bool band_ = false;  // no game runs yet
  int interruptFd_ = -1;
  bool closed_ = false;
  WaylandShm staticMem_;
  wl_buffer* staticBuffer_[2] = {nullptr, nullptr};
  bool staticBusy_[2] = {false, false};
  WaylandShm clearMem_;  // one clear pixel, shown while hidden
  wl_buffer* clearBuffer_ = nullptr;

  wl_pointer* pointerDevice_ = nullptr;
  wl_cursor_theme* cursorTheme_ = nullptr;
  wl_surface* cursorSurface_ = nullptr;
  gfx::Point pointer_{};
};

}  // namespace plat
