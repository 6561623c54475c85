// End to end: deskball.exe on a desktop whose picture is known, watched from
// another process as a user would see it.
//
//   deskball_e2e_probe GAME.exe           the game, closed with Escape
//   deskball_e2e_probe GAME.exe logout    the game, ended by the session's end
//
// The probe covers the screen with a window of its own that shows a known
// pattern, counts the blocks in a GDI capture of it with the game's rule,
// starts the game and then checks, from outside: the title shows that count,
// the window sits at (0, 8) with no client area and the table's menu, the
// first tick launches a ball ("ba" becomes "99") and the paddle is drawn on
// the screen, F8 picks the background colour under the cursor and stops the
// game, F5 starts a new one whose snapshot does not contain the game's own
// window, Escape ends it with exit code 0, the close asks a topmost
// "taskbar" (which the game's maximised window never covers) to repaint, and
// the desktop then shows the pattern again without the game's drawings.
//
// With "logout", once the paddle is drawn the probe ends the session as
// Windows does: WM_QUERYENDSESSION must answer TRUE; the moment WM_ENDSESSION
// returns (after which Windows may end the process) the game's thread is
// held, and the taskbar must still repaint and the desktop show the pattern
// without the game's window or drawings; let go, the game exits with 0.
//
// Exit code 0 when every check passed.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// --- the known screen -------------------------------------------------------

constexpr COLORREF Background = RGB(0x33, 0x66, 0x99);
constexpr const char* BackgroundText = "996633";  // as the status shows 0x00996633
constexpr int Cell = 16;

struct Patch {
  RECT r;
  const char* why;
};
// Painted in the pattern colour over the background. With the desktop
// 1024 x 700: 64 columns, 43 rows, of which the bottom 4 are never scanned.
const Patch Patches[] = {
    {{128, 64, 288, 112}, "30 whole cells: columns 8-17, rows 4-6"},
    {{640, 160, 656, 176}, "1 whole cell (40, 10)"},
    {{815, 207, 816, 208}, "1 pixel, the bottom-right corner of cell (50, 12): 1 block"},
    {{840, 200, 841, 201}, "1 pixel inside cell (52, 12), no corner: no block"},
    {{479, 319, 481, 321}, "2 x 2 pixels on the corners of 4 cells: 4 blocks"},
    {{320, 640, 336, 656}, "a whole cell in row 40, below the scanned rows: no block"},
    {{0, 690, 1024, 700}, "the rows below the last whole cell: no block"},
};
constexpr int ExpectedBlocks = 36;
constexpr COLORREF PatchColour = RGB(0xE0, 0x20, 0x40);

// A taskbar stays on top of every window, the game's maximised one too, so
// only being asked makes it repaint what the game drew over it. This one
// counts its paints (wine's captures do not show which window is on top
// there reliably); it sits in the unscanned rows, off the paddle's.
constexpr RECT Taskbar{880, 686, 1024, 700};
int taskbarPaints = 0, taskbarFramePaints = 0;

LRESULT CALLBACK patternProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_ERASEBKGND) return 1;
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT all;
    GetClientRect(hwnd, &all);
    HBRUSH bg = CreateSolidBrush(Background), fg = CreateSolidBrush(PatchColour);
    FillRect(dc, &all, bg);
    for (const Patch& p : Patches) FillRect(dc, &p.r, fg);
    DeleteObject(bg);
    DeleteObject(fg);
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

LRESULT CALLBACK taskbarProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_PAINT) ++taskbarPaints;
  if (msg == WM_NCPAINT) ++taskbarFramePaints;
  if (msg == WM_MOUSEACTIVATE) return MA_NOACTIVATE;
  return DefWindowProcA(hwnd, msg, wp, lp);
}

// --- looking at the screen --------------------------------------------------

struct Capture {
  int w = 0, h = 0;
  std::vector<COLORREF> px;  // 0x00BBGGRR
  COLORREF at(int x, int y) const {
    if (x < 0 || y < 0 || x >= w || y >= h) return CLR_INVALID;
    return px[static_cast<size_t>(y) * w + x];
  }
};

