// The tool window: its menu bar as the form's table makes it, the keys and
// shortcuts through the real message loop, the close request, placement.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/form.h"
#include "platform/win32/win32_host.h"
#include "tests/shortcut_cases.h"

namespace {

// Writes down every event in order; `react` lets a test answer one (press
// Shift, end the loop) from inside the loop. The keys in `used` are the ones
// it says it used.
struct Recorder : plat::EventSink {
  std::vector<std::string> log;
  std::set<int> used;
  std::function<void(const std::string&)> react;
  void note(const std::string& e) {
    log.push_back(e);
    if (react) react(e);
  }
  void onTimer() override { note("tick"); }
  bool onKeyDown(int key) override {
    note("down " + std::to_string(key));
    return used.count(key) > 0;
  }
  bool onKeyUp(int key) override {
    note("up " + std::to_string(key));
    return used.count(key) > 0;
  }
  void onMenu(int id) override { note("menu " + std::to_string(id)); }
  void onCloseRequest() override { note("close"); }
};

std::string menuText(HMENU menu, int position) {
  char buf[128] = "";
  GetMenuStringA(menu, static_cast<UINT>(position), buf, sizeof buf, MF_BYPOSITION);
  return buf;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { host.createWindow(Form1Layout, MainMenu1, MainMenu1Count, sink); }
  HWND hwnd() { return host.window(); }
  void post(UINT msg, WPARAM key) { PostMessageA(hwnd(), msg, key, 1); }
  static void setKey(int vk, bool down) {
    BYTE keys[256];
    GetKeyboardState(keys);
    keys[vk] = down ? 0x80 : 0;
    SetKeyboardState(keys);
  }

  plat::Win32Host host;
  Recorder sink;
  const DWORD uiThread = GetCurrentThreadId();
};

TEST_F(WindowTest, MenuBarCarriesTheTableWithShortcutsAndTheGreyedStatus) {
  HMENU bar = GetMenu(hwnd());
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(GetMenuItemCount(bar), 2);
  EXPECT_EQ(menuText(bar, 0), "&file");
  EXPECT_EQ(menuText(bar, 1), "ba");
  EXPECT_TRUE(GetMenuState(bar, 1, MF_BYPOSITION) & MF_GRAYED);
  EXPECT_FALSE(GetMenuState(bar, 0, MF_BYPOSITION) & MF_GRAYED);
  EXPECT_EQ(GetSubMenu(bar, 1), nullptr);

  HMENU file = GetSubMenu(bar, 0);
  ASSERT_NE(file, nullptr);
  const std::vector<std::string> want = {"&run\tF5", "r&efresh\tF4", "set bg&color\tF8", "", "&quit  ESC"};
  ASSERT_EQ(GetMenuItemCount(file), static_cast<int>(want.size()));
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(menuText(file, static_cast<int>(i)), want[i]) << "item " << i;
    if (i != 3) {
      EXPECT_FALSE(GetMenuState(file, static_cast<UINT>(i), MF_BYPOSITION) & MF_GRAYED) << "item " << i;
    }
  }
  EXPECT_TRUE(GetMenuState(file, 3, MF_BYPOSITION) & MF_SEPARATOR);
}

// A click on an item is a WM_COMMAND with the item's id: each command
// reaches the form under its table id; the greyed status item does nothing.
TEST_F(WindowTest, ClickingAnItemSendsItsCommand) {
  HMENU bar = GetMenu(hwnd());
  HMENU file = GetSubMenu(bar, 0);
  for (int pos : {0, 1, 2, 4}) SendMessageA(hwnd(), WM_COMMAND, MAKEWPARAM(GetMenuItemID(file, pos), 0), 0);
  SendMessageA(hwnd(), WM_COMMAND, MAKEWPARAM(GetMenuItemID(bar, 1), 0), 0);
  const std::vector<std::string> want = {
      "menu " + std::to_string(run1), "menu " + std::to_string(refresh1),
      "menu " + std::to_string(setbgcolor1), "menu " + std::to_string(quit1)};
  EXPECT_EQ(sink.log, want);
}

TEST_F(WindowTest, StatusCaptionChangesInPlaceAndStaysGreyed) {
  host.setMenuCaption(ba1, "99");
  host.setMenuCaption(run1, "&go");
  HMENU bar = GetMenu(hwnd());
  EXPECT_EQ(menuText(bar, 1), "99");
  EXPECT_TRUE(GetMenuState(bar, 1, MF_BYPOSITION) & MF_GRAYED);
  EXPECT_EQ(menuText(GetSubMenu(bar, 0), 0), "&go\tF5");  // the shortcut stays shown
  host.setMenuCaption(ba1, "ende");
  EXPECT_EQ(menuText(bar, 1), "ende");
}

