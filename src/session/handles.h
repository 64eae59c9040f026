// Owners for what libssh and the system hand out: every session file holds
// its libssh handles and file descriptors in these, so none is freed by hand
// and none leaks on an error path.
#pragma once

#include <memory>
#include <unistd.h>
#include <utility>

#include <libssh/libssh.h>

namespace session {

template <auto Free>
struct FreeWith {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};

using SessionHandle = std::unique_ptr<ssh_session_struct, FreeWith<ssh_free>>;
using ChannelHandle = std::unique_ptr<ssh_channel_struct, FreeWith<ssh_channel_free>>;
using EventHandle = std::unique_ptr<ssh_event_struct, FreeWith<ssh_event_free>>;
using Key = std::unique_ptr<ssh_key_struct, FreeWith<ssh_key_free>>;
// A C string that libssh allocated (ssh_options_get, exports).
using CString = std::unique_ptr<char, FreeWith<ssh_string_free_char>>;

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