Capture capture() {
  Capture c;
  c.w = GetSystemMetrics(SM_CXSCREEN);
  c.h = GetSystemMetrics(SM_CYSCREEN);
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = c.w;
  bi.bmiHeader.biHeight = -c.h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, dib);
  BitBlt(mem, 0, 0, c.w, c.h, screen, 0, 0, SRCCOPY);
  GdiFlush();
  c.px.resize(static_cast<size_t>(c.w) * c.h);
  const auto* in = static_cast<const uint32_t*>(bits);
  for (size_t i = 0; i < c.px.size(); ++i) {
    const uint32_t v = in[i];  // 0x00RRGGBB in a DIB
    c.px[i] = RGB(v >> 16 & 0xFF, v >> 8 & 0xFF, v & 0xFF);
  }
  SelectObject(mem, old);
  DeleteObject(dib);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return c;
}

// The game's rule, written out again: the background is the colour at the
// left edge half-way down; a cell is a block when any of its four corners
// differs from it; the bottom four rows hold none.
int countBlocks(const Capture& c) {
  const COLORREF bg = c.at(0, c.h / 2);
  const int cols = c.w / Cell, rows = c.h / Cell - 4;
  int n = 0;
  for (int r = 0; r < rows; ++r)
    for (int k = 0; k < cols; ++k) {
      const int x = k * Cell, y = r * Cell, e = Cell - 1;
      if (c.at(x, y) != bg || c.at(x + e, y) != bg || c.at(x, y + e) != bg || c.at(x + e, y + e) != bg) ++n;
    }
  return n;
}

// --- waiting while the probe's own window keeps painting ---------------------

void pump(DWORD ms) {
  const ULONGLONG until = GetTickCount64() + ms;
  MSG m;
  for (;;) {
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
    const ULONGLONG now = GetTickCount64();
    if (now >= until) return;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<ULONGLONG>(until - now, 20)),
                              QS_ALLINPUT);
  }
}

// Polls `done` (every 20 ms, messages pumped in between) until it holds or
// the deadline passes. The deadlines are generous: they only bound a hang.
bool waitFor(DWORD ms, const std::function<bool()>& done) {
  const ULONGLONG until = GetTickCount64() + ms;
  for (;;) {
    if (done()) return true;
    if (GetTickCount64() >= until) return false;
    pump(20);
  }
}

// --- the game's window, from outside ----------------------------------------

struct Search {
  DWORD pid;
  HWND found;
};
BOOL CALLBACK findVisible(HWND w, LPARAM lp) {
  auto& s = *reinterpret_cast<Search*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid == s.pid && IsWindowVisible(w) && GetMenu(w)) {
    s.found = w;
    return FALSE;
  }
  return TRUE;
}

std::string title(HWND w) {
  char buf[64] = "";
  GetWindowTextA(w, buf, sizeof buf);
  return buf;
}

std::string menuText(HMENU m, int pos) {
  char buf[64] = "";
  GetMenuStringA(m, static_cast<UINT>(pos), buf, sizeof buf, MF_BYPOSITION);
  return buf;
}

// The menu bar as the screen shows it: the rows between the caption and the
// client area, as wide as the client area.
std::vector<COLORREF> barPicture(HWND w) {
  POINT origin{0, 0};
  ClientToScreen(w, &origin);
  RECT client{};
  GetClientRect(w, &client);
  const int rows = GetSystemMetrics(SM_CYMENU);
  const Capture c = capture();
  std::vector<COLORREF> out;
  for (int y = origin.y - rows; y < origin.y; ++y)
    for (int x = origin.x; x < origin.x + client.right; ++x) out.push_back(c.at(x, y));
  return out;
}