// Keys posted to the window go through run()'s loop as typed keys would:
// F5/F4/F8 become their commands only without modifiers, everything else
// (Escape, arrows, letters, Alt combinations) reaches the key handlers,
// and the close box asks the form, which ends the loop.
TEST_F(WindowTest, KeysAndShortcutsThroughTheMessageLoop) {
  bool shownDuringRun = false;
  sink.react = [&](const std::string& e) {
    shownDuringRun = shownDuringRun || IsWindowVisible(hwnd());
    if (e == "down 16") setKey(VK_SHIFT, true);  // as if Shift were held from here
    if (e == "up 16") setKey(VK_SHIFT, false);
    if (e == "close") host.quit();
  };
  setKey(VK_SHIFT, false);
  setKey(VK_CONTROL, false);
  setKey(VK_MENU, false);
  const HWND w = hwnd();
  post(WM_KEYDOWN, VK_F5);
  post(WM_KEYDOWN, VK_F4);
  post(WM_KEYDOWN, VK_F8);
  post(WM_KEYDOWN, VK_F6);
  post(WM_KEYDOWN, VK_ESCAPE);
  post(WM_KEYUP, VK_ESCAPE);
  post(WM_KEYDOWN, VK_LEFT);
  post(WM_KEYDOWN, VK_LEFT);  // auto-repeat
  post(WM_KEYUP, VK_LEFT);
  post(WM_KEYDOWN, VK_SHIFT);
  post(WM_KEYDOWN, VK_F5);
  post(WM_KEYUP, VK_SHIFT);
  post(WM_SYSKEYDOWN, VK_RIGHT);
  post(WM_SYSKEYUP, VK_RIGHT);
  post(WM_KEYDOWN, 'A');
  post(WM_CLOSE, 0);
  post(WM_KEYDOWN, VK_F5);  // after the quit: never delivered

  host.run();

  const std::vector<std::string> want = {
      "menu " + std::to_string(run1), "menu " + std::to_string(refresh1), "menu " + std::to_string(setbgcolor1),
      "down 117", "down 27", "up 27", "down 37", "down 37", "up 37",
      "down 16", "down 116", "up 16",  // Shift+F5 is no shortcut
      "down 39", "up 39", "down 65", "close",
  };
  EXPECT_EQ(sink.log, want);
  EXPECT_TRUE(shownDuringRun);
  EXPECT_FALSE(IsWindow(w)) << "run() destroys the window before it returns";
  EXPECT_EQ(host.window(), nullptr);
}

