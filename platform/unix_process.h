// What the game asks of the Unix process it runs in, one layer for the X11
// and the Wayland backends alike.
//
//   Standard descriptors  A launcher may start the game with stdin, stdout or
//                         stderr closed (`2>&-`). The next file opened would
//                         then take that number: the X connection would
//                         become fd 2, and the first message written "to
//                         stderr" (by us, GTK or a library) would go into
//                         the display's socket and wedge the protocol. So
//                         before a display is opened, any of fds 0-2 that is
//                         closed is opened on /dev/null.
//   SIGPIPE               A write to a server that has gone away would kill
//                         the process with SIGPIPE and no word; ignored, the
//                         write fails with EPIPE and the backend reports the
//                         lost connection like any other (exit code 1 and a
//                         line).
//   SIGTERM SIGINT SIGHUP Logout, Ctrl+C in the terminal, the terminal
//                         closed. The game must not end where it stands: its
//                         sprites and painted cells would stay on the other
//                         windows. The handler only writes the signal's
//                         number into a pipe; the message loop watches the
//                         pipe's other end and closes the game as its quit
//                         command does, so the desktop repaints, and the
//                         program then exits with 128 + the signal's number,
//                         as a shell reports a process ended by one. The
//                         signal does not wait its turn: an open message box
//                         gives way and the keys still queued are dropped. A
//                         second signal before that is done ends the process
//                         at once, the signal's default way.
//
// And one rule for the loop: no C++ exception unwinds through C code (a GLib
// or GTK callback, an Xlib handler). A callback catches it (UnixEscape), the
// loop ends, and the backend's run() throws it again from its own frame, as
// the Win32 window procedure does.
#pragma once

#include <exception>
#include <utility>

namespace plat {

void unixOpenStandardDescriptors();
void unixIgnoreSigpipe();

class UnixSignals {
 public:
  // Installs the handlers; throws plat::Error when the pipe cannot be made.
  UnixSignals();
  // Puts the default actions back.
  ~UnixSignals();
  UnixSignals(const UnixSignals&) = delete;
  UnixSignals& operator=(const UnixSignals&) = delete;

  // The descriptor the message loop watches for reading.
  int fd() const;
  // The number of a signal that has arrived since the last call, or 0.
  int take();
};

// An exception caught at the edge of a C callback, kept for the loop.
class UnixEscape {
 public:
  // Runs f; an exception out of it is kept (the first one) and `stop` is
  // called to end the loop.
  template <class F, class Stop>
  void guard(F&& f, Stop&& stop) noexcept {
    try {
      f();
    } catch (...) {
      if (!escaped_) escaped_ = std::current_exception();
      stop();
    }
  }
  // Throws what was kept, once the loop has ended.
  void rethrow() {
    if (escaped_) std::rethrow_exception(std::exchange(escaped_, nullptr));
  }

 private:
  std::exception_ptr escaped_;
};

}  // namespace plat
