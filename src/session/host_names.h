// Host names as the host-key file holds them: which names the worker takes
// at all, how a host on a port is named in the file, and which names a line
// can record.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace session {

// The longest pattern OpenSSH matches; a longer one fails its whole list.
inline constexpr std::size_t kMaxHostPattern = 1022;

// A host name is written into the host-key file as it is: InvalidArgument
// for one holding what that format reads as separators or patterns.
void check_host_name(const std::string& host);

// How a known_hosts file names a host: "host" on port 22, "[host]:port" on
// any other, in lower case.
std::string known_hosts_name(std::string_view host, int port);

// Whether a line whose host field is `name` itself names that host: not for
// a name of 1023 characters or more, which no pattern can be.
bool recordable_host_name(std::string_view name);

}  // namespace session