// Alt+F4 is Windows' close key: DefWindowProc turns it into a close request,
// unless the form says it used the key.
TEST_F(WindowTest, OnlyAKeyTheFormDidNotUseGoesOnToWindows) {
  constexpr LPARAM AltHeld = 1 | (1 << 29);  // the key's context code: Alt is down
  auto press = [&] {
    SendMessageA(hwnd(), WM_SYSKEYDOWN, VK_F4, AltHeld);
    MSG msg;
    while (PeekMessageA(&msg, hwnd(), 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  };
  press();
  EXPECT_EQ(sink.log, (std::vector<std::string>{"down 115", "close"}));
  sink.log.clear();
  sink.used = {VK_F4};
  press();
  EXPECT_EQ(sink.log, std::vector<std::string>{"down 115"});
}

// The accelerators hold to the menu table's shortcut rule: each case of the
// rule's table, pressed in the message loop with its modifiers held.
TEST(Win32Shortcuts, AcceleratorsActOnlyWithExactlyTheirModifiers) {
  auto setKeys = [](int modifiers) {
    BYTE keys[256];
    GetKeyboardState(keys);
    keys[VK_SHIFT] = (modifiers & plat::shortcut::Shift) ? 0x80 : 0;
    keys[VK_CONTROL] = (modifiers & plat::shortcut::Ctrl) ? 0x80 : 0;
    keys[VK_MENU] = (modifiers & plat::shortcut::Alt) ? 0x80 : 0;
    SetKeyboardState(keys);
  };
  for (const ShortcutCase& c : ShortcutCases) {
    SCOPED_TRACE(std::to_string(c.shortcut) + " pressed as " + std::to_string(c.key | c.modifiers));
    const plat::MenuItem items[] = {
        {0, 0, "&file", 0, true, false},
        {1, 1, "&go", c.shortcut, true, true},
    };
    plat::Win32Host host;
    Recorder sink;
    sink.react = [&](const std::string& e) {
      if (e == "close") host.quit();
    };
    host.createWindow(Form1Layout, items, 2, sink);
    setKeys(c.modifiers);
    const bool alt = c.modifiers & plat::shortcut::Alt;
    PostMessageA(host.window(), alt ? WM_SYSKEYDOWN : WM_KEYDOWN, static_cast<WPARAM>(c.key),
                 alt ? (1 | (1 << 29)) : 1);
    PostMessageA(host.window(), WM_CLOSE, 0, 0);
    host.run();
    setKeys(0);
    const bool ran = !sink.log.empty() && sink.log.front() == "menu 1";
    EXPECT_EQ(ran, c.acts);
  }
}

TEST_F(WindowTest, CloseRequestLeavesTheWindowToTheForm) {
  SendMessageA(hwnd(), WM_CLOSE, 0, 0);
  EXPECT_EQ(sink.log, std::vector<std::string>{"close"});
  EXPECT_TRUE(IsWindow(hwnd()));
}

TEST_F(WindowTest, PlacedAtItsCornerWithNoClientArea) {
  host.setCaption("36");
  host.placeWindow(0, 8, 0);
  host.setVisible(true);
  char title[32] = "";
  GetWindowTextA(hwnd(), title, sizeof title);
  EXPECT_STREQ(title, "36");
  EXPECT_EQ(GetWindowLongA(hwnd(), GWL_EXSTYLE) & WS_EX_TOOLWINDOW, WS_EX_TOOLWINDOW);

  auto expectPlaced = [&](const char* when) {
    RECT outer{}, client{};
    GetWindowRect(hwnd(), &outer);
    GetClientRect(hwnd(), &client);
    EXPECT_EQ(outer.left, 0) << when;
    EXPECT_EQ(outer.top, 8) << when;
    EXPECT_EQ(client.bottom - client.top, 0) << when;
    EXPECT_GT(client.right - client.left, 0) << when;
    EXPECT_GT(outer.bottom - outer.top, GetSystemMetrics(SM_CYMENU)) << when << ": title and menu bar show";
  };
  expectPlaced("placed");
  EXPECT_TRUE(IsWindowVisible(hwnd()));

  host.setWindowState(plat::WindowState::Maximized);
  EXPECT_TRUE(IsZoomed(hwnd()));
  host.setWindowState(plat::WindowState::Normal);
  EXPECT_FALSE(IsZoomed(hwnd()));
  expectPlaced("after maximise and restore");

  host.setVisible(false);
  // Hidden for the capture, unless captures leave it out (Windows 10 2004
  // and later): then it stays shown.
  EXPECT_EQ(IsWindowVisible(hwnd()) != FALSE, host.excludedFromCapture());
  host.setVisible(true);
  EXPECT_TRUE(IsWindowVisible(hwnd()));
  expectPlaced("shown again");

  host.placeWindow(10, 20, 30);
  RECT client{};
  GetClientRect(hwnd(), &client);
  EXPECT_EQ(client.bottom, 30);
}

// An exception that gets past the form's own guard must not unwind through
// USER32: the loop ends and run() throws it, the window already gone.
TEST_F(WindowTest, AnExceptionFromAHandlerLeavesRunAfterTheWindowIsGone) {
  sink.react = [](const std::string& e) {
    if (e == "down 65") throw std::runtime_error("escaped");
  };
  post(WM_KEYDOWN, 'A');
  post(WM_KEYDOWN, 'B');
  const HWND w = hwnd();
  EXPECT_THROW(host.run(), std::runtime_error);
  EXPECT_EQ(sink.log, std::vector<std::string>{"down 65"});
  EXPECT_FALSE(IsWindow(w));
}

// What a dialog on the UI thread shows, read by another thread, which then
// presses its OK button.
struct DialogSeen {
  std::string caption, text;
  bool icon = false;
  bool ownedByGame = false;
  bool found = false;
};

BOOL CALLBACK readChild(HWND child, LPARAM lp) {
  auto& seen = *reinterpret_cast<DialogSeen*>(lp);
  char cls[32] = "", text[128] = "";
  GetClassNameA(child, cls, sizeof cls);
  if (_stricmp(cls, "Static") != 0 || !IsWindowVisible(child)) return TRUE;
  if ((GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
    seen.icon = seen.icon || SendMessageA(child, STM_GETICON, 0, 0) != 0;  // an icon control may stand empty
  } else {
    GetWindowTextA(child, text, sizeof text);
    if (text[0]) seen.text = text;
  }
  return TRUE;
}

BOOL CALLBACK findDialog(HWND w, LPARAM lp) {
  char cls[16] = "";
  GetClassNameA(w, cls, sizeof cls);
  if (std::string(cls) != "#32770" || !IsWindowVisible(w)) return TRUE;
  *reinterpret_cast<HWND*>(lp) = w;
  return FALSE;
}

DialogSeen answerDialog(DWORD uiThread, HWND game) {
  HWND dlg = nullptr;
  for (int i = 0; i < 1000 && !dlg; ++i) {
    EnumThreadWindows(uiThread, findDialog, reinterpret_cast<LPARAM>(&dlg));
    if (!dlg) Sleep(10);
  }
  DialogSeen seen;
  if (!dlg) return seen;
  seen.found = true;
  char caption[128] = "";
  GetWindowTextA(dlg, caption, sizeof caption);
  seen.caption = caption;
  seen.ownedByGame = GetWindow(dlg, GW_OWNER) == game;
  EnumChildWindows(dlg, readChild, reinterpret_cast<LPARAM>(&seen));
  PostMessageA(dlg, WM_COMMAND, IDOK, 0);
  return seen;
}

TEST_F(WindowTest, DialogsShowTheirTextOverTheWindowAndReturnOnOK) {
  struct Case {
    bool error;
    const char* text;
    const char* caption;
    bool icon;
  };
  const Case cases[] = {
      {false, "kuria", "ende", false},
      {true, "Out of memory.", "deskball", true},
  };
  host.setVisible(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DialogSeen seen;
    std::thread reader([&] { seen = answerDialog(uiThread, hwnd()); });
    if (c.error)
      host.errorBox(c.text, c.caption);
    else
      host.messageBox(c.text, c.caption);
    reader.join();
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(seen.caption, c.caption);
    EXPECT_EQ(seen.text, c.text);
    EXPECT_EQ(seen.icon, c.icon);
    EXPECT_TRUE(seen.ownedByGame);
  }
}

// A box opened by a handler runs a loop of its own. The keys and the close
// request it dispatches to the window meanwhile wait and follow in order,
// its ticks are dropped: the handler ends before the next event starts, as
// host.h promises.
TEST_F(WindowTest, ABoxFromAMenuHandlerLetsNoEventInBeforeTheHandlerEnds) {
  const std::string command = "menu " + std::to_string(run1);
  bool ended = false;
  sink.react = [&](const std::string& e) {
    if (e == command) {
      // What the user could do meanwhile, already queued.
      post(WM_KEYDOWN, 'A');
      post(WM_CLOSE, 0);
      std::thread answer([&] {
        Sleep(250);  // a few dozen ticks' time
        answerDialog(uiThread, hwnd());
      });
      host.errorBox("from the handler.", "deskball");
      answer.join();
      ended = true;
      sink.note("end");
    } else if (e == "tick" && (ended || sink.log.size() > 400)) {
      host.quit();
    }
  };
  host.setTimer(5, true);
  PostMessageA(hwnd(), WM_COMMAND, MAKEWPARAM(plat::Win32Host::CommandBase + run1, 0), 0);
  host.run();
  ASSERT_GE(sink.log.size(), 5u) << "the ticks go on after the box";
  EXPECT_EQ(sink.log[0], command);
  EXPECT_EQ(sink.log[1], "end") << "an event ran inside the handler";
  EXPECT_EQ(sink.log[2], "down 65") << "the key waits, then comes first";
  EXPECT_EQ(sink.log[3], "close");
  for (size_t i = 4; i < sink.log.size(); ++i) EXPECT_EQ(sink.log[i], "tick") << "ticks are dropped, not held back";
}

// destroyWindow is the form's goodbye: the window goes, and nothing more
// reaches the sink, not even from a box's loop afterwards (the error display
// of a form whose constructor failed).
TEST_F(WindowTest, AfterDestroyWindowNothingReachesTheSink) {
  host.setTimer(5, true);
  const HWND w = hwnd();
  host.destroyWindow();
  EXPECT_EQ(host.window(), nullptr);
  EXPECT_FALSE(IsWindow(w));
  DialogSeen seen;
  std::thread reader([&] {
    Sleep(200);
    seen = answerDialog(uiThread, nullptr);
  });
  host.errorBox("std::bad_alloc.", "deskball");
  reader.join();
  EXPECT_TRUE(seen.found);
  EXPECT_TRUE(seen.ownedByGame) << "owned by no window (the game's is gone)";
  EXPECT_TRUE(sink.log.empty()) << sink.log.front();
}

// Another program's window on a thread of its own: a small topmost popup
// in the screen's bottom-right corner, away from the game's window, that
// counts its paints (of its frame too) once it has first been drawn.
struct OtherWindow {
  static std::atomic<int> paints, framePaints;
  static LRESULT CALLBACK proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_PAINT) ++paints;
    if (msg == WM_NCPAINT) ++framePaints;
    return DefWindowProcA(w, msg, wp, lp);
  }
  static HWND create() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = "deskball_test_other";
    RegisterClassA(&wc);
    const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
    HWND hwnd = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, wc.lpszClassName, "other",
                                WS_POPUP | WS_BORDER | WS_VISIBLE, w - 120, h - 30, 120, 30, nullptr, nullptr,
                                wc.hInstance, nullptr);
    pump(200);
    paints = framePaints = 0;
    return hwnd;
  }
  static void pump(DWORD ms) {
    const ULONGLONG until = GetTickCount64() + ms;
    MSG m;
    do {
      while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
      Sleep(10);
    } while (GetTickCount64() < until);
  }
};
std::atomic<int> OtherWindow::paints{0}, OtherWindow::framePaints{0};

