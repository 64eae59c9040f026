// The owner of a file descriptor, for files that hold no libssh handle.
#pragma once

#include <unistd.h>

namespace session {

// Owns a file descriptor.
struct Fd {
  explicit Fd(int fd) : fd(fd) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int release() {
    const int kept = fd;
    fd = -1;
    return kept;
  }
  int fd;
};

}  // namespace session
