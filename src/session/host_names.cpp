// Which host names the worker takes, and how the host-key file names them.
#include "session/host_names.h"

#include "common/ascii.h"
#include "common/errors.h"

namespace session {

// Keeps host names fit for the host-key file: refuses characters its format would misread, spells
// the name with its port, and tells whether the result is short enough to match as a pattern.
void check_host_name(const std::string& host) {
  if (host.empty()) throw common::InvalidArgument("hostname is empty");
  for (const char c : host) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and be refused
    // as control characters.
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || c == ',' || c == '*' || c == '?' || c == '!')
      throw common::InvalidArgument("hostname holds a character that no host name has");
  }
}

std::string known_hosts_name(std::string_view host, int port) {
  std::string lowered;
  for (const char c : host) lowered.push_back(common::to_lower(c));
  return port == 22 ? lowered : "[" + lowered + "]:" + std::to_string(port);
}

bool recordable_host_name(std::string_view name) { return name.size() <= kMaxHostPattern; }

}  // namespace session
