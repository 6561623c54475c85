// The game on a real Wayland compositor (run it with WAYLAND_DISPLAY set,
// e.g. on the headless sway bench/run starts): a desk of bricks drawn
// through the overlay, then the frame tick at full load at the game's own
// cadence, one tick every 32 ms. Prints what the ticks cost the compositor
// (from its process's CPU time; pass its pid) and the game, per tick, and
// the same window of time with no ticks as the compositor's idle baseline,
// and how many times the game's C++ code asked the heap for memory per tick
// once the first ticks have sized its working space.
//
//   deskball_bench_wayland COMPOSITOR_PID [TICKS [BALLS CHIPS]]
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <thread>

#include "load.h"
#include "platform/wayland/wayland_host.h"

// Every allocation of C++ code in this program, counted.
std::atomic<long> allocations{0};

void* operator new(std::size_t n) {
  ++allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

double processCpuSeconds(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

double ownCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s COMPOSITOR_PID [TICKS [BALLS CHIPS]]\n", argv[0]);
    return 2;
  }
  const int pid = std::atoi(argv[1]);
  const int ticks = argc > 2 ? std::atoi(argv[2]) : 300;
  const int balls = argc > 4 ? std::atoi(argv[3]) : 64, chips = argc > 4 ? std::atoi(argv[4]) : 128;
  std::unique_ptr<plat::Host> host = plat::createHost();
  auto* wl = dynamic_cast<plat::WaylandHost*>(host.get());
  if (!wl) {
    std::fprintf(stderr, "bench_wayland: not on the Wayland backend (is WAYLAND_DISPLAY set?)\n");
    return 1;
  }
  wl->waylandScreen().map();
  gfx::Image bricks(host->screen().format());
  bench::paintBricks(*host, bricks);
  bench::FullGame game(*host, {balls, chips});
  const auto period = std::chrono::milliseconds(32);

  // The compositor with the overlay up and nothing moving.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double idle0 = processCpuSeconds(pid);
  std::this_thread::sleep_for(period * ticks);
  const double idle = processCpuSeconds(pid) - idle0;

  const double c0 = processCpuSeconds(pid), own0 = ownCpuSeconds();
  auto due = std::chrono::steady_clock::now();
  int moving = 0;
  const int warm = ticks / 4;
  long allocated = 0;
  for (int i = 0; i < ticks; ++i) {
    if (i == warm) allocated = allocations;
    game.tick();
    moving += wl->waylandScreen().patchCount();
    game.keepFull();
    due += period;
    std::this_thread::sleep_until(due);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  allocated = allocations - allocated;
  const double busy = processCpuSeconds(pid) - c0, own = ownCpuSeconds() - own0;
  std::printf("{\"ticks\": %d, \"compositor_ms_per_tick\": %.3f, \"compositor_idle_ms_per_tick\": %.3f, "
              "\"game_ms_per_tick\": %.3f, \"patches_per_tick\": %.1f, \"allocations_per_tick\": %.2f, "
              "\"width\": %d, \"height\": %d}\n",
              ticks, busy * 1e3 / ticks, idle * 1e3 / ticks, own * 1e3 / ticks, double(moving) / ticks,
              double(allocated) / (ticks - warm),
              host->screen().width(), host->screen().height());
  return 0;
}
