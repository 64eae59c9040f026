// Base64 as OpenSSH reads and writes it in known_hosts files (key blobs, the
// salt and hash of hashed host names) and in fingerprints.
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

// The standard encoding (RFC 4648, with padding).
std::string openssh_base64_encode(std::string_view bytes);

}  // namespace session
