// The worker's whole state, the client slot and the shell slot, and the
// checks a request makes on them before anything else.
#pragma once

#include <memory>
#include <vector>

#include "session/connection.h"
#include "session/shell_channel.h"

namespace session {

struct Slots {
  std::shared_ptr<Connection> client;
  std::unique_ptr<Shell> shell;
  // Channels that a later open_shell replaced: left open, never used again.
  std::vector<std::unique_ptr<Shell>> replaced_shells;
};

// The slot checks, made before anything else of a request is looked at:
// NotConnected when the slot is empty (or its connection is not open);
// ConnectionError with the reason for a connection the worker ended.
Connection& require_connection(Slots& slots);
Shell& require_shell(Slots& slots);

}  // namespace session
