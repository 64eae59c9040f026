// Connecting a client: where to, as whom, within what time, trusting host
// keys on first use through the host-key file (session/known_hosts.h).
#pragma once

#include <string>

#include "session/connection.h"
#include "session/host_names.h"
#include "session/slots.h"

namespace session {

struct Target {
  std::string host;
  int port = 22;
};

struct Credentials {
  std::string user;
  std::string password;  // tried by password, else for every keyboard-interactive prompt
};

// Puts a new, unconnected client into the client slot, replacing (without
// closing) any earlier one, and returns it.
Connection& new_client(Slots& slots);

// Connects `client` to `target` and authenticates, every stage within
// `timeout_seconds` together: the options (only what is set here counts),
// the transport, the host key (checked against the host-key file at
// `known_hosts`, whose content as read before is `known_hosts_content`),
// authentication, and the service between requests. Returns libssh's
// version. A connect that fails leaves the client disconnected.
std::string connect(Connection& client, const std::string& known_hosts, const std::string& known_hosts_content,
                    const Target& target, const Credentials& credentials, double timeout_seconds);

// Host-key algorithms to offer `name`: the types the file records for it
// first, so that a known host presents the key we can check, then the rest,
// each group in the order of algorithms::kHostKeys.
std::string host_key_order(const std::string& file, const std::string& name);

// Closing a client that never connected succeeds.
void close_client(Slots& slots);

}  // namespace session
