// Services the worker's connections on the one thread that runs everything:
// waits on the SSH sockets (and on whatever descriptors the caller adds),
// lets libssh take in what arrived (channel data, the server's requests),
// flushes output libssh could not write at once, and sends keep-alives when
// they are due.
#pragma once

#include <functional>
#include <optional>

#include "session/connection.h"
#include "session/keepalive.h"
#include "session/slots.h"

namespace session {

// Descriptors of the caller's own that one wait watches too; -1 for none.
struct Watched {
  int readable = -1;  // the wait ends when this has something to read
  int hangup = -1;    // the wait ends when the reader of this pipe has gone
};

enum class Wake { Readable, HungUp, Deadline, Activity };

// One wait: returns when `watched.readable` is readable, when the reader of
// `watched.hangup` has gone, when `deadline` has passed, or after a
// connection was serviced.
Wake pump(Slots& slots, std::optional<Clock::time_point> deadline, Watched watched = {});

// How an operation that must wait for the server (a send on a shut window,
// a receive with nothing buffered) waits: one round of servicing the
// connections until at most `deadline`, supplied by the caller, who may end
// the operation from there by throwing (its controller has gone).
using Wait = std::function<void(std::optional<Clock::time_point> deadline)>;

// Milliseconds for poll() to wait until `wake`: -1 (no limit) without one,
// 0 once it has passed, else rounded up, so that a wait never ends just
// before the moment it waits for.
int poll_timeout_ms(std::optional<Clock::time_point> wake, Clock::time_point now);

}  // namespace session
