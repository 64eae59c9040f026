// What a known_hosts file says about the key a server presents, decided as
// OpenSSH 9.2's client decides it, plus one rule of the worker's own
// (Unreadable). Pure: no files, no policy.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "session/ssh_key.h"

namespace session {

enum class HostKeyStatus {
  Known,          // a line records this very key for the host
  Unknown,        // no line records a key for the host: a new host
  Changed,        // a line records another key of the same type
  OtherTypeOnly,  // the lines record keys of other types only
  Revoked,        // a @revoked line holds this key (or a certificate of it)
  Unreadable,     // a line names the host but cannot be read (OpenSSH skips it)
};

struct HostKeyVerdict {
  HostKeyStatus status = HostKeyStatus::Unknown;
  std::size_t line = 0;  // the line that decided (1 for the first); 0 for Unknown
};

// Looks `presented` (a plain key) up for `host` on `port` in the bytes of a
// known_hosts file. In order:
//  - Revoked: a @revoked line for the host holds the key, whatever else the
//    file says (the first such line).
//  - Known: a line without a marker holds it (the first such line).
//  - Changed / OtherTypeOnly: lines without a marker hold other keys; the
//    line is the last of them, as OpenSSH names it ("Offending key").
//  - Unreadable, ranked after Changed and before OtherTypeOnly: a line
//    names the host but OpenSSH could not read it (the first such line).
//  - On a port other than 22, a host still unknown counts as Known when the
//    file records this key for the host name without the port.
//  - Unknown otherwise; @cert-authority lines count for nothing.
HostKeyVerdict classify_host_key(std::string_view file, std::string_view host, int port, const PublicKey& presented);

// The same, for a caller that holds the host's `name` in the file already
// (known_hosts_name(host, port)).
HostKeyVerdict classify_host_key(std::string_view file, std::string_view name, std::string_view host, int port,
                                 const PublicKey& presented);

// The key types (OpenSSH names: "ssh-ed25519", "ecdsa-sha2-nistp256",
// "ssh-rsa", ...) that OpenSSH asks a server for first, in file order: types
// recorded for `name` on lines without a marker, except a type whose first
// such line holds a revoked key.
std::vector<std::string> recorded_key_types(std::string_view file, std::string_view name);

}  // namespace session
