// Owners for what libssh and the system hand out: every session file holds
// its libssh handles and file descriptors in these, so none is freed by hand
// and none leaks on an error path.
#pragma once

#include <memory>

#include <libssh/libssh.h>

#include "session/fd.h"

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
using KnownHostsEntry = std::unique_ptr<ssh_knownhosts_entry, FreeWith<ssh_knownhosts_entry_free>>;
// A C string that libssh allocated (ssh_options_get, exports).
using CString = std::unique_ptr<char, FreeWith<ssh_string_free_char>>;
}  // namespace session
