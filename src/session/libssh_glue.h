// How the session layer meets libssh as a whole: the process-wide setup, and
// libssh's failures turned into the worker's errors.
#pragma once

#include <string>
#include <string_view>

#include <libssh/libssh.h>

namespace session {

struct Connection;

// Silences libssh process-wide: no log output anywhere, whatever the level.
void silence_libssh();

// "2.5" for 2500: how time-outs are named in messages.
std::string seconds_text(long milliseconds);

// Throws SSHError with `what` and libssh's own message (as server text).
[[noreturn]] void raise_ssh_error(ssh_session session, std::string_view what);

// For a blocking channel step: SSH_AGAIN (the connection's time-out passed)
// throws TimeoutError naming `step`, any other failure SSHError with
// `refusal` and libssh's message; both name the host.
void check_channel_step(const Connection& connection, int rc, std::string_view step, std::string_view refusal);

}  // namespace session
