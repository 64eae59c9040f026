// Key fingerprints as ssh and ssh-keygen -l show them.
#include "session/key_fingerprint.h"

#include <openssl/sha.h>

#include "common/base64.h"

namespace session {

std::string sha256_fingerprint(std::string_view blob) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(blob.data()), blob.size(), digest);
  std::string fingerprint =
      "SHA256:" + common::base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
  while (fingerprint.back() == '=') fingerprint.pop_back();
  return fingerprint;
}

}  // namespace session
