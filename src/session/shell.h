// The handlers that work on the open connection and its interactive shell.
#pragma once

#include "session/connection.h"
#include "worker/request.h"

namespace session {

void handle_invoke_shell(const worker::Json& request, Slots& slots);
void handle_keepalive(const worker::Json& request, Slots& slots);
void handle_settimeout(const worker::Json& request, Slots& slots);
void handle_send(const worker::Json& request, Slots& slots);
void handle_recv_ready(const worker::Json& request, Slots& slots);
void handle_recv(const worker::Json& request, Slots& slots);

// Sends end-of-file and close on the shell channel once queued data is out.
// A channel whose connection is already gone has nothing left to close.
void close_shell(Slots& slots);

}  // namespace session
