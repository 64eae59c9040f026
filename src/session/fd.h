// The owner of a file descriptor, for files that hold no libssh handle.
#pragma once

#include <unistd.h>

#include <utility>

namespace session {

// Owns a file descriptor (-1: none); a move hands it over.
struct Fd {
  explicit Fd(int fd) : fd(fd) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd >= 0) ::close(fd);
      fd = std::exchange(other.fd, -1);
    }
    return *this;
  }
  int fd;
};

}  // namespace session
