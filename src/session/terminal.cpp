// The pseudo-terminal and environment requests for a shell channel.
#include "session/terminal.h"
#include "session/libssh_glue.h"

namespace session {

void request_terminal(const Connection& connection, ssh_channel channel, const TerminalOptions& options) {
  ssh_session s = connection.session.get();
  // Nothing asked for: exactly the request libssh makes by itself.
  const bool defaults = !options.term && !options.width && !options.height;
  // libssh sends the pixel sizes as 0 ("not given", RFC 4254 6.2) and no
  // terminal modes of its own.
  const int rc = defaults ? ssh_channel_request_pty(channel)
                          : ssh_channel_request_pty_size(channel, options.term.value_or(kDefaultTerm).c_str(),
                                                         options.width.value_or(kDefaultWidth),
                                                         options.height.value_or(kDefaultHeight));
  check_channel_step(connection, rc, "the pseudo-terminal request", "the server refused a pseudo-terminal");

  for (const auto& [name, value] : options.env) {
    const int sent = ssh_channel_request_env(channel, name.c_str(), value.c_str());
    // A variable the server does not accept is left out, as OpenSSH's
    // client does with SendEnv; only a failed or silent connection fails.
    if (sent == SSH_ERROR && ssh_get_error_code(s) == SSH_REQUEST_DENIED && ssh_is_connected(s)) continue;
    check_channel_step(connection, sent, "an environment request", "cannot set the shell's environment");
  }
}

}  // namespace session
