// Base64 as OpenSSH reads it in known_hosts files (key blobs, the salt and
// hash of hashed host names). What OpenSSH writes is the standard encoding:
// common/base64.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace session {

// The decoded bytes, or nothing where OpenSSH refuses `text`: white space
// anywhere is skipped, "=" padding is required where the length asks for it,
// only white space may follow it, and the unused bits of the last character
// must be zero. Like the C string OpenSSH sees, `text` ends at its first NUL.
std::optional<std::string> openssh_base64_decode(std::string_view text);

}  // namespace session