// What the game's thread leaves behind at the moment its window procedure
// returns from WM_ENDSESSION: after that Windows may end the process, so
// nothing the loop does later counts. A hook on that thread looks then.
struct AtEndSessionReturn {
  static HWND game, other;
  static bool seen, gameShown, otherAsked;
  static LRESULT CALLBACK hook(int code, WPARAM wp, LPARAM lp) {
    const auto* m = reinterpret_cast<const CWPRETSTRUCT*>(lp);
    if (code == HC_ACTION && m->hwnd == game && m->message == WM_ENDSESSION && !seen) {
      seen = true;
      gameShown = IsWindowVisible(game) != FALSE;
      // The other window's thread is blocked in SendMessage and has painted
      // nothing yet: what it was asked shows as its pending update.
      otherAsked = GetUpdateRect(other, nullptr, FALSE) || OtherWindow::paints > 0;
    }
    return CallNextHookEx(nullptr, code, wp, lp);
  }
};
HWND AtEndSessionReturn::game = nullptr, AtEndSessionReturn::other = nullptr;
bool AtEndSessionReturn::seen = false, AtEndSessionReturn::gameShown = true, AtEndSessionReturn::otherAsked = false;

// Windows sends the session's end from outside and may end the process as
// soon as WM_ENDSESSION returns. By then the window must be off the screen
// and every other window asked to repaint, and the loop ends: whether the
// form was idle (it is told as by the close box) or a box it opened was up
// (the box gives way, and what its handler draws after it no longer reaches
// the screen). A thread of the test plays Windows and the other program.
TEST(Win32SessionEnd, DoneBeforeWindowsMayEndTheProcess) {
  struct Case {
    const char* name;
    bool boxOpen;
  };
  const Case cases[] = {{"idle", false}, {"a box open", true}};
  constexpr COLORREF Red = RGB(0xFF, 0, 0);
  constexpr int DrawX = 600, DrawY = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plat::Win32Host host;
    Recorder sink;
    const DWORD uiThread = GetCurrentThreadId();
    std::atomic<bool> inPlace{false};
    COLORREF drawnAfterBox = CLR_INVALID;
    sink.react = [&](const std::string& e) {
      if (e == "close") host.quit();
      if (e == "tick" && !c.boxOpen) inPlace = true;
      if (e == "menu " + std::to_string(run1)) {
        inPlace = true;
        host.errorBox("held up.", "deskball");
        // The handler goes on after its box, as run1Click does: it draws.
        gfx::Image red(host.screen().format(), 8, 8);
        std::fill(red.bits(), red.bits() + 64, 0x00FF0000u);  // the screen's 0x00RRGGBB
        host.screen().copyFrom(DrawX, DrawY, 8, 8, red, 0, 0);
        host.screen().flush();
        HDC dc = GetDC(nullptr);
        drawnAfterBox = GetPixel(dc, DrawX + 4, DrawY + 4);
        ReleaseDC(nullptr, dc);
        sink.note("after box");
      }
    };
    host.createWindow(Form1Layout, MainMenu1, MainMenu1Count, sink);
    host.placeWindow(0, 8, 0);
    host.setTimer(5, true);
    const HWND game = host.window();
    AtEndSessionReturn::game = game;
    AtEndSessionReturn::seen = false;
    HHOOK hook = SetWindowsHookExA(WH_CALLWNDPROCRET, AtEndSessionReturn::hook, nullptr, uiThread);
    ASSERT_NE(hook, nullptr);

    LRESULT query = FALSE;
    std::atomic<bool> otherReady{false};
    bool repainted = false, endedOnItsOwn = false;
    std::thread windows([&] {
      const HWND other = OtherWindow::create();
      AtEndSessionReturn::other = other;
      otherReady = true;
      while (!inPlace) Sleep(5);
      HWND box = nullptr;
      for (int i = 0; i < 500 && c.boxOpen && !box; ++i) {
        EnumThreadWindows(uiThread, findDialog, reinterpret_cast<LPARAM>(&box));
        if (!box) Sleep(10);
      }
      query = SendMessageA(game, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
      SendMessageA(game, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
      for (int i = 0; i < 100 && !repainted; ++i) {
        OtherWindow::pump(20);
        repainted = OtherWindow::paints > 0 && OtherWindow::framePaints > 0;
      }
      for (int i = 0; i < 300 && IsWindow(game); ++i) Sleep(10);
      endedOnItsOwn = !IsWindow(game);
      // Without the session's end handled the game plays on: close it the
      // ordinary way, so the test fails instead of hanging.
      for (int i = 0; i < 500 && IsWindow(game); ++i) {
        HWND box = nullptr;
        EnumThreadWindows(uiThread, findDialog, reinterpret_cast<LPARAM>(&box));
        if (box) PostMessageA(box, WM_COMMAND, IDOK, 0);
        PostMessageA(game, WM_CLOSE, 0, 0);
        Sleep(10);
      }
      DestroyWindow(other);
    });
    while (!otherReady) Sleep(5);
    if (c.boxOpen) PostMessageA(game, WM_COMMAND, MAKEWPARAM(plat::Win32Host::CommandBase + run1, 0), 0);
    host.run();
    windows.join();
    UnhookWindowsHookEx(hook);

    EXPECT_EQ(query, TRUE) << "the game never holds the session up";
    ASSERT_TRUE(AtEndSessionReturn::seen);
    EXPECT_FALSE(AtEndSessionReturn::gameShown) << "the window left the screen inside the handler";
    EXPECT_TRUE(AtEndSessionReturn::otherAsked) << "another program's window was asked to repaint inside the handler";
    EXPECT_TRUE(repainted) << "and it repainted, its frame too";
    EXPECT_TRUE(endedOnItsOwn) << "the loop ended";
    ASSERT_FALSE(sink.log.empty());
    if (c.boxOpen) {
      EXPECT_EQ(sink.log.back(), "after box") << "nothing reached the form after its handler";
      EXPECT_NE(drawnAfterBox, Red) << "a handler's drawing after the session's end reached the screen";
    } else {
      EXPECT_EQ(sink.log.back(), "close") << "the form was told as by the close box, and no tick came after";
    }
  }
}

// The title holds a five-digit block count and the menu bar the longest
// status, "FFFFFFFF" (the colour picked outside the screen), on one row, at
// the desktop's scaling. scripts/test-windows runs this at 96, 120, 144, 168
// and 192 dpi; DESKBALL_EXPECT_DPI says which, so a run at the wrong dpi
// cannot pass.
TEST_F(WindowTest, TitleAndLongestStatusShowWholeAtTheDesktopsScaling) {
  host.setCaption("88888");
  host.setMenuCaption(ba1, "FFFFFFFF");
  host.placeWindow(0, 8, 0);
  host.setVisible(true);
  const UINT dpi = host.dpi();
  if (const char* want = std::getenv("DESKBALL_EXPECT_DPI")) {
    ASSERT_EQ(dpi, static_cast<UINT>(std::atoi(want)));
  }
  std::printf("dpi %u\n", dpi);

  RECT outer{}, client{};
  GetWindowRect(hwnd(), &outer);
  GetClientRect(hwnd(), &client);
  EXPECT_EQ(client.bottom, 0) << "no client area";
  EXPECT_GE(client.right, MulDiv(Form1Layout.clientWidth, static_cast<int>(dpi), 96)) << "scaled with the dpi";
  if (dpi == 96) {
    EXPECT_EQ(client.right, Form1Layout.clientWidth) << "the layout's own width at 100 %";
  }

  HMENU bar = GetMenu(hwnd());
  RECT file{}, status{};
  ASSERT_TRUE(GetMenuItemRect(hwnd(), bar, 0, &file));
  ASSERT_TRUE(GetMenuItemRect(hwnd(), bar, 1, &status));
  EXPECT_EQ(status.top, file.top) << "the menu bar is one row";
  EXPECT_LE(status.right, outer.right) << "the status item is whole";
  MENUBARINFO mbi{};
  mbi.cbSize = sizeof mbi;
  ASSERT_TRUE(GetMenuBarInfo(hwnd(), OBJID_MENU, 0, &mbi));
  EXPECT_LE(mbi.rcBar.bottom - mbi.rcBar.top, file.bottom - file.top + 1) << "the bar is one item high";

  // The title in the tool window's caption font, beside the close button.
  NONCLIENTMETRICSA ncm{};
  ncm.cbSize = sizeof ncm;
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0));
  using ForDpi = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
  auto forDpi = reinterpret_cast<ForDpi>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("user32.dll"), "SystemParametersInfoForDpi")));
  NONCLIENTMETRICSW ncmw{};
  ncmw.cbSize = sizeof ncmw;
  HFONT font = nullptr;
  if (forDpi && forDpi(SPI_GETNONCLIENTMETRICS, sizeof ncmw, &ncmw, 0, dpi))
    font = CreateFontIndirectW(&ncmw.lfSmCaptionFont);
  else
    font = CreateFontIndirectA(&ncm.lfSmCaptionFont);
  HDC dc = GetWindowDC(hwnd());
  HGDIOBJ old = SelectObject(dc, font);
  SIZE text{};
  GetTextExtentPoint32A(dc, "88888", 5, &text);
  SelectObject(dc, old);
  ReleaseDC(hwnd(), dc);
  DeleteObject(font);
  TITLEBARINFO tbi{};
  tbi.cbSize = sizeof tbi;
  ASSERT_TRUE(GetTitleBarInfo(hwnd(), &tbi));
  const int button = tbi.rcTitleBar.bottom - tbi.rcTitleBar.top;  // the close box is about square
  const int room = (tbi.rcTitleBar.right - tbi.rcTitleBar.left) - button;
  std::printf("title text %ld px, caption %ld px, button %d px, client %ld px\n", text.cx,
              tbi.rcTitleBar.right - tbi.rcTitleBar.left, button, client.right);
  EXPECT_LE(text.cx, room) << "the title's five digits fit beside the close box";
}

