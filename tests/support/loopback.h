#pragma once

#include "support/unique_fd.h"

// A TCP socket bound to an ephemeral port on 127.0.0.1; `port` receives the
// port. `socket_flags` are added to SOCK_STREAM | SOCK_CLOEXEC.
UniqueFd bind_loopback(int socket_flags, int& port);

// A port on 127.0.0.1 that nothing listens on (just now).
int free_port();
