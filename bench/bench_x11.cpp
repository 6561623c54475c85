// The game on a real X server (run it with DISPLAY pointing at one, e.g. an
// Xvfb started by bench/run): a new game against one full-screen XGetImage
// of the root, the frame tick at several loads with one XSync after each so
// that the server's work counts in the wall time, the memory a thousand
// new games hold, and the game paced as it runs (what it costs the X server
// and a compositing manager).
#include <FL/x.H>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "load.h"
#include "platform/x11/x11_screen.h"

namespace {

plat::Host& host() {
  static std::unique_ptr<plat::Host> h = plat::createHost();
  return *h;
}

// The anchor: how screenshot tools commonly read the whole screen.
void BM_X11_XGetImageRoot(benchmark::State& state) {
  plat::Host& h = host();
  Display* dpy = fl_display;
  const int w = h.screen().width(), ht = h.screen().height();
  for (auto _ : state) {
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, w, ht, AllPlanes, ZPixmap);
    benchmark::DoNotOptimize(img);
    if (img) XDestroyImage(img);
  }
}
BENCHMARK(BM_X11_XGetImageRoot)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_X11_NewGame(benchmark::State& state) {
  plat::Host& h = host();
  gfx::Image bricks(h.screen().format());
  bench::paintBricks(h, bricks);
  XSync(fl_display, False);
  TForm1 form(h, std::make_unique<bench::FixedRandom>());
  for (auto _ : state) form.NewGame();
  state.counters["blocks"] = form.state().blocksLeft;
}
BENCHMARK(BM_X11_NewGame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_X11_Tick(benchmark::State& state) {
  plat::Host& h = host();
  gfx::Image bricks(h.screen().format());
  bench::paintBricks(h, bricks);
  XSync(fl_display, False);
  bench::FullGame game(h, {int(state.range(0)), int(state.range(1))});
  for (auto _ : state) {
    game.tick();
    XSync(fl_display, False);  // the server has done this tick's drawing
    state.PauseTiming();
    game.keepFull();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_X11_Tick)
    ->ArgNames({"balls", "chips"})
    ->Args({1, 0})->Args({64, 0})->Args({64, 128})
    ->Unit(benchmark::kMicrosecond)->UseRealTime();

long residentKiB() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::atol(line + 6);
  std::fclose(f);
  return kib;
}

void BM_X11_MemoryOverNewGames(benchmark::State& state) {
  plat::Host& h = host();
  gfx::Image bricks(h.screen().format());
  bench::paintBricks(h, bricks);
  TForm1 form(h, std::make_unique<bench::FixedRandom>());
  long after10 = 0, after1000 = 0;
  for (auto _ : state) {
    for (int i = 0; i < 10; ++i) form.NewGame();
    after10 = residentKiB();
    for (int i = 10; i < 1000; ++i) form.NewGame();
    after1000 = residentKiB();
  }
  state.counters["rss10_KiB"] = double(after10);
  state.counters["rss1000_KiB"] = double(after1000);
}
BENCHMARK(BM_X11_MemoryOverNewGames)->Iterations(1)->Unit(benchmark::kSecond);

// CPU seconds a process has used so far, from /proc; -1 if it is gone.
double cpuSeconds(long pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  std::FILE* f = std::fopen(path, "r");
  if (!f) return -1;
  char buf[1024];
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  const char* p = std::strrchr(buf, ')');
  if (!p) return -1;
  unsigned long utime = 0, stime = 0;
  // Fields after the name: state, then 10 more before utime and stime.
  if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) return -1;
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

double ownCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + t.tv_nsec * 1e-9;
}