// Before Windows 10 2004 the exclusion value blacks the window out of
// captures instead of leaving it out: there the window must still hide for a
// snapshot, or the next game would see a black block where it stood.
TEST(Win32CaptureExclusion, OnlyFromWindows10Version2004) {
  struct Case {
    DWORD major, build;
    bool works;
  };
  const Case cases[] = {
      {6, 1, false},       {6, 7601, false},  {10, 10240, false}, {10, 18362, false},
      {10, 19040, false},  {10, 19041, true}, {10, 22631, true},  {11, 0, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(plat::Win32CaptureExclusionWorks(c.major, c.build), c.works) << c.major << "." << c.build;
}

TEST(Win32ShortcutText, NamesKeysAsTheMenuShowsThem) {
  using namespace plat::shortcut;
  struct Case {
    int shortcut;
    const char* text;
  };
  const Case cases[] = {
      {116, "F5"},  {115, "F4"},  {119, "F8"},         {112, "F1"},
      {135, "F24"}, {'A', "A"},   {'7', "7"},          {116 | Shift, "Shift+F5"},
      {'Q' | Ctrl, "Ctrl+Q"},     {115 | Alt, "Alt+F4"}, {116 | Shift | Ctrl | Alt, "Shift+Ctrl+Alt+F5"},
      {VK_ESCAPE, ""},            {0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::Win32ShortcutText(c.shortcut), c.text) << c.shortcut;
}

}  // namespace
