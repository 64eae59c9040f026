// Key fingerprints as ssh and ssh-keygen -l show them.
#pragma once

#include <string>
#include <string_view>

namespace session {

// "SHA256:" and the Base64 of the SHA-256 digest of the key blob, without
// padding.
std::string sha256_fingerprint(std::string_view blob);

}  // namespace session
