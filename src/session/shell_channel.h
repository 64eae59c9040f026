// A shell's channel: the handle, the connection it keeps alive, and what the
// worker knows of the channel (its time-out, the server's packet size and
// close, and its output on its way).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <libssh/callbacks.h>

#include "session/channel_output.h"
#include "session/connection.h"
#include "session/handles.h"

namespace session {

struct Shell : OutputBuffer {
  // A new channel on `connection` (not yet opened) whose output the shell
  // takes in; throws if libssh has none.
  explicit Shell(std::shared_ptr<Connection> connection);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  std::shared_ptr<Connection> connection;  // declared first: outlives the channel
  ChannelHandle channel;
  int timeout_ms = -1;  // -1: reads and writes wait as long as they need
  // The largest packet the server takes on the channel, as it announced it
  // when the channel opened (nullopt if it could not be read).
  std::optional<std::uint32_t> max_packet;
  // Set when the server closes the channel. libssh keeps such a channel open
  // while unread data remains, but nothing may be written to it any more.
  bool closed_by_server = false;
  ssh_channel_callbacks_struct callbacks{};
};

}  // namespace session
