// What the X11 program asks of the process it runs in.
//
//   Standard descriptors  A launcher may start the game with stdin, stdout or
//                         stderr closed (`2>&-`). The next file opened would
//                         then take that number: the X connection would
//                         become fd 2, and the first message written "to
//                         stderr" would go into the X socket and wedge the
//                         protocol. So before the display is opened, any of
//                         fds 0-2 that is closed is opened on /dev/null.
//   SIGPIPE               A write to a server that has gone away would kill
//                         the process with SIGPIPE and no word; ignored, the
//                         write fails with EPIPE and Xlib reports the lost
//                         connection like any other (exit code 1 and a line).
//   SIGTERM SIGINT SIGHUP Logout, Ctrl+C in the terminal, the terminal
//                         closed. The game must not end where it stands: its
//                         sprites and painted cells would stay on the other
//                         windows. The handler only writes the signal's
//                         number into a pipe; the message loop watches the
//                         pipe's other end and closes the game as its quit
//                         command does, so the desktop repaints, and the
//                         program then exits with 128 + the signal's number,
//                         as a shell reports a process ended by one. A second
//                         signal before that is done ends the process at
//                         once, the signal's default way.
#pragma once

namespace plat {

void x11OpenStandardDescriptors();
void x11IgnoreSigpipe();

class X11Signals {
 public:
  // Installs the handlers; throws plat::Error when the pipe cannot be made.
  X11Signals();
  // Puts the default actions back.
  ~X11Signals();
  X11Signals(const X11Signals&) = delete;
  X11Signals& operator=(const X11Signals&) = delete;

  // The descriptor the message loop watches for reading.
  int fd() const;
  // The number of a signal that has arrived since the last call, or 0.
  int take();
};

}  // namespace plat