// A window of the game's own kind, built by the probe, whose menu bar shows
// a text the probe chooses: the game's menu bar shows a text when its
// picture is the same as this window's. Wine keeps a menu inside the process
// that made it (GetMenuString on another program's menu reads nothing), so
// the probe reads the game's status item the way the user does, off the
// screen.
LRESULT CALLBACK referenceProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_GETMINMAXINFO) {  // as small as the game's window may be
    reinterpret_cast<MINMAXINFO*>(lp)->ptMinTrackSize = {1, 1};
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

// It sits in the bottom rows, which the game never scans for blocks, right
// of where the paddle is and where its balls can fly from it, left of the
// taskbar and flush with the screen's bottom edge, so it does not change the
// next game's block count, no sprite lands on it and its whole menu bar is on
// the screen. It has no caption: the menu bar's picture does not depend on
// one, and with it the window would not fit the unscanned rows at 200 %
// (78 pixels high against 76).
constexpr int ScannedBottom = 624;  // of 700 / 16 = 43 rows of cells the top 39 are scanned
constexpr DWORD ReferenceStyle = WS_POPUP | WS_BORDER;

struct Reference {
  HWND w = nullptr;
  HMENU bar = nullptr;
  std::string shows;
  RECT place{};  // where match() put it

  void create() {
    bar = CreateMenu();
    HMENU file = CreatePopupMenu();
    AppendMenuA(file, MF_STRING, 1, "&run\tF5");
    AppendMenuA(bar, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(file), "&file");
    AppendMenuA(bar, MF_STRING | MF_GRAYED, 2, "ba");
    shows = "ba";
    WNDCLASSA wc{};
    wc.lpfnWndProc = referenceProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    wc.lpszClassName = "deskball_e2e_reference";
    RegisterClassA(&wc);
    w = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, wc.lpszClassName, "reference", ReferenceStyle,
                        Taskbar.left - 120, Taskbar.bottom - 60, 120, 60, nullptr, bar, wc.hInstance, nullptr);
  }
  // The game's client width and no client height: the outer size from the
  // frame metrics, the height then corrected by what the client area came
  // to (a menu bar's font may make it taller than the metrics say).
  // Whether it is so, and below the scanned rows.
  bool match(HWND game) {
    RECT gameClient{};
    GetClientRect(game, &gameClient);
    RECT outer{0, 0, gameClient.right, 0};
    AdjustWindowRectEx(&outer, ReferenceStyle, TRUE, WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE);
    int width = outer.right - outer.left, height = outer.bottom - outer.top;
    const UINT flags = SWP_NOACTIVATE | SWP_SHOWWINDOW;
    SetWindowPos(w, HWND_TOP, Taskbar.left - width, Taskbar.bottom - height, width, height, flags);
    RECT client{};
    GetClientRect(w, &client);
    width += gameClient.right - client.right;
    height -= client.bottom;
    place = {Taskbar.left - width, Taskbar.bottom - height, Taskbar.left, Taskbar.bottom};
    SetWindowPos(w, HWND_TOP, place.left, place.top, width, height, flags);
    GetClientRect(w, &client);
    pump(50);
    return client.right == gameClient.right && client.bottom == 0 && place.top >= ScannedBottom;
  }
  void show(const std::string& text) {
    if (text == shows) return;
    ModifyMenuA(bar, 1, MF_BYPOSITION | MF_STRING | MF_GRAYED, 2, text.c_str());
    DrawMenuBar(w);
    shows = text;
    pump(50);
  }
};
Reference reference;

bool statusShows(HWND game, const std::string& text) {
  reference.show(text);
  const std::vector<COLORREF> want = barPicture(reference.w);
  return !want.empty() && barPicture(game) == want;
}

void press(HWND w, UINT vk) {
  PostMessageA(w, WM_KEYDOWN, vk, 1);
  PostMessageA(w, WM_KEYUP, vk, 0xC0000001);
}

int failures = 0;
void check(bool ok, const std::string& what) {
  std::printf("%s - %s\n", ok ? "ok" : "FAILED", what.c_str());
  std::fflush(stdout);
  if (!ok) ++failures;
}

int finish() {
  std::printf("%s: %d failed\n", failures == 0 ? "PASS" : "FAIL", failures);
  return failures == 0 ? 0 : 1;
}