// A desk of bricks over the whole screen, in an override-redirect window of
// its own (so that under a compositor they are a window the compositor
// paints, below the game's overlay), shown once this returns.
void showDesk(plat::Host& h) {
  Display* dpy = fl_display;
  gfx::Screen& screen = h.screen();
  const int w = screen.width(), ht = screen.height();
  gfx::Image bricks(screen.format());
  bricks.setWidth(w);
  bricks.setHeight(ht);
  {
    // The bricks drawn into a pixmap, shown as an override-redirect window's
    // background: the desk, whatever the window manager paints on the root.
    uint32_t* px = bricks.bits();
    for (int y = 0; y < ht; ++y)
      for (int x = 0; x < w; ++x) {
        const int c = x / 16, r = y / 16;
        const bool mortar = x % 16 == 0 || y % 16 == 0;
        px[size_t(y) * w + x] = screen.format().encode(mortar ? 0x202020 : 0x0000A0 + 0x002000 * ((c + r) % 7));
      }
    px[size_t(ht / 2) * w] = screen.format().encode(0x804020);
    const int scr = DefaultScreen(dpy);
    Window root = RootWindow(dpy, scr);
    Pixmap pm = XCreatePixmap(dpy, root, unsigned(w), unsigned(ht), unsigned(DefaultDepth(dpy, scr)));
    XImage* img = XCreateImage(dpy, DefaultVisual(dpy, scr), unsigned(DefaultDepth(dpy, scr)), ZPixmap, 0,
                               reinterpret_cast<char*>(px), unsigned(w), unsigned(ht), 32, w * 4);
    GC gc = XCreateGC(dpy, pm, 0, nullptr);
    if (img && img->bits_per_pixel == 32) XPutImage(dpy, pm, gc, img, 0, 0, 0, 0, unsigned(w), unsigned(ht));
    if (img) {
      img->data = nullptr;
      XDestroyImage(img);
    }
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixmap = pm;
    Window desk = XCreateWindow(dpy, root, 0, 0, unsigned(w), unsigned(ht), 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWOverrideRedirect | CWBackPixmap, &a);
    XMapWindow(dpy, desk);
    XFreeGC(dpy, gc);
    XFreePixmap(dpy, pm);
    XSync(dpy, False);
    // Until the desk shows on the screen (a compositor may fade it in):
    // the game's snapshot must hold the bricks.
    const uint32_t brick = screen.format().encode(0x0000A0 + 0x002000 * ((2 + 1) % 7));  // cell (2, 1)
    for (int i = 0; i < 100; ++i) {
      XImage* probe = XGetImage(dpy, root, 17 + 16, 17, 1, 1, AllPlanes, ZPixmap);
      const bool shown = probe && (XGetPixel(probe, 0, 0) & 0xFFFFFF) == brick;
      if (probe) XDestroyImage(probe);
      if (shown) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

// The processes DESKBALL_BENCH_WATCH lists (pids, comma-separated: the X
// server, the compositor) and their CPU seconds so far.
std::vector<long> watchedPids() {
  std::vector<long> watch;
  if (const char* list = std::getenv("DESKBALL_BENCH_WATCH"))
    for (const char* p = list; *p;) {
      char* end = nullptr;
      const long pid = std::strtol(p, &end, 10);
      if (end == p) break;
      watch.push_back(pid);
      p = *end == ',' ? end + 1 : end;
    }
  return watch;
}

int pacedTicks() {
  const char* secondsEnv = std::getenv("DESKBALL_BENCH_SECONDS");
  const double seconds = secondsEnv ? std::atof(secondsEnv) : 15.0;
  return std::max(1, int(seconds * 1000 / 32));
}

// The game at full load as it runs: one tick every 32 ms, flushed and not
// waited for, over the desk of bricks. DESKBALL_BENCH_WATCH lists processes
// whose CPU time per tick is reported as counters watch0_us, watch1_us, ...;
// DESKBALL_BENCH_SECONDS sets the length, DESKBALL_BENCH_LOAD the balls and
// chips ("64,128", the full load). In overlay mode: the patches sent per
// tick, their pixels, and the pixels of them the game wrote.
void BM_X11_Paced(benchmark::State& state) {
  plat::Host& h = host();
  Display* dpy = fl_display;
  gfx::Screen& screen = h.screen();
  showDesk(h);
  const std::vector<long> watch = watchedPids();
  const int ticks = pacedTicks();

  bench::Load load{64, 128};
  if (const char* l = std::getenv("DESKBALL_BENCH_LOAD")) std::sscanf(l, "%d,%d", &load.balls, &load.chips);
  bench::FullGame game(h, load);
  XSync(dpy, False);
  // A field this small would run out of blocks within a tick and end the
  // game with its message box.
  if (game.form().state().blocksLeft < 1000) {
    state.SkipWithError("the desk of bricks was not on the screen at the snapshot");
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto* x11 = dynamic_cast<plat::X11Screen*>(&screen);
  const auto sentNow = [&] { return x11 && x11->overlayModel() ? x11->overlayModel()->sent() : gfx::Overlay::Sent{}; };
  for (auto _ : state) {
    std::vector<double> before;
    for (long pid : watch) before.push_back(cpuSeconds(pid));
    const double own0 = ownCpuSeconds();
    const gfx::Overlay::Sent sent0 = sentNow();
    auto due = std::chrono::steady_clock::now();
    for (int i = 0; i < ticks; ++i) {
      game.tick();
      XFlush(dpy);
      game.keepFull();
      due += std::chrono::milliseconds(32);
      std::this_thread::sleep_until(due);
    }
    XSync(dpy, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the compositor's last frame
    state.counters["game_us"] = (ownCpuSeconds() - own0) * 1e6 / ticks;
    const gfx::Overlay::Sent sent1 = sentNow();
    state.counters["patches"] = double(sent1.patches - sent0.patches) / ticks;
    state.counters["patch_pixels"] = double(sent1.pixels - sent0.pixels) / ticks;
    state.counters["written_pixels"] = double(sent1.written - sent0.written) / ticks;
    for (size_t k = 0; k < watch.size(); ++k)
      state.counters["watch" + std::to_string(k) + "_us"] = (cpuSeconds(watch[k]) - before[k]) * 1e6 / ticks;
  }
  state.counters["ticks"] = ticks;
  // How the game drew: 0 on the root, 1 through the ARGB overlay, 2 the shaped one.
  state.counters["overlay"] = !x11 || x11->mode() == plat::X11Screen::Mode::Root ? 0
                              : x11->overlayKind() == plat::X11Overlay::Kind::Argb ? 1
                                                                                    : 2;
}
BENCHMARK(BM_X11_Paced)->Iterations(1)->Unit(benchmark::kSecond);

// The floor a tick's pixels cost under a compositor: a bare client paced as
// the game, over the same desk, sending one rectangle a tick to a
// transparent 32-bit window as the game's overlay is, of the pixels the game
// writes in a tick (DESKBALL_BENCH_FLOOR_PIXELS), alternately in two
// colours. Counters as BM_X11_Paced's.
void BM_X11_Floor(benchmark::State& state) {
  plat::Host& h = host();
  Display* dpy = fl_display;
  showDesk(h);
  const char* pixelsEnv = std::getenv("DESKBALL_BENCH_FLOOR_PIXELS");
  const int side = std::max(1, int(std::lround(std::sqrt(pixelsEnv ? std::atof(pixelsEnv) : 21000.0))));
  const int scr = DefaultScreen(dpy);
  XVisualInfo info{};
  if (!XMatchVisualInfo(dpy, scr, 32, TrueColor, &info)) {
    state.SkipWithError("no 32-bit visual");
    return;
  }
  const Window root = RootWindow(dpy, scr);
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.colormap = XCreateColormap(dpy, root, info.visual, AllocNone);
  a.background_pixel = 0;
  a.border_pixel = 0;
  const int w = DisplayWidth(dpy, scr), ht = DisplayHeight(dpy, scr);
  const Window win = XCreateWindow(dpy, root, 0, 0, unsigned(w), unsigned(ht), 0, 32, InputOutput, info.visual,
                                   CWOverrideRedirect | CWColormap | CWBackPixel | CWBorderPixel, &a);
  XMapRaised(dpy, win);
  GC gc = XCreateGC(dpy, win, 0, nullptr);
  std::vector<uint32_t> colours[2] = {std::vector<uint32_t>(size_t(side) * side, 0xFFC04020u),
                                      std::vector<uint32_t>(size_t(side) * side, 0xFF20C040u)};
  XImage* img[2];
  for (int k = 0; k < 2; ++k)
    img[k] = XCreateImage(dpy, info.visual, 32, ZPixmap, 0, reinterpret_cast<char*>(colours[k].data()),
                          unsigned(side), unsigned(side), 32, side * 4);
  XSync(dpy, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::vector<long> watch = watchedPids();
  const int ticks = pacedTicks();
  for (auto _ : state) {
    std::vector<double> before;
    for (long pid : watch) before.push_back(cpuSeconds(pid));
    const double own0 = ownCpuSeconds();
    auto due = std::chrono::steady_clock::now();
    for (int i = 0; i < ticks; ++i) {
      XPutImage(dpy, win, gc, img[i % 2], 0, 0, w / 3, ht / 3, unsigned(side), unsigned(side));
      XFlush(dpy);
      due += std::chrono::milliseconds(32);
      std::this_thread::sleep_until(due);
    }
    XSync(dpy, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    state.counters["game_us"] = (ownCpuSeconds() - own0) * 1e6 / ticks;
    for (size_t k = 0; k < watch.size(); ++k)
      state.counters["watch" + std::to_string(k) + "_us"] = (cpuSeconds(watch[k]) - before[k]) * 1e6 / ticks;
  }
  state.counters["ticks"] = ticks;
  state.counters["side"] = side;
  for (XImage* i : img) {
    i->data = nullptr;
    XDestroyImage(i);
  }
  XFreeGC(dpy, gc);
  XDestroyWindow(dpy, win);
  XFreeColormap(dpy, a.colormap);
  XSync(dpy, False);
}
BENCHMARK(BM_X11_Floor)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
