// libssh's process-wide setup and its failures as the worker's errors.
#include "session/libssh_glue.h"

#include <cstdio>

#include <libssh/callbacks.h>

#include "common/errors.h"
#include "session/connection.h"
#include "session/server_text.h"

namespace session {

namespace {
// Stands in for libssh's default output to stderr, so messages go nowhere even if the log level is
// raised later.
void discard_log(int, const char*, const char*, void*) {}
}  // namespace

void silence_libssh() {
  ssh_set_log_callback(discard_log);
  ssh_set_log_level(SSH_LOG_NOLOG);
}

std::string seconds_text(long milliseconds) {
  char text[32];
  // "%g" drops trailing zeros and keeps six significant digits: 30000 gives "30", 2500 "2.5",
  // 1234567 "1234.57".
  std::snprintf(text, sizeof text, "%g", static_cast<double>(milliseconds) / 1000.0);
  return text;
}

void raise_ssh_error(ssh_session session, std::string_view what) {
  std::string message(what);
  // With a null session, or an empty libssh message, the error is `what` alone, without the colon.
  const char* detail = session ? ssh_get_error(session) : nullptr;
  if (detail != nullptr && *detail != '\0') {
    message += ": ";
    message += server_text(detail);  // may quote what the server sent
  }
  throw common::SSHError(message);
}

void check_channel_step(const Connection& connection, int rc, std::string_view step, std::string_view refusal) {
  if (rc == SSH_OK) return;
  // Only a time-out becomes TimeoutError, built without libssh's message; any other code falls
  // through to raise_ssh_error, which never returns.
  if (rc == SSH_AGAIN)
    throw common::TimeoutError(connection.name + ": no valid answer to " + std::string(step) + " within " +
                               seconds_text(connection.step_timeout_ms) + " s");
  raise_ssh_error(connection.session.get(), connection.name + ": " + std::string(refusal));
}

}  // namespace session
