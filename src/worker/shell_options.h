// The optional members that shape a shell's terminal ("invoke_shell") and
// the keep-alives ("keepalive"). Each is checked before anything is sent, so
// a request with a bad one changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "session/terminal.h"
#include "worker/request.h"

namespace worker {

// terminfo keeps each terminal's description in a file named after it, and
// a file name has at most 255 bytes (NAME_MAX on Linux and macOS): a longer
// name can name no terminal.
inline constexpr std::size_t kMaxTermBytes = 255;
// Columns and rows. A pty keeps them as 16-bit numbers; 10000 is far beyond
// any screen, and keeps width × height (cells a program may allocate) small.
inline constexpr std::int64_t kMaxTerminalSize = 10000;
// A name and its value together. Every SSH server must take a packet whose
// payload is 32768 bytes (RFC 4253 6.1); the request's own fields fit in
// the rest. A larger one may make a server drop the whole connection.
inline constexpr std::size_t kMaxEnvVariableBytes = 32000;

// "term", "width", "height" and "env", read in that order. Throws
// InvalidArgument naming the member when one is unusable.
session::TerminalOptions terminal_options(const Json& request);

// "count": a whole number from 0 (the default) to INT_MAX.
int keepalive_count(const Json& request);

}  // namespace worker
