// The game's tool window, its menu bar and the message loop (see the note at
// the top of win32_host.h).
#include "platform/win32/win32_host.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace plat {

namespace {

constexpr char WindowClass[] = "deskball";
constexpr DWORD WindowStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD WindowExStyle = WS_EX_TOOLWINDOW;

// When the game's window leaves the screen: how long one program beneath
// gets to answer, how long they all get, and how long the picture then gets
// to settle.
constexpr UINT RepaintAnswerMs = 100;
constexpr ULONGLONG RepaintBudgetMs = 300;
constexpr DWORD RepaintSettleMs = 30;

struct ModifierName {
  int bit;
  const char* prefix;
};
constexpr ModifierName Modifiers[] = {
    {shortcut::Shift, "Shift+"},
    {shortcut::Ctrl, "Ctrl+"},
    {shortcut::Alt, "Alt+"},
};

// A virtual-key accelerator acts only when Shift, Ctrl and Alt are held
// exactly as its flags say: the shortcut rule of the menu table.
struct AccelModifier {
  int bit;
  BYTE flag;
};
constexpr AccelModifier AccelModifiers[] = {
    {shortcut::Shift, FSHIFT},
    {shortcut::Ctrl, FCONTROL},
    {shortcut::Alt, FALT},
};

// One visible window per other thread that has any overlapping an area: a
// thread's message loop paints all of its windows.
struct Beneath {
  const RECT* area;
  DWORD ownThread;
  std::vector<DWORD> threads;
  std::vector<HWND> windows;
};

template <class Fn>
Fn lookUp(HMODULE module, const char* name) {
  return module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

// The system's own build number: GetVersionEx answers what the manifest
// declares, ntdll what is running.
DWORD runningBuild(DWORD* major) {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  auto rtlGetVersion = lookUp<RtlGetVersionFn>(GetModuleHandleA("ntdll.dll"), "RtlGetVersion");
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof v;
  if (!rtlGetVersion || rtlGetVersion(&v) != 0) return 0;
  *major = v.dwMajorVersion;
  return v.dwBuildNumber;
}

// WDA_EXCLUDEFROMCAPTURE, which older SDK headers lack.
constexpr DWORD ExcludeFromCapture = 0x11;

BOOL CALLBACK collectBeneath(HWND w, LPARAM lp) {
  Beneath& b = *reinterpret_cast<Beneath*>(lp);
  RECT r{}, both{};
  const DWORD thread = GetWindowThreadProcessId(w, nullptr);
  if (thread == b.ownThread || !IsWindowVisible(w) || !GetWindowRect(w, &r) || !IntersectRect(&both, &r, b.area))
    return TRUE;
  if (std::find(b.threads.begin(), b.threads.end(), thread) == b.threads.end()) {
    b.threads.push_back(thread);
    b.windows.push_back(w);
  }
  return TRUE;
}

}  // namespace

std::string Win32ShortcutText(int sc) {
  const int key = shortcut::key(sc);
  char name[8] = "";
  if (key >= VK_F1 && key <= VK_F24)
    std::snprintf(name, sizeof name, "F%d", key - 111);
  else if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z'))
    name[0] = static_cast<char>(key);
  if (name[0] == '\0') return {};
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about
  // std::string's operator+ in optimised builds.
  std::string text;
  for (const ModifierName& m : Modifiers)
    if (sc & m.bit) text.append(m.prefix);
  text.append(name);
  return text;
}

std::string Win32MenuText(const MenuItem& item, const std::string& caption) {
  std::string text = caption;
  const std::string sc = item.shortcut ? Win32ShortcutText(item.shortcut) : std::string();
  if (!sc.empty()) text.append("\t").append(sc);
  return text;
}

bool Win32CaptureExclusionWorks(DWORD majorVersion, DWORD buildNumber) {
  return majorVersion > 10 || (majorVersion == 10 && buildNumber >= 19041);
}

int Win32ScaledWidth(int width96, UINT dpi) {
  if (dpi == 0) dpi = USER_DEFAULT_SCREEN_DPI;
  return MulDiv(width96, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

// A program started from Explorer has no terminal: the box is the only place
// the user can read why nothing else appears.
void showStartupError(const std::string& text, const std::string& title) {
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  MessageBoxA(nullptr, text.c_str(), title.c_str(), MB_OK | MB_ICONSTOP | MB_SETFOREGROUND);
}

Win32Host::Win32Host() {
  State& s = s_;
  s.instance = GetModuleHandleA(nullptr);
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &Win32Host::windowProc;
  wc.hInstance = s.instance;
  wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  // The program's own icon (resource 1), where the program carries one.
  wc.hIcon = LoadIconA(s.instance, MAKEINTRESOURCEA(1));
  if (!wc.hIcon) wc.hIcon = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = WindowClass;
  // A second host in one process (the tests make several) finds the class
  // already there.
  if (!RegisterClassExA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    throw Error("cannot register the window class");

  // The compositor (Vista and later) shows a window's disappearance at its
  // next frame; DwmFlush waits for that frame. The others scale the window
  // for its monitor's dpi and keep it out of captures.
  Win32Optional& o = s.optional;
  o.dwmapi = LoadLibraryA("dwmapi.dll");
  o.dwmFlush = lookUp<decltype(o.dwmFlush)>(o.dwmapi, "DwmFlush");
  o.dwmIsCompositionEnabled = lookUp<decltype(o.dwmIsCompositionEnabled)>(o.dwmapi, "DwmIsCompositionEnabled");
  HMODULE user32 = GetModuleHandleA("user32.dll");
  o.getDpiForWindow = lookUp<decltype(o.getDpiForWindow)>(user32, "GetDpiForWindow");
  o.adjustWindowRectExForDpi = lookUp<decltype(o.adjustWindowRectExForDpi)>(user32, "AdjustWindowRectExForDpi");
  o.setWindowDisplayAffinity = lookUp<decltype(o.setWindowDisplayAffinity)>(user32, "SetWindowDisplayAffinity");
  o.getWindowDisplayAffinity = lookUp<decltype(o.getWindowDisplayAffinity)>(user32, "GetWindowDisplayAffinity");
  DWORD major = 0;
  o.buildNumber = runningBuild(&major);
  if (!Win32CaptureExclusionWorks(major, o.buildNumber)) o.setWindowDisplayAffinity = nullptr;
}

Win32Host::~Win32Host() {
  destroyWindow();
  if (s_.optional.dwmapi) FreeLibrary(s_.optional.dwmapi);
}

gfx::Point Win32Host::cursorPos() {
  POINT p{};
  GetCursorPos(&p);
  return {p.x, p.y};
}

const MenuItem* Win32Host::itemById(int id, size_t* index) const {
  const State& s = s_;
  for (size_t i = 0; i < s.items.size(); ++i) {
    if (s.items[i].id == id) {
      if (index) *index = i;
      return &s.items[i];
    }
  }
  return nullptr;
}

// The bar from the table: a level-0 entry followed by level-1 entries opens
// a drop-down of them; any other level-0 entry is a plain item on the bar
// itself. Every item but a drop-down's title carries CommandBase + its id.
void Win32Host::buildMenu() {
  State& s = s_;
  s.menu = CreateMenu();
  if (!s.menu) throw Error("cannot create the menu bar");
  s.places.assign(s.items.size(), MenuPlace{});
  int barPosition = 0;
  HMENU dropDown = nullptr;
  int dropPosition = 0;
  std::vector<ACCEL> accels;
  for (size_t i = 0; i < s.items.size(); ++i) {
    const MenuItem& m = s.items[i];
    const UINT state = m.enabled ? 0 : MF_GRAYED;
    const std::string text = Win32MenuText(m, s.captions[i]);
    if (m.level == 0) {
      dropDown = nullptr;
      const bool opens = i + 1 < s.items.size() && s.items[i + 1].level > 0;
      if (opens) {
        dropDown = CreatePopupMenu();
        if (!dropDown) throw Error("cannot create a menu");
        dropPosition = 0;
        AppendMenuA(s.menu, MF_POPUP | MF_STRING | state, reinterpret_cast<UINT_PTR>(dropDown), text.c_str());
      } else {
        AppendMenuA(s.menu, MF_STRING | state, CommandBase + m.id, text.c_str());
      }
      s.places[i] = {s.menu, barPosition++};
      continue;
    }
    if (!dropDown) continue;  // a level-1 entry with no title before it
    if (std::string(m.caption) == "-")
      AppendMenuA(dropDown, MF_SEPARATOR, 0, nullptr);
    else
      AppendMenuA(dropDown, MF_STRING | state, CommandBase + m.id, text.c_str());
    s.places[i] = {dropDown, dropPosition++};

    if (hasShortcut(m)) {
      ACCEL a{};
      a.fVirt = FVIRTKEY | FNOINVERT;  // no flash of the menu bar
      for (const AccelModifier& am : AccelModifiers)
        if (m.shortcut & am.bit) a.fVirt |= am.flag;
      a.key = static_cast<WORD>(shortcut::key(m.shortcut));
      a.cmd = static_cast<WORD>(CommandBase + m.id);
      accels.push_back(a);
    }
  }
  if (!accels.empty()) {
    s.accel = CreateAcceleratorTableA(accels.data(), static_cast<int>(accels.size()));
    if (!s.accel) throw Error("cannot create the menu's shortcuts");
  }
}

void Win32Host::createWindow(const WindowLayout& layout, const MenuItem* items, int count, EventSink& sink) {
  State& s = s_;
  if (s.hwnd) throw Error("the window exists already");
  s.layout = layout;
  s.items.assign(items, items + count);
  s.captions.clear();
  for (const MenuItem& m : s.items) s.captions.emplace_back(m.caption);
  try {
    buildMenu();
  } catch (...) {
    if (s.menu) DestroyMenu(s.menu);  // takes the drop-downs made so far
    s.menu = nullptr;
    throw;
  }

  // Made at the layout's size; placeWindow sizes it for the window's own
  // dpi once it exists.
  RECT outer{0, 0, layout.clientWidth, layout.clientHeight};
  AdjustWindowRectEx(&outer, WindowStyle, TRUE, WindowExStyle);
  s.hwnd = CreateWindowExA(WindowExStyle, WindowClass, "", WindowStyle, 0, 8, outer.right - outer.left,
                           outer.bottom - outer.top, nullptr, s.menu, s.instance, this);
  if (!s.hwnd) {
    DestroyMenu(s.menu);
    s.menu = nullptr;
    throw Error("cannot create the game's window");
  }
  s.events.attach(&sink);
  s.clientHeight = layout.clientHeight;
  // Where captures can leave the window out, it never has to leave the
  // screen for a snapshot (and the window beneath it never has to become
  // the active one meanwhile, which would change its colours).
  const Win32Optional& o = s.optional;
  DWORD affinity = 0;
  s.excludedFromCapture = o.setWindowDisplayAffinity && o.getWindowDisplayAffinity &&
                          o.setWindowDisplayAffinity(s.hwnd, ExcludeFromCapture) &&
                          o.getWindowDisplayAffinity(s.hwnd, &affinity) && affinity == ExcludeFromCapture;
  s.timer = std::make_unique<Win32Timer>(s.hwnd, TickMessage);
  s.timer->set(s.timerInterval, s.timerEnabled);
}

void Win32Host::destroyWindow() {
  State& s = s_;
  s.timer.reset();  // no tick is posted to a window that is gone
  s.timerEnabled = false;
  s.events.attach(nullptr);
  if (s.accel) DestroyAcceleratorTable(s.accel);
  s.accel = nullptr;
  if (!s.hwnd) return;
  RECT covered{};
  GetWindowRect(s.hwnd, &covered);
  const bool shown = IsWindowVisible(s.hwnd);
  DestroyWindow(s.hwnd);  // takes its menu with it
  s.hwnd = nullptr;
  s.menu = nullptr;
  s.excludedFromCapture = false;
  if (shown) letDesktopRepaint(covered);
}

UINT Win32Host::dpi() const {
  const State& s = s_;
  if (s.hwnd && s.optional.getDpiForWindow) {
    const UINT d = s.optional.getDpiForWindow(s.hwnd);
    if (d) return d;
  }
  // System-aware systems (before Windows 10) have one dpi for the session.
  HDC dc = s.screen.dc();
  const int d = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 0;
  return d > 0 ? static_cast<UINT>(d) : USER_DEFAULT_SCREEN_DPI;
}

SIZE Win32Host::outerSize(int width, int height) const {
  RECT outer{0, 0, width, height};
  const Win32Optional& o = s_.optional;
  // The frame, caption and menu bar of a per-monitor-aware window are those
  // of its monitor's dpi; the plain call knows only the system's.
  if (!(o.adjustWindowRectExForDpi && o.adjustWindowRectExForDpi(&outer, WindowStyle, TRUE, WindowExStyle, dpi())))
    AdjustWindowRectEx(&outer, WindowStyle, TRUE, WindowExStyle);
  return {outer.right - outer.left, outer.bottom - outer.top};
}

void Win32Host::setCaption(const std::string& text) {
  if (s_.hwnd) SetWindowTextA(s_.hwnd, text.c_str());
}

void Win32Host::setMenuCaption(int id, const std::string& text) {
  State& s = s_;
  size_t i = 0;
  const MenuItem* m = itemById(id, &i);
  if (!m || !s.places[i].parent) return;
  s.captions[i] = text;
  std::string full = Win32MenuText(*m, text);
  MENUITEMINFOA mii{};
  mii.cbSize = sizeof(mii);
  mii.fMask = MIIM_STRING;
  mii.dwTypeData = full.data();
  SetMenuItemInfoA(s.places[i].parent, static_cast<UINT>(s.places[i].position), TRUE, &mii);
  if (s.hwnd && s.places[i].parent == s.menu) {
    DrawMenuBar(s.hwnd);
    keepMenuBarOneRow();
  }
}

// Hidden for a capture, the window leaves the screen and its place is
// repainted first. A window that captures leave out stays where it is,
// shown and active: nothing beneath it changes its look meanwhile.
void Win32Host::setVisible(bool visible) {
  State& s = s_;
  if (!s.hwnd) return;
  if (visible) {
    if (s.sessionEnding) return;  // it left the screen for good
    ShowWindow(s.hwnd, SW_SHOWNORMAL);
    SetForegroundWindow(s.hwnd);
    UpdateWindow(s.hwnd);
    return;
  }
  if (s.excludedFromCapture || !IsWindowVisible(s.hwnd)) return;
  RECT was{};
  GetWindowRect(s.hwnd, &was);
  ShowWindow(s.hwnd, SW_HIDE);
  letDesktopRepaint(was);
}

void Win32Host::setWindowState(WindowState state) {
  // A maximise would show the hidden window again at the session's end.
  if (!s_.hwnd || s_.sessionEnding) return;
  ShowWindow(s_.hwnd, state == WindowState::Maximized ? SW_MAXIMIZE : SW_RESTORE);
}

// The outer corner goes where asked. The client width is the layout's,
// scaled to the window's dpi, so the title and the menu bar's items have the
// room at 150 % that they have at 100 %; the height is first worked out from
// the frame metrics, then corrected by what the client area really came to.
void Win32Host::placeWindow(int left, int top, int clientHeight) {
  State& s = s_;
  if (!s.hwnd) return;
  s.placedAt = {left, top};
  s.clientHeight = clientHeight;
  const SIZE outer = outerSize(Win32ScaledWidth(s.layout.clientWidth, dpi()), clientHeight);
  const UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER;
  SetWindowPos(s.hwnd, nullptr, left, top, outer.cx, outer.cy, flags);
  keepMenuBarOneRow();
  RECT client{};
  GetClientRect(s.hwnd, &client);
  const int off = clientHeight - (client.bottom - client.top);
  if (off != 0) {
    RECT now{};
    GetWindowRect(s.hwnd, &now);
    SetWindowPos(s.hwnd, nullptr, left, top, now.right - now.left, std::max<int>(now.bottom - now.top + off, 0), flags);
  }
}

// A menu bar too narrow for its items wraps them onto a second row, which
// the window's height has no room for: the status item would not show. Its
// items' texts grow with the font the user chose, not only with the dpi, so
// the bar is measured: while the last item sits below the first, the window
// grows by a step (the height follows, as the bar's rows change).
void Win32Host::keepMenuBarOneRow() {
  State& s = s_;
  if (!s.hwnd || !s.menu) return;
  const int items = GetMenuItemCount(s.menu);
  if (items < 2) return;
  const int step = Win32ScaledWidth(8, dpi());
  for (int tries = 0; tries < 64; ++tries) {
    RECT first{}, last{};
    if (!GetMenuItemRect(s.hwnd, s.menu, 0, &first) || !GetMenuItemRect(s.hwnd, s.menu, items - 1, &last)) return;
    if (last.top <= first.top) return;
    RECT outer{};
    GetWindowRect(s.hwnd, &outer);
    SetWindowPos(s.hwnd, nullptr, 0, 0, outer.right - outer.left + step, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
  }
}

// Every window of the desktop redraws itself, its frame too: what the game
// drew over a window that was never covered (the taskbar stays on top of
// everything, the game's maximised window included) goes as well.
void Win32Host::repaintDesktop() {
  RedrawWindow(nullptr, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
}

void Win32Host::setTimer(int intervalMs, bool enabled) {
  State& s = s_;
  s.timerInterval = intervalMs;
  s.timerEnabled = enabled;
  if (s.timer) s.timer->set(intervalMs, enabled);
}

// A box runs a message loop of its own until it is closed; whatever that
// loop dispatches to the game's window meanwhile waits (see handle), so the
// handler that asked for the box still runs to its end first.
// Once the session ends no box opens: it would hold the close up, and at a
// logout nobody is left to answer it.
void Win32Host::messageBox(const std::string& text, const std::string& caption) {
  if (s_.sessionEnding) return;
  s_.events.run([&] { MessageBoxA(s_.hwnd, text.c_str(), caption.c_str(), MB_OK); });
}

void Win32Host::errorBox(const std::string& text, const std::string& title) {
  if (s_.sessionEnding) return;
  s_.events.run([&] { MessageBoxA(s_.hwnd, text.c_str(), title.c_str(), MB_OK | MB_ICONSTOP); });
}

void Win32Host::run() {
  State& s = s_;
  if (!s.hwnd) return;
  s.events.setStopped(s.sessionEnding);  // it may have ended while the form set up
  setVisible(true);
  // WM_QUIT only comes once every posted message before it is handled, so
  // the loop itself stops at quit(): keys and ticks queued behind the close
  // never reach the form.
  MSG msg;
  while (!s.events.stopped() && GetMessageA(&msg, nullptr, 0, 0) > 0) {
    if (s.accel && TranslateAcceleratorA(s.hwnd, s.accel, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);  // ours, not the next loop's
  // The form maximised the window on its way out, so the windows it covers
  // repaint once it is gone; those it could not cover (the taskbar stays on
  // top) are asked to as well. destroyWindow waits for them.
  repaintDesktop();
  destroyWindow();
  if (s.escaped) std::rethrow_exception(std::exchange(s.escaped, nullptr));
}

void Win32Host::quit() {
  s_.events.setStopped(true);
  PostQuitMessage(0);  // wakes GetMessage, and ends a modal loop that is open
}

// A hidden or destroyed window leaves its area to what is beneath. Under the
// compositor (every Windows from 8 on) the windows keep their pictures, and
// the area is whole again once the compositor has presented the next frame;
// DwmFlush waits for that. Without one, the windows beneath repaint the area
// on their own threads, in their own time: two round trips of WM_NULL
// through each of those threads' message loops let a loop take the paint
// that was due between the two. A time budget keeps busy or hung programs
// from holding the game up. Meanwhile only this thread's paint messages
// run, so no tick or key slips in.
void Win32Host::letDesktopRepaint(const RECT& uncovered) {
  const Win32Optional& o = s_.optional;
  BOOL composed = FALSE;
  if (o.dwmFlush && o.dwmIsCompositionEnabled && SUCCEEDED(o.dwmIsCompositionEnabled(&composed)) && composed) {
    o.dwmFlush();
    o.dwmFlush();
  } else {
    Beneath found{&uncovered, GetCurrentThreadId(), {}, {}};
    EnumWindows(&collectBeneath, reinterpret_cast<LPARAM>(&found));
    const ULONGLONG budgetEnd = GetTickCount64() + RepaintBudgetMs;
    for (int round = 0; round < 2; ++round) {
      for (HWND w : found.windows) {
        const ULONGLONG now = GetTickCount64();
        if (now >= budgetEnd) break;
        const UINT wait = static_cast<UINT>(std::min<ULONGLONG>(budgetEnd - now, RepaintAnswerMs));
        SendMessageTimeoutA(w, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, wait, nullptr);
      }
    }
  }
  const ULONGLONG until = GetTickCount64() + RepaintSettleMs;
  MSG msg;
  do {
    while (PeekMessageA(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) DispatchMessageA(&msg);
    Sleep(5);
  } while (GetTickCount64() < until);
  GdiFlush();
}

// The session ends: a logout, a shutdown, or the restart manager closing
// the program for an update. Windows may end the process as soon as this
// returns, so what the user would otherwise be left with is done here, not
// by the form's close afterwards: the ticks stop, the window leaves the
// screen, nothing more is drawn (a handler a box held up may still try), and
// every window of the desktop is asked to repaint what the game drew, as the
// close does. No maximise: the window is already off the screen, and the
// repaint of every window covers the whole desktop anyway. Then the form is
// told as by the close box, and the loop ends whatever it does with that (a
// handler that is still running cannot take it; its box gives way).
void Win32Host::endSession() {
  State& s = s_;
  if (s.sessionEnding) return;
  s.sessionEnding = true;
  s.timer.reset();
  s.timerEnabled = false;
  GdiFlush();  // the last drawing reaches the screen before the repaint, not after it
  s.screen.stopDrawing();
  if (s.hwnd && IsWindowVisible(s.hwnd)) ShowWindow(s.hwnd, SW_HIDE);
  repaintDesktop();
  letDesktopRepaint(RECT{0, 0, s.screen.width(), s.screen.height()});
  s.events.deliver({EventQueue::Event::Close, 0});
  if (!s.events.stopped()) quit();
}

LRESULT CALLBACK Win32Host::windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTA*>(lp);
    auto* creating = static_cast<Win32Host*>(cs->lpCreateParams);
    creating->s_.hwnd = hwnd;  // CreateWindowEx has not returned it yet
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creating));
  }
  auto* self = reinterpret_cast<Win32Host*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (!self || self->s_.hwnd != hwnd) return DefWindowProcA(hwnd, msg, wp, lp);
  // No C++ exception may unwind through USER32's frames: one that gets past
  // the form's own guard ends the loop and is thrown again from run().
  try {
    return self->handle(msg, wp, lp);
  } catch (...) {
    if (!self->s_.escaped) self->s_.escaped = std::current_exception();
    self->quit();
    return 0;
  }
}

// One event to the form. Nothing reaches it after quit() (run() is on its
// way out) or with no form. While a handler is still running (a box it
// opened runs its own loop) the event waits in the queue and follows in
// order once the handler is done. Returns whether the form used it (a
// key); one that has to wait counts as used: nothing else may act on it
// meanwhile (the menu's access keys, Alt+F4).
// A tick due while a handler runs is dropped: the next one comes soon
// enough, and a backlog would run the game in a burst.
void Win32Host::tick() {
  State& s = s_;
  if (s.events.stopped() || s.events.busy() || !s.events.sink()) return;
  s.events.run([&s] { s.events.sink()->onTimer(); });
}

// Every event the form gets comes through here.
LRESULT Win32Host::handle(UINT msg, WPARAM wp, LPARAM lp) {
  State& s = s_;
  switch (msg) {
    case TickMessage:
      // Taken off the timer whether it runs or not, so the next one comes.
      if (s.timer && s.timer->takeTick()) tick();
      return 0;

    case WM_COMMAND: {
      // Menu clicks (source 0) and accelerators (source 1) alike.
      if (HIWORD(wp) > 1 || lp != 0) break;
      const MenuItem* m = itemById(static_cast<int>(LOWORD(wp)) - CommandBase);
      if (m && m->command && m->enabled) s.events.deliver({EventQueue::Event::Menu, m->id});
      return 0;
    }

    // wParam is the virtual-key code already. With Alt held the keys come as
    // the system variants; they reach the form as well (Alt+Left is Left).
    // A key the form did not use goes on to DefWindowProc, for Alt+F4 and
    // the menu's access keys.
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      if (s.events.deliver({EventQueue::Event::KeyDown, static_cast<int>(wp)})) return 0;
      break;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      if (s.events.deliver({EventQueue::Event::KeyUp, static_cast<int>(wp)})) return 0;
      break;

    case WM_CLOSE:
      // The close box, the system menu and Alt+F4. The form decides; it ends
      // the loop with quit(), and run() destroys the window afterwards.
      s.events.deliver({EventQueue::Event::Close, 0});
      return 0;

    case WM_QUERYENDSESSION:
      // Windows asks whether the session may end: the game never holds a
      // logout or a shutdown up.
      return TRUE;

    case WM_ENDSESSION:
      // wParam FALSE: another program refused, the session goes on and so
      // does the game. When it ends, the program exits with 0, as after its
      // quit command: the user ended the session, nothing failed, and Windows
      // has no convention like Unix's 128 + signal for a program it closes.
      if (wp) endSession();
      return 0;

    case WM_GETMINMAXINFO: {
      // The window is smaller than Windows' least tracking size (its client
      // area has no height), and SetWindowPos would be held to it.
      auto* mmi = reinterpret_cast<MINMAXINFO*>(lp);
      mmi->ptMinTrackSize = {1, 1};
      return 0;
    }

    case WM_DPICHANGED:
      // The scaling changed (or the window reached a monitor of another):
      // the same layout again at the new dpi.
      if (!IsZoomed(s.hwnd)) placeWindow(s.placedAt.x, s.placedAt.y, s.clientHeight);
      return 0;
  }
  return DefWindowProcA(s.hwnd, msg, wp, lp);
}

}  // namespace plat
