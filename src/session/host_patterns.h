// Whether the host field of a known_hosts line names a host, as OpenSSH 9.2
// decides it: a comma-separated list of patterns, or one hashed name.
#pragma once

#include <string>
#include <string_view>

#include "session/host_names.h"

namespace session {

enum class HostFieldMatch {
  No,
  Yes,
  Malformed,  // a hashed name that cannot be read: OpenSSH passes the line over
};

// `field` is a pattern list or, when it starts with "|", a hashed name.
//
// Patterns: "*" matches any run of characters, "?" any one; letters match in
// either case. A pattern starting with "!" that matches makes the whole list
// fail; otherwise the list matches when any other pattern does. A pattern of
// 1023 characters or more (not counting the "!") makes the list fail from
// there on.
//
// Hashed: "|1|" + Base64 of a 20-byte salt + "|" + Base64 of the HMAC-SHA1
// of the name keyed with the salt, exactly as `hash_host_name` writes it.
HostFieldMatch match_host_field(std::string_view field, std::string_view name);

// The hashed form of `name` with `salt` (20 bytes), as ssh-keygen -H writes it.
std::string hash_host_name(std::string_view name, std::string_view salt);

}  // namespace session
