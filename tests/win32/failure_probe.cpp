// The three ways deskball can fail where a user sees it, watched from another
// process: the program (deskball_faulty.exe, the real main and form on the
// real backend) is started with DESKBALL_FAULT set, and the probe reads the
// error box it shows, answers it and checks what follows.
//
//   deskball_failure_probe host|snapshot|rerun FAULTY.exe
//
//   host      no host: an error box with a stop icon and the reason, owned by
//             no window (there is none), then exit code 1
//   snapshot  the form's constructor fails: the box stays open a while (a
//             tick delivered to the dead form from its loop would crash the
//             program), then exit code 1, no crash, no window ever shown
//   rerun     F5 fails: the box, then the game's window is back; Escape then
//             ends the program with exit code 0
//
// Exit code 0 when every check passed.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>

namespace {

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

// Polls `done` until it holds or the deadline passes, keeping the probe's
// own window painted meanwhile.
bool waitFor(DWORD ms, const std::function<bool()>& done) {
  const ULONGLONG until = GetTickCount64() + ms;
  for (;;) {
    if (done()) return true;
    if (GetTickCount64() >= until) return false;
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    Sleep(20);
  }
}

struct Find {
  DWORD pid;
  bool dialog;  // a message box; else the game's window (the one with a menu)
  HWND found;
};

BOOL CALLBACK findWindow(HWND w, LPARAM lp) {
  auto& f = *reinterpret_cast<Find*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid != f.pid || !IsWindowVisible(w)) return TRUE;
  char cls[16] = "";
  GetClassNameA(w, cls, sizeof cls);
  const bool isDialog = std::string(cls) == "#32770";
  if (f.dialog ? isDialog : (!isDialog && GetMenu(w))) {
    f.found = w;
    return FALSE;
  }
  return TRUE;
}

HWND visibleWindow(DWORD pid, bool dialog) {
  Find f{pid, dialog, nullptr};
  EnumWindows(findWindow, reinterpret_cast<LPARAM>(&f));
  return f.found;
}

// Where the game keeps its window, shown or not.
BOOL CALLBACK findGame(HWND w, LPARAM lp) {
  auto& f = *reinterpret_cast<Find*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid == f.pid && GetMenu(w)) {
    f.found = w;
    return FALSE;
  }
  return TRUE;
}

struct Box {
  std::string caption, text;
  bool icon = false;
  HWND owner = nullptr;
};

BOOL CALLBACK readChild(HWND child, LPARAM lp) {
  auto& box = *reinterpret_cast<Box*>(lp);
  char cls[32] = "", text[256] = "";
  GetClassNameA(child, cls, sizeof cls);
  if (_stricmp(cls, "Static") != 0 || !IsWindowVisible(child)) return TRUE;
  if ((GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
    DWORD_PTR icon = 0;
    SendMessageTimeoutA(child, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 2000, &icon);
    box.icon = box.icon || icon != 0;
  } else {
    GetWindowTextA(child, text, sizeof text);
    if (text[0]) box.text = text;
  }
  return TRUE;
}

Box read(HWND dlg) {
  Box box;
  char caption[128] = "";
  GetWindowTextA(dlg, caption, sizeof caption);
  box.caption = caption;
  box.owner = GetWindow(dlg, GW_OWNER);
  EnumChildWindows(dlg, readChild, reinterpret_cast<LPARAM>(&box));
  return box;
}

void checkBox(const Box& box, const std::string& text) {
  check(box.caption == "deskball", "the box's title is the program's (is \"" + box.caption + "\")");
  check(box.text == text, "the box says \"" + text + "\" (says \"" + box.text + "\")");
  check(box.icon, "the box shows the stop icon");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: deskball_failure_probe host|snapshot|rerun FAULTY.exe\n");
    return 2;
  }
  const std::string fault = argv[1];
  // Something on the desktop to break, so the game that does start is not
  // over (and shows no box of its own) at its first tick.
  HWND blocks = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, "STATIC", "", WS_POPUP | WS_BORDER | WS_VISIBLE,
                                300, 200, 200, 120, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  UpdateWindow(blocks);
  SetEnvironmentVariableA("DESKBALL_FAULT", fault.c_str());
  std::string cmd = std::string("\"") + argv[2] + "\"";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    check(false, "start " + cmd);
    return finish();
  }
  auto exited = [&] { return WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0; };
  auto exitCode = [&] {
    DWORD code = 12345;
    GetExitCodeProcess(pi.hProcess, &code);
    return code;
  };
  const DWORD pid = pi.dwProcessId;
  HWND dlg = nullptr;

  if (fault == "rerun") {
    HWND game = nullptr;
    check(waitFor(60000, [&] { return (game = visibleWindow(pid, false)) != nullptr || exited(); }) && game,
          "the game shows its window");
    if (game) {
      PostMessageA(game, WM_KEYDOWN, VK_F5, 1);
      PostMessageA(game, WM_KEYUP, VK_F5, 0xC0000001);
      check(waitFor(20000, [&] { return (dlg = visibleWindow(pid, true)) != nullptr || exited(); }) && dlg,
            "F5 with a failing snapshot shows an error box");
      if (dlg) {
        const Box box = read(dlg);
        checkBox(box, "std::bad_alloc.");
        check(box.owner == game, "owned by the game's window");
        waitFor(300, [] { return false; });
        PostMessageA(dlg, WM_COMMAND, IDOK, 0);
        check(waitFor(10000, [&] { return IsWindowVisible(game) && !visibleWindow(pid, true); }),
              "after OK the game's window is shown again");
        check(!exited(), "the game goes on");
      }
      PostMessageA(game, WM_KEYDOWN, VK_ESCAPE, 1);
      check(waitFor(20000, exited), "Escape then ends it");
      check(exited() && exitCode() == 0, "with exit code 0 (is " + std::to_string(exitCode()) + ")");
    }
  } else {
    check(waitFor(60000, [&] { return (dlg = visibleWindow(pid, true)) != nullptr || exited(); }) && dlg,
          "an error box shows");
    if (dlg) {
      const Box box = read(dlg);
      checkBox(box, fault == "host" ? "cannot get the screen's device context." : "std::bad_alloc.");
      Find game{pid, false, nullptr};
      EnumWindows(findGame, reinterpret_cast<LPARAM>(&game));
      check(!game.found || !IsWindowVisible(game.found), "the game's window never showed");
      check(box.owner == nullptr, "the box is owned by no window: the form's went before it");
      // Long enough for a dozen ticks of a timer left running.
      waitFor(600, [] { return false; });
      check(!exited(), "the program is still there, showing its box");
      PostMessageA(dlg, WM_COMMAND, IDOK, 0);
    }
    check(waitFor(20000, exited), "after OK the program ends");
    check(exited() && exitCode() == 1, "with exit code 1 (is " + std::to_string(exitCode()) + ")");
  }
  if (!exited()) TerminateProcess(pi.hProcess, 99);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  DestroyWindow(blocks);
  return finish();
}
