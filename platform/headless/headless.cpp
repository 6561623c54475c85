/*
 * Keeps the desktop in pixels_ and, in overlay mode, also the overlay's own pixels in surface_.
 * Without an overlay, copies and restores go straight to the desktop. With one, writes and
 * restores go to the gfx::Overlay model, and apply() copies its merged patches into surface_
 * before any read, so reads see the composed picture. The host records each window call in public
 * fields and the log, and hands ticks, keys, menu commands and close requests to the form
 * directly.
 */
#include "platform/headless/headless.h"

#include <algorithm>
#include <new>

#include "gfx/overlay.h"

namespace plat {

HeadlessScreen::HeadlessScreen(int width, int height, const gfx::PixelFormat& format)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), format_(format),
      pixels_(static_cast<size_t>(width_) * height_, format.encode(0)) {}

// The method is const, yet take() empties the model's pending writes, since only the pointer is
// const. Each patch row j starts at p.at + j*w in pixels(). For example, a patch at (10, 5) with w
// 4 copies its row 1 from p.at + 4 to surface index 6*width_ + 10.
void HeadlessScreen::apply() const {
  if (!overlay_ || !overlay_->pending()) return;
  const std::vector<uint32_t>& pixels = overlay_->pixels();
  for (const gfx::Overlay::Patch& p : overlay_->take())
    for (int j = 0; j < p.rect.h; ++j)
      std::copy_n(pixels.begin() + static_cast<ptrdiff_t>(p.at + static_cast<size_t>(j) * p.rect.w), p.rect.w,
                  surface_.begin() + static_cast<ptrdiff_t>((p.rect.y + j) * width_ + p.rect.x));
}

// Sends what waits, then counts the flush and resets the count of copies since the last one.
void HeadlessScreen::flush() {
  apply();
  ++flushes;
  unflushed = 0;
}

void HeadlessScreen::copyTo(gfx::Image& dst, int dx, int dy, int w, int h, int sx, int sy) {
  // Throws before any counter moves, so a failed capture counts as no copy.
  if (capturesFail) throw std::bad_alloc();
  ++copiesTo;
  if (windowShown) ++capturesWhileShown;
  gfx::CopyRect r{dx, dy, w, h, sx, sy};
  // When clipCopy returns false, nothing is read.
  if (!gfx::clipCopy(r, dst.width(), dst.height(), width_, height_)) return;
  if (!overlay_) {
    gfx::copyRows(dst.bits(), dst.width(), pixels_.data(), width_, r);
    return;
  }
  // The composed picture, which the model reads the desktop's part of.
  apply();
  const uint32_t opaque = overlay_->opaque();
  uint32_t* out = dst.bits();
  for (int j = 0; j < r.h; ++j) {
    for (int i = 0; i < r.w; ++i) {
      const size_t at = static_cast<size_t>(r.sy + j) * width_ + r.sx + i;
      // Where the overlay holds an opaque pixel, the game's value shows with the alpha stripped;
      // elsewhere the desktop beneath shows.
      out[static_cast<size_t>(r.dy + j) * dst.width() + r.dx + i] =
          (surface_[at] & opaque) ? surface_[at] & ~opaque : pixels_[at];
    }
  }
  // No surface reader is passed, because the composed picture above is already current.
  overlay_->mergeRead(r, out, dst.width());
}

void HeadlessScreen::copyFrom(int dx, int dy, int w, int h, const gfx::Image& src, int sx, int sy) {
  ++copiesFrom;
  ++unflushed;
  gfx::CopyRect r{dx, dy, w, h, sx, sy};
  // The counters are raised before clipping, so they count calls, including those that copy
  // nothing.
  if (!src.bits() || !gfx::clipCopy(r, width_, height_, src.width(), src.height())) return;
  if (!overlay_) {
    gfx::copyRows(pixels_.data(), width_, src.bits(), src.width(), r);
    return;
  }
  overlay_->write(r, src);
}

void HeadlessScreen::restore(int x, int y, int w, int h, const gfx::Image& snapshot) {
  ++restores;
  if (!overlay_) {
    gfx::Screen::restore(x, y, w, h, snapshot);
    return;
  }
  // In overlay mode the restore also counts as an image-to-screen copy waiting for a flush.
  ++copiesFrom;
  ++unflushed;
  // The source and destination corners are equal: the snapshot's pixel goes back to its own screen
  // position.
  gfx::CopyRect r{x, y, w, h, x, y};
  if (!snapshot.bits() || !gfx::clipCopy(r, width_, height_, snapshot.width(), snapshot.height())) return;
  overlay_->restore(r, snapshot);
}

void HeadlessScreen::useOverlay() {
  overlay_ = std::make_unique<gfx::Overlay>(width_, height_);
  // The new surface starts fully transparent (0), so the desktop shows everywhere.
  surface_.assign(pixels_.size(), 0);
}

