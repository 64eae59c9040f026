// "connect": prepares the host-key file, puts a new client into the slot and
// connects it with password (or keyboard-interactive) authentication.
#pragma once

#include "session/connection.h"
#include "worker/request.h"

namespace session {

void handle_connect(const worker::Json& request, Slots& slots);

// Closing a client that never connected succeeds.
void close_client(Slots& slots);

}  // namespace session
