#include "platform/unix_process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "platform/host.h"

namespace plat {

namespace {

constexpr int Caught[] = {SIGTERM, SIGINT, SIGHUP};

// Written by the handler, read by the loop: the pipe, and whether a signal
// has come already (the second one does not wait for the loop).
int pipeRead = -1;
int pipeWrite = -1;
volatile sig_atomic_t arrived = 0;

extern "C" void onSignal(int signo) {
  if (arrived) {
    std::signal(signo, SIG_DFL);
    std::raise(signo);
    return;
  }
  arrived = 1;
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signo);
  // Non-blocking: a full pipe already holds a signal for the loop.
  const ssize_t n = write(pipeWrite, &byte, 1);
  (void)n;
  errno = saved;
}

}  // namespace

void unixOpenStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() returns the lowest free number: this one, as the lower ones are
    // open by now.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

void unixIgnoreSigpipe() { std::signal(SIGPIPE, SIG_IGN); }

UnixSignals::UnixSignals() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
    throw Error(std::string("cannot make the pipe that signals are passed through: ") + std::strerror(errno));
  pipeRead = fds[0];
  pipeWrite = fds[1];
  arrived = 0;
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  for (int signo : Caught) sigaddset(&sa.sa_mask, signo);
  sa.sa_flags = SA_RESTART;
  for (int signo : Caught) sigaction(signo, &sa, nullptr);
}

UnixSignals::~UnixSignals() {
  for (int signo : Caught) std::signal(signo, SIG_DFL);
  close(pipeRead);
  close(pipeWrite);
  pipeRead = pipeWrite = -1;
}

int UnixSignals::fd() const { return pipeRead; }

int UnixSignals::take() {
  unsigned char byte = 0;
  return read(pipeRead, &byte, 1) == 1 ? byte : 0;
}

}  // namespace plat