// The session ends while the game plays. Windows may end the process as
// soon as the game's window procedure returns from WM_ENDSESSION, so the
// probe holds the game's UI thread (its main thread) right then: whatever
// the desktop shows afterwards is what the game did inside the handler.
void endTheSession(HWND w, const PROCESS_INFORMATION& pi, int paddleY, int W) {
  const auto exited = [&] { return WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0; };
  pump(200);
  taskbarPaints = taskbarFramePaints = 0;
  DWORD_PTR answer = 0;
  check(SendMessageTimeoutA(w, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000, &answer) &&
            answer == TRUE,
        "asked whether the session may end, the game answers TRUE");
  const bool told = SendMessageTimeoutA(w, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 10000, &answer);
  const bool held = SuspendThread(pi.hThread) != static_cast<DWORD>(-1);
  check(told, "the game's window takes WM_ENDSESSION within 10 s");
  check(held || exited(), "(the probe holds the game's thread where the handler returned)");
  check(IsWindowVisible(w) == FALSE, "when the handler returns, the game's window is off the screen");
  check(waitFor(5000, [] { return taskbarPaints > 0 && taskbarFramePaints > 0; }),
        "the taskbar, which the game's window never covered, was asked to repaint, its frame too");
  check(waitFor(5000,
                [&] {
                  const Capture c = capture();
                  for (int x = 0; x < W; ++x)
                    if (c.at(x, paddleY) != Background) return false;
                  return countBlocks(c) == ExpectedBlocks;
                }),
        "the desktop shows the pattern again, without the game's window, paddle or ball");
  if (held) ResumeThread(pi.hThread);
  check(waitFor(20000, exited), "let go, the game ends by itself");
  DWORD code = 12345;
  GetExitCodeProcess(pi.hProcess, &code);
  check(code == 0, "with exit code 0 (is " + std::to_string(code) + ")");
  if (!exited()) TerminateProcess(pi.hProcess, 99);
}

}  // namespace