bool HeadlessScreen::overlayShows(int x, int y) const {
  if (!overlay_ || x < 0 || y < 0 || x >= width_ || y >= height_) return false;
  apply();
  return (surface_[static_cast<size_t>(y) * width_ + x] & overlay_->opaque()) != 0;
}

gfx::Colour HeadlessScreen::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return gfx::ClrInvalid;
  const size_t at = static_cast<size_t>(y) * width_ + x;
  apply();
  if (overlay_ && (surface_[at] & overlay_->opaque())) return format_.decode(surface_[at] & ~overlay_->opaque());
  return format_.decode(pixels_[at]);
}

void HeadlessScreen::setPixel(int x, int y, gfx::Colour c) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  pixels_[static_cast<size_t>(y) * width_ + x] = format_.encode(c);
}

void HeadlessScreen::fillRect(int x, int y, int w, int h, gfx::Colour c) {
  for (int j = std::max(y, 0); j < std::min(y + h, height_); ++j)
    for (int i = std::max(x, 0); i < std::min(x + w, width_); ++i) setPixel(i, j, c);
}

void HeadlessHost::note(std::string event) {
  // The log keeps the latest KeepLast events by dropping the oldest one first.
  if (log.size() == KeepLast) log.pop_front();
  log.push_back(std::move(event));
}

HeadlessHost::HeadlessHost(int width, int height, const gfx::PixelFormat& format)
    : screen_(width, height, format) {}

gfx::Point HeadlessHost::cursorPos() { return cursor_; }

void HeadlessHost::createWindow(const WindowLayout& l, const MenuItem* items, int count, EventSink& sink) {
  windowCreated = true;
  layout = l;
  sink_ = &sink;
  menu.assign(items, items + count);
  for (const MenuItem& m : menu) menuCaptions[m.id] = m.caption;
}

void HeadlessHost::destroyWindow() {
  // The timer is stopped even when no window exists, and its interval is kept.
  setTimer(timerInterval, false);
  if (!windowCreated) return;
  windowCreated = false;
  sink_ = nullptr;
  visible = false;
  screen_.windowShown = false;
  note("destroy");
}

void HeadlessHost::setCaption(const std::string& text) { caption = text; }
void HeadlessHost::setMenuCaption(int id, const std::string& text) {
  menuCaptions[id] = text;
  note("menu " + std::to_string(id) + " " + text);
}

void HeadlessHost::setVisible(bool v) {
  if (v == visible) return;
  visible = v;
  screen_.windowShown = v;
  note(v ? "show" : "hide");
}

void HeadlessHost::setWindowState(WindowState state) {
  if (state == windowState) return;
  windowState = state;
  note(state == WindowState::Maximized ? "max" : "normal");
}

void HeadlessHost::placeWindow(int l, int t, int ch) {
  left = l;
  top = t;
  clientHeight = ch;
}

void HeadlessHost::repaintDesktop() { note("repaint"); }

void HeadlessHost::setTimer(int intervalMs, bool enabled) {
  timerInterval = intervalMs;
  // Only a change of the enabled state is logged.
  if (enabled != timerEnabled) note(enabled ? "timer on" : "timer off");
  timerEnabled = enabled;
}

void HeadlessHost::messageBox(const std::string& text, const std::string& cap) {
  // The boxes list keeps the first KeepLast entries, while the log keeps the latest ones.
  if (boxes.size() < KeepLast) boxes.push_back({text, cap, false});
  note("box " + text);
}

void HeadlessHost::errorBox(const std::string& text, const std::string& title) {
  if (boxes.size() < KeepLast) boxes.push_back({text, title, true});
  note("error " + text);
}

void HeadlessHost::run() {
  setVisible(true);
  // A tick that does not run, because the timer is off, still uses one of runTicks.
  for (int i = 0; i < runTicks && !quitRequested; ++i) tick();
  destroyWindow();
}

bool HeadlessHost::tick() {
  if (!sink_ || !timerEnabled || timerInterval <= 0 || quitRequested) return false;
  sink_->onTimer();
  return true;
}

bool HeadlessHost::keyDown(int key, int modifiers) {
  if (!sink_) return false;
  // A menu shortcut takes the key before the game sees it.
  if (const MenuItem* m = shortcutCommand(menu.data(), static_cast<int>(menu.size()), key, modifiers)) {
    sink_->onMenu(m->id);
    return true;
  }
  return sink_->onKeyDown(key);
}

bool HeadlessHost::keyUp(int key) { return sink_ && sink_->onKeyUp(key); }

void HeadlessHost::chooseMenu(int id) {
  if (!sink_) return;
  for (const MenuItem& m : menu)
    if (m.id == id && m.command && m.enabled) sink_->onMenu(id);
}

void HeadlessHost::requestClose() {
  if (sink_) sink_->onCloseRequest();
}

}  // namespace plat
