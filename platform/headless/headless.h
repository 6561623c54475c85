// The headless backend: a whole desktop in memory.
//
// The screen is a buffer of any size and format; the cursor, the keys and the
// clock are whatever the caller says; dialogs are recorded instead of shown.
// It runs the real form and game, so the unit tests, the size sweep and the
// fuzz target drive exactly the code that ships. Nothing here waits or draws.
//
// The screen is the desktop itself, or, once useOverlay() is called, a live
// desktop with the game's transparent overlay above it, as a compositing
// desktop shows the game: the game's writes land in the overlay, its
// restores follow gfx/overlay.h, and what setPixel/fillRect change is the
// desktop beneath (windows repainting), visible wherever the overlay is
// transparent.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gfx/overlay.h"
#include "platform/host.h"

namespace plat {

class HeadlessScreen : public gfx::Screen {
 public:
  HeadlessScreen(int width, int height, const gfx::PixelFormat& format = gfx::PixelFormat::rgb888());

  int width() const override { return width_; }
  int height() const override { return height_; }
  const gfx::PixelFormat& format() const override { return format_; }
  void copyTo(gfx::Image& dst, int dx, int dy, int w, int h, int sx, int sy) override;
  void copyFrom(int dx, int dy, int w, int h, const gfx::Image& src, int sx, int sy) override;
  void restore(int x, int y, int w, int h, const gfx::Image& snapshot) override;
  void flush() override;

  // What a user would see, as colours; ClrInvalid outside.
  gfx::Colour pixel(int x, int y) const;
  // The desktop (beneath the overlay, if there is one).
  void setPixel(int x, int y, gfx::Colour c);
  void fillRect(int x, int y, int w, int h, gfx::Colour c);
  const std::vector<uint32_t>& raw() const { return pixels_; }

  // From now on the game draws through an overlay (see the top of the file).
  void useOverlay();
  // Whether the overlay covers the pixel with the game's own picture.
  bool overlayShows(int x, int y) const;

  // Makes every capture from here on fail as a snapshot that cannot be
  // allocated does (std::bad_alloc out of copyTo).
  bool capturesFail = false;

  long copiesTo = 0;    // screen -> image copies
  long copiesFrom = 0;  // image -> screen copies, restores included
  long restores = 0;    // of them, restores of the snapshot
  long flushes = 0;
  long unflushed = 0;           // image -> screen copies since the last flush
  long capturesWhileShown = 0;  // captures taken while the game's window showed
  bool windowShown = false;     // kept by the host

 private:
  int width_, height_;
  gfx::PixelFormat format_;
  std::vector<uint32_t> pixels_;  // the desktop
  // Overlay mode only: the model, and the overlay's own pixels as its
  // patches left them (opaque() | value where the game's pixel shows). A
  // read sees what waits for the flush, as the X11 and Wayland screens
  // send it before they read.
  void apply() const;
  std::unique_ptr<gfx::Overlay> overlay_;
  mutable std::vector<uint32_t> surface_;
};

class HeadlessHost : public Host {
 public:
  HeadlessHost(int width, int height, const gfx::PixelFormat& format = gfx::PixelFormat::rgb888());

  // --- Host ---
  gfx::Screen& screen() override { return screen_; }
  gfx::Point cursorPos() override;
  void createWindow(const WindowLayout& layout, const MenuItem* items, int count, EventSink& sink) override;
  void destroyWindow() override;
  void setCaption(const std::string& text) override;
  void setMenuCaption(int id, const std::string& text) override;
  void setVisible(bool visible) override;
  void setWindowState(WindowState state) override;
  void placeWindow(int left, int top, int clientHeight) override;
  void repaintDesktop() override;
  void setTimer(int intervalMs, bool enabled) override;
  void messageBox(const std::string& text, const std::string& caption) override;
  void errorBox(const std::string& text, const std::string& title) override;
  void run() override;
  void quit() override { quitRequested = true; }

  // --- driving it ---
  HeadlessScreen& display() { return screen_; }
  // One firing of the timer, delivered only while it is enabled. Returns
  // whether a tick ran.
  bool tick();
  // A key as the window would get it: a menu shortcut (plat::shortcutCommand)
  // runs its command, anything else goes to the key handlers. Modifiers are
  // shortcut::Shift/Ctrl/Alt bits. Returns whether the key was used, by a
  // command or by the game; false: the platform would have it.
  bool keyDown(int key, int modifiers = 0);
  bool keyUp(int key);
  void chooseMenu(int id);
  void requestClose();
  // Where the cursor is from now on.
  void setCursor(int x, int y) { cursor_ = {x, y}; }
  // How many ticks run() delivers before it gives up (a quit ends it sooner).
  int runTicks = 0;

  // --- what happened, as a user would have seen it ---
  struct Box {
    std::string text, caption;
    bool error;
  };
  std::string caption;
  std::map<int, std::string> menuCaptions;
  std::vector<MenuItem> menu;
  WindowLayout layout{};
  bool windowCreated = false;
  bool visible = false;
  WindowState windowState = WindowState::Normal;
  int left = 0, top = 0, clientHeight = -1;
  int timerInterval = 0;
  bool timerEnabled = false;
  std::vector<Box> boxes;
  // Everything the window went through, in order: "hide", "show", "max",
  // "normal", "repaint", "destroy", "timer on/off", "menu <id> <caption>",
  // "box <text>", "error <text>". Long runs keep the latest KeepLast events
  // (and the first KeepLast boxes).
  static constexpr size_t KeepLast = 4096;
  std::deque<std::string> log;
  bool quitRequested = false;

 private:
  void note(std::string event);

  HeadlessScreen screen_;
  EventSink* sink_ = nullptr;
  gfx::Point cursor_{};
};

}  // namespace plat
