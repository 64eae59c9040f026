// What a refused host key's message tells the user to do next.
#include "session/host_key_advice.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace session {

// Builds the text appended to a host-key refusal: a removal command ready to paste, and a reason
// when a recorded ssh-rsa key meets another type. Quoting keeps a name or path one shell word, so
// it's becomes 'it'\''s'.
std::string shell_quoted(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string removal_advice(const std::string& name, const std::string& path) {
  // realpath allocates its result with malloc, hence free as the deleter; it yields null for a
  // path that does not resolve, such as a missing file.
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  const std::string file = real ? real.get() : path;
  return "; once the change is known to be legitimate, remove the recorded key with: ssh-keygen -R " +
         shell_quoted(name) + " -f " + shell_quoted(file);
}

std::string rsa_sha2_reason(const std::vector<std::string>& recorded_types, const std::string& presented_type) {
  const bool rsa_recorded = std::find(recorded_types.begin(), recorded_types.end(), "ssh-rsa") != recorded_types.end();
  // The empty result lets a caller append this unconditionally.
  if (!rsa_recorded || presented_type == "ssh-rsa") return {};
  return "; the host is recorded with an ssh-rsa key, and the server makes no ssh-rsa signatures, the only kind "
         "the worker checks an RSA key by (it leaves rsa-sha2-256 and rsa-sha2-512 out): a server that signs "
         "with RSA only in those forms, as OpenSSH 8.8 and later do by default, cannot have its RSA key checked";
}

}  // namespace session
