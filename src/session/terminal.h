// The pseudo-terminal and environment a shell channel asks the server for.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "session/connection.h"

namespace session {

// libssh's own pseudo-terminal, as ssh_channel_request_pty asks for it.
inline constexpr const char* kDefaultTerm = "xterm";
inline constexpr int kDefaultWidth = 80;   // columns
inline constexpr int kDefaultHeight = 24;  // rows

struct TerminalOptions {
  std::optional<std::string> term;  // absent: kDefaultTerm
  std::optional<int> width;         // absent: kDefaultWidth
  std::optional<int> height;        // absent: kDefaultHeight
  // Sent in this order; a variable the server refuses is left out.
  std::vector<std::pair<std::string, std::string>> env;
};

// On an open session channel: requests the pseudo-terminal, then each
// environment variable. Throws when the server refuses the terminal, when
// a request times out and when the connection fails.
void request_terminal(const Connection& connection, ssh_channel channel, const TerminalOptions& options);

}  // namespace session