int main(int argc, char** argv) {
  const bool logout = argc == 3 && std::string(argv[2]) == "logout";
  if (argc != 2 && !logout) {
    std::fprintf(stderr, "usage: deskball_e2e_probe GAME.exe [logout]\n");
    return 2;
  }
  const char* game = argv[1];
  // The same real pixels the game asks for, or a scaled desktop would
  // disagree with its snapshot.
  SetProcessDPIAware();

  const int W = GetSystemMetrics(SM_CXSCREEN), H = GetSystemMetrics(SM_CYSCREEN);
  check(W == 1024 && H == 700, "the desktop is 1024 x 700 (is " + std::to_string(W) + " x " + std::to_string(H) + ")");
  if (failures) return finish();

  WNDCLASSA wc{};
  wc.lpfnWndProc = patternProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "deskball_e2e_pattern";
  RegisterClassA(&wc);
  HWND pattern = CreateWindowExA(0, wc.lpszClassName, "pattern", WS_POPUP | WS_VISIBLE, 0, 0, W, H, nullptr,
                                 nullptr, wc.hInstance, nullptr);
  UpdateWindow(pattern);
  WNDCLASSA tc{};
  tc.lpfnWndProc = taskbarProc;
  tc.hInstance = wc.hInstance;
  tc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  tc.lpszClassName = "deskball_e2e_taskbar";
  RegisterClassA(&tc);
  HWND taskbar = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, tc.lpszClassName, "taskbar",
                                 WS_POPUP | WS_BORDER | WS_VISIBLE, Taskbar.left, Taskbar.top,
                                 Taskbar.right - Taskbar.left, Taskbar.bottom - Taskbar.top, nullptr, nullptr,
                                 tc.hInstance, nullptr);
  int seen = -1;
  const bool painted = waitFor(10000, [&] { return (seen = countBlocks(capture())) == ExpectedBlocks; });
  check(painted, "a capture of the pattern has " + std::to_string(ExpectedBlocks) + " blocks (counted " +
                     std::to_string(seen) + ")");
  if (failures) return finish();

  // The cursor rests on the background, where F8 will pick it up.
  SetCursorPos(512, 450);

  std::string cmd = std::string("\"") + game + "\"";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    check(false, "start " + cmd);
    return finish();
  }
  auto exited = [&] { return WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0; };

  Search s{pi.dwProcessId, nullptr};
  check(waitFor(60000, [&] {
          s.found = nullptr;
          EnumWindows(findVisible, reinterpret_cast<LPARAM>(&s));
          return s.found != nullptr || exited();
        }) && s.found,
        "the game shows its window");
  const HWND w = s.found;
  if (!w) {
    TerminateProcess(pi.hProcess, 99);
    return finish();
  }

  check(title(w) == std::to_string(ExpectedBlocks), "the title shows the block count (is \"" + title(w) + "\")");
  RECT outer{}, client{};
  GetWindowRect(w, &outer);
  GetClientRect(w, &client);
  check(outer.left == 0 && outer.top == 8, "the window's corner is at (0, 8)");
  check(client.bottom - client.top == 0, "the window has no client area");
  check((GetWindowLongA(w, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0, "it is a tool window");

  reference.create();
  const bool fits = reference.match(w);
  check(fits, "the probe's reference window has the game's client width, no client height and fits below the scanned rows (its top at " +
                  std::to_string(reference.place.top) + ")");
  check(statusShows(w, "ba") || statusShows(w, "99"), "the menu bar shows file and the status: \"ba\", or \"99\" once the first tick ran");
  check(!statusShows(w, "88"), "(a menu bar showing another status looks different)");
  // Where another program's menu can be read (not under wine), its items.
  HMENU bar = GetMenu(w);
  if (menuText(bar, 0) == "&file") {
    HMENU file = GetSubMenu(bar, 0);
    check(GetMenuItemCount(bar) == 2 && (GetMenuState(bar, 1, MF_BYPOSITION) & MF_GRAYED) != 0,
          "the bar holds \"&file\" and the greyed status");
    const char* items[] = {"&run\tF5", "r&efresh\tF4", "set bg&color\tF8", "", "&quit  ESC"};
    bool same = file && GetMenuItemCount(file) == 5;
    for (int i = 0; same && i < 5; ++i) same = menuText(file, i) == items[i];
    check(same, "the file menu lists run F5, refresh F4, set bg color F8, a separator, quit ESC");
  }

  check(waitFor(20000, [&] { return statusShows(w, "99"); }), "the first tick launches a ball: the status shows 99");
  const int paddleY = H - 34;
  check(waitFor(5000,
                [&] {
                  const Capture c = capture();
                  for (int x = 0; x < reference.place.left; ++x)
                    if (c.at(x, paddleY) != Background) return true;
                  return false;
                }),
        "the paddle is drawn on the screen");

  if (logout) {
    DestroyWindow(reference.w);  // the probe's own, across the paddle's row
    endTheSession(w, pi, paddleY, W);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    DestroyWindow(taskbar);
    DestroyWindow(pattern);
    return finish();
  }

  press(w, VK_F8);
  check(waitFor(10000, [&] { return statusShows(w, BackgroundText); }),
        std::string("F8 shows the colour under the cursor in the status: ") + BackgroundText);

  press(w, VK_F5);
  check(waitFor(20000, [&] { return statusShows(w, "99"); }), "F5 starts a new game that launches again");
  check(title(w) == std::to_string(ExpectedBlocks),
        "the new game's snapshot holds the same blocks, not the game's own window (title \"" + title(w) + "\")");
  check(IsWindowVisible(w) != FALSE, "the window is back after F5");

  pump(200);
  taskbarPaints = taskbarFramePaints = 0;
  press(w, VK_ESCAPE);
  check(waitFor(20000, exited), "Escape ends the game");
  DWORD code = 12345;
  GetExitCodeProcess(pi.hProcess, &code);
  check(code == 0, "with exit code 0 (is " + std::to_string(code) + ")");
  if (!exited()) TerminateProcess(pi.hProcess, 99);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);

  check(waitFor(5000, [] { return taskbarPaints > 0 && taskbarFramePaints > 0; }),
        "the close asked the taskbar, which the maximised window never covered, to repaint, its frame too");
  DestroyWindow(reference.w);
  check(waitFor(5000,
                [&] {
                  const Capture c = capture();
                  for (int x = 0; x < W; ++x)
                    if (c.at(x, paddleY) != Background) return false;
                  return countBlocks(c) == ExpectedBlocks;
                }),
        "afterwards the desktop shows the pattern again, without the paddle or the ball");

  DestroyWindow(taskbar);
  DestroyWindow(pattern);
  return finish();
}
