// Services the worker's connections on the one thread that runs everything:
// waits on the SSH sockets (and, between requests, on standard input),
// lets libssh take in what arrived (channel data, the server's requests),
// flushes output libssh could not write at once, and sends keep-alives when
// they are due.
#pragma once

#include <optional>

#include "session/connection.h"

namespace session {

enum class Wake { Input, OutputClosed, Deadline, Activity };

// One wait: returns when `input_fd` (-1 for none) is readable, when the
// reader of `output_fd` (-1 for none) has gone, when `deadline` has passed,
// or after a connection was serviced.
Wake pump(Slots& slots, int input_fd, std::optional<Clock::time_point> deadline, int output_fd = -1);

}  // namespace session
