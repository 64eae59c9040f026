// ssh-shell-worker: holds one SSH session with an interactive shell for the
// program that started it, driven by JSON lines on standard input and
// answered by JSON lines on standard output.
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "session/libssh_glue.h"
#include "session/libssh_pinned.h"
#include "session/slots.h"
#include "worker/loop.h"
#include "worker/respond.h"
#include "worker/version_gate.h"

namespace {

constexpr int kVersionMismatch = 2;
constexpr int kOutputClosed = 3;

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Nothing but responses leaves the worker: standard error goes nowhere, so
// no library can write to it whatever the environment asks for.
void silence_stderr() {
#ifndef WORKER_KEEP_STDERR
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDERR_FILENO);
    if (null != STDERR_FILENO) ::close(null);
  }
#endif
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);  // a closed stdout is an error to see, not a death
  // Started without standard output, nothing could be answered; and the next
  // descriptor opened (an SSH socket) would take its number and receive the
  // answers. A missing standard input is an empty one.
  if (!is_open(STDOUT_FILENO)) return kOutputClosed;
  if (!is_open(STDIN_FILENO)) ::open("/dev/null", O_RDONLY);  // takes descriptor 0, the lowest free
  silence_stderr();
  session::silence_libssh();
  worker::AnswerWriter out(STDOUT_FILENO);
  try {
    const auto mismatch =
        worker::version_gate_message(worker::required_libssh_version(), session::libssh_runtime_version());
    if (mismatch) {
      out.error(*mismatch);
      return kVersionMismatch;
    }
    session::Slots slots;
    return worker::serve(slots, STDIN_FILENO, out);
  } catch (const worker::OutputClosed&) {
    return kOutputClosed;
  }
}
