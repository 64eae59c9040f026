// The lines of a known_hosts file that name a host, read as OpenSSH 9.2's
// client reads them.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "session/ssh_key.h"

namespace session {

enum class Marker { None, CertAuthority, Revoked };

struct HostKeyLine {
  std::size_t number = 0;  // 1 for the first line of the file
  Marker marker = Marker::None;
  std::optional<PublicKey> key;  // nothing: OpenSSH would pass the line over as invalid
};

// The lines of `file` whose host field names `name` (see match_host_field),
// in file order. A line ends at a line feed; a carriage return before it is
// part of the line, and like any white space inside the Base64 it is
// skipped there. Blank lines and lines starting with "#" (after blanks) are
// comments.
//
// Lines that OpenSSH passes over as invalid are kept, without a key, when
// their host field names `name`: a marker other than exactly one
// "@cert-authority" or "@revoked" (ended by a space, or by a tab on a line
// with no space), no key after the host field, or a key that cannot be read.
// A line whose hashed host field cannot be read names no host.
std::vector<HostKeyLine> lines_naming(std::string_view file, std::string_view name);

}  // namespace session
