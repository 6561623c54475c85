// The program's own main with a createHost that fails where the test says:
// deskball_faulty.exe is app/main.cpp and the form exactly as shipped, on the
// real Windows backend, whose screen gives out on purpose. DESKBALL_FAULT
// picks the failure:
//
//   host      createHost itself fails, as when Windows refuses the screen
//   snapshot  every capture fails as a snapshot that cannot be allocated
//             does: the form's constructor fails after its window and timer
//             exist
//   rerun     the first capture works, later ones fail: F5 fails
//
// Linked in place of platform/win32/win32_create_host.cpp.
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "platform/win32/win32_host.h"

namespace {

std::string fault() {
  const char* f = std::getenv("DESKBALL_FAULT");
  return f ? f : "";
}

// The real screen, but its captures fail from the given one on.
class FaultyScreen final : public gfx::Screen {
 public:
  FaultyScreen(gfx::Screen& real, int failFrom) : real_(real), failFrom_(failFrom) {}
  int width() const override { return real_.width(); }
  int height() const override { return real_.height(); }
  const gfx::PixelFormat& format() const override { return real_.format(); }
  void copyTo(gfx::Image& dst, int dx, int dy, int w, int h, int sx, int sy) override {
    if (captures_++ >= failFrom_) throw std::bad_alloc();
    real_.copyTo(dst, dx, dy, w, h, sx, sy);
  }
  void copyFrom(int dx, int dy, int w, int h, const gfx::Image& src, int sx, int sy) override {
    real_.copyFrom(dx, dy, w, h, src, sx, sy);
  }
  void flush() override { real_.flush(); }

 private:
  gfx::Screen& real_;
  int failFrom_;
  int captures_ = 0;
};

// Win32Host in everything but its screen.
class FaultyHost final : public plat::Host {
 public:
  explicit FaultyHost(int failFrom) : screen_(real_.screen(), failFrom) {}
  gfx::Screen& screen() override { return screen_; }
  gfx::Point cursorPos() override { return real_.cursorPos(); }
  void createWindow(const plat::WindowLayout& layout, const plat::MenuItem* items, int count,
                    plat::EventSink& sink) override {
    real_.createWindow(layout, items, count, sink);
  }
  void destroyWindow() override { real_.destroyWindow(); }
  void setCaption(const std::string& text) override { real_.setCaption(text); }
  void setMenuCaption(int id, const std::string& text) override { real_.setMenuCaption(id, text); }
  void setVisible(bool visible) override { real_.setVisible(visible); }
  void setWindowState(plat::WindowState state) override { real_.setWindowState(state); }
  void placeWindow(int left, int top, int clientHeight) override { real_.placeWindow(left, top, clientHeight); }
  void repaintDesktop() override { real_.repaintDesktop(); }
  void setTimer(int intervalMs, bool enabled) override { real_.setTimer(intervalMs, enabled); }
  void messageBox(const std::string& text, const std::string& caption) override { real_.messageBox(text, caption); }
  void errorBox(const std::string& text, const std::string& title) override { real_.errorBox(text, title); }
  void run() override { real_.run(); }
  void quit() override { real_.quit(); }

 private:
  plat::Win32Host real_;
  FaultyScreen screen_;
};

}  // namespace

namespace plat {

std::unique_ptr<Host> createHost() {
  const std::string f = fault();
  if (f == "host") throw Error("cannot get the screen's device context");
  if (f == "snapshot") return std::make_unique<FaultyHost>(0);
  if (f == "rerun") return std::make_unique<FaultyHost>(1);
  return std::make_unique<Win32Host>();
}

}  // namespace plat
