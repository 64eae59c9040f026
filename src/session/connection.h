// A client connection: libssh's session, the poll context that lets it be
// serviced between requests, and where it stands in its life. Its state
// changes only through its own functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include "session/deadline.h"
#include "session/handles.h"
#include "session/keepalive_state.h"

namespace session {

// Where a connection stands. It only ever moves down this list: a later
// state never gives way to an earlier one, so the answer a request gets
// names the gravest thing that happened.
enum class Lifecycle {
  Connecting,    // not yet authenticated
  Open,          // authenticated, in use
  Closed,        // closed by the worker
  Broken,        // the socket failed (as libssh or a keep-alive found)
  Unresponsive,  // the server left the keep-alives unanswered
  Ended,         // the worker ended it for breaking the protocol
};

struct Connection {
  Connection();  // a new, unconnected client with logging and config files off
  ~Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // True while open and libssh still counts the socket connected.
  bool usable() const;
  Lifecycle state() const { return state_; }
  // Why it is Unresponsive or Ended: the answer requests on it then get.
  const std::string& reason() const { return reason_; }
  bool ended() const { return state_ == Lifecycle::Ended; }
  // Closed by the worker at some point (whatever happened before): libssh
  // has freed every channel on it.
  bool channels_freed() const { return channels_freed_; }

  // After authentication: Open, and serviceable between requests.
  void start_service();

  // The socket failed while being serviced.
  void mark_broken();

  // The server let the keep-alives pass unanswered; `reason` says so.
  void give_up(std::string reason);

  // Ends a connection whose server broke the protocol in a way that would
  // cost unbounded memory: records `reason` (the answer every later request
  // on it gets) and shuts the socket down, so nothing more is taken in.
  // Safe inside libssh's callbacks: nothing of libssh's is freed.
  void end_for(std::string reason);

  // Sends SSH_MSG_DISCONNECT and closes the socket. Frees libssh's channels.
  void close();

  SessionHandle session;
  EventHandle event;  // owns the socket's poll handle once serviced; freed first
  Key host_key;       // the server's, as checked at connect
  ssh_callbacks_struct callbacks{};
  std::string name;          // the host as messages name it ("[host]:port")
  long step_timeout_ms = 0;  // bounds each blocking step after connecting
  KeepaliveState keepalive;  // written by keepalive.cpp alone

  // libssh counts every packet it takes in from the server here (and the
  // bytes read from the socket in the other counter): whoever reads the
  // socket, the pump or a channel call, this sees that the server spoke.
  ssh_counter_struct packet_counter{};
  ssh_counter_struct socket_counter{};

  // libssh's counters when its output buffer was last seen empty (see
  // unsent.h), and since when the output has been past its bound.
  struct OutputMark {
    std::uint64_t packed = 0, packets = 0, written = 0;
  } output_mark;
  std::optional<Clock::time_point> stalled_since;
  // A shell's output waits in libssh, and libssh has granted the server
  // more than it may hold besides: the server is not read (nor counted
  // silent) until the controller takes some of that output.
  bool output_backlog = false;

 private:
  // Moves to `next` unless the connection already stands further down.
  void move_to(Lifecycle next);

  Lifecycle state_ = Lifecycle::Connecting;
  std::string reason_;
  bool channels_freed_ = false;
};

}  // namespace session
