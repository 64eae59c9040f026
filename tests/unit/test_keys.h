// Public keys for the in-process host-key tests ("type base64", as a
// known_hosts line holds them), and helpers to take them apart.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/base64.h"
#include "session/openssh_base64.h"
#include "session/ssh_key.h"

namespace test_keys {

// The two Ed25519 keys have the same type and different bytes, for cases where the type alone must
// not decide. Being inline, each constant is one object shared by the sources that include this
// header.
inline const std::string kEdA = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIL2BLKhUN/BQcxtbG9NWvIpbyFVJ+Ii2l7Xgl+vQSVB9";
inline const std::string kEdB = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAILKSSbNhIi8kOVIGmGKe4m0mgUdezDKzMG85OSv6Pz5k";
inline const std::string kEc256 =
    "ecdsa-sha2-nistp256 AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBDZlW9e7jTJdnwPF0P3nUlhPVZlSqGkORUf4t+"
    "pS2wVVQH21cLD/0E7evPq2hk7QqVYP8zGmYuqY7s5pUzk8nTg=";
inline const std::string kEc384 =
    "ecdsa-sha2-nistp384 AAAAE2VjZHNhLXNoYTItbmlzdHAzODQAAAAIbmlzdHAzODQAAABhBPdGyVTHY690S5XVk8jSuRvwv5DDRX72V3QHBiI+"
    "oYyQ7JBvo5kdyXJRaLOrdjRQs5b4AWWpBX0viQO38okppAbDTyABa4vtUMgw21iwxsO8p4D3VdoJKlUjJTwfJ+XcqQ==";
inline const std::string kRsa =
    "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAAAgQDprF26fP1wsSLbVWm6T+Tu/zWuGlCZq1n95x1vV1AmiTiHduW+SMx+3WRnws40VwAvyhIkCJRX"
    "DyWVEblbvhlIjwK5JLvcwaVh8PT6meFgXTB4BK9RiIiPovvveiihvRJV8vI49pjL5KC680JF0w3zYCsqpdzV//B0/reyDnFgww==";
inline const std::string kDsa =
    "ssh-dss AAAAB3NzaC1kc3MAAACBAJAmzNvwmTNBh6BUSdrXZ7o5LhIYaHNEiBwxW98WOih4ZrI1XjvFfRs2hiGBW0zT9pM0R1SLtytZpgVPN7p"
    "zHAh7rhVhLQnJBNDzUlckzU2/JZpZ68QFi0XK8saiCVufp4OuBsDlK/lkWBVzhGj/cDxgKl/gcBkx+ZXfE3LpHJlXAAAAFQCnJDB1s9f7+Ys04J0"
    "AshCUZHVCmQAAAIBFtxbQnLxI0j8/vmqH42Cf98qHtsFmPUkc2WfcKp2zalQa8O3LpRO671c5/ESIVwZ8YTuOGs7bNocWR3AEL9RJfFSjgtRYzcI"
    "w3Zcc26OOnZkju8i+34PHJybQm91rFUe/plJnaDHyDbAbB8xDGpdQOir5mxoqYhjrL4Xj8zYvUwAAAIAFzYOrYKWXHC8w00BZ5TDm4INiHl2RglrB"
    "2MAZYTRx5Ia/7MRlZaqaWn03NNYQSPllfCxlqZsNkt6aAXtF+jw+H7WEwr9Ed7RqeRWEGQShL67bP0tgtvzELuZiT9XR2uGq6gCMnkXN2Fm97Nn8"
    "TpHgM23hjJhteXCecpB5iSRsPA==";
// A host certificate of kEdA, signed by the CA key kCa (ssh-keygen -s).
inline const std::string kCertOfEdA =
    "ssh-ed25519-cert-v01@openssh.com AAAAIHNzaC1lZDI1NTE5LWNlcnQtdjAxQG9wZW5zc2guY29tAAAAIOhvUxSvqJF/kjpRzKYv7BVhzwBr"
    "RcW6MgZCPiUi4Wr5AAAAIL2BLKhUN/BQcxtbG9NWvIpbyFVJ+Ii2l7Xgl+vQSVB9AAAAAAAAAAAAAAACAAAABGhvc3QAAAAPAAAAC2V4YW1wbGUu"
    "Y29tAAAAAAAAAAD//////////wAAAAAAAAAAAAAAAAAAADMAAAALc3NoLWVkMjU1MTkAAAAgF6oacKfpE8kvXc/rddsDfdHRNuR5A6yvBqreecPV"
    "xJUAAABTAAAAC3NzaC1lZDI1NTE5AAAAQABpi+CIIB89F53gdqmcGcYlVXebvQICaC5RVx9Mweh6Emap+Vn4YAWCSoWVmIGzStTMNjnba3Coi0Pn"
    "ifA1ygQ=";
// The certificate above embeds this public key as its signer, so the two can only be replaced
// together.
inline const std::string kCa = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIBeqGnCn6RPJL13P63XbA33R0TbkeQOsrwaq3nnD1cSV";

// Without a space both helpers return the whole input: find gives npos, which substr takes as "to
// the end", and npos + 1 wraps to 0.
inline std::string type_of(const std::string& key) { return key.substr(0, key.find(' ')); }
inline std::string base64_of(const std::string& key) { return key.substr(key.find(' ') + 1); }

inline std::string base64(std::string_view bytes) { return common::base64_encode(bytes); }

// Needs a key whose base64 part decodes, since the result is dereferenced directly.
inline std::string blob_of(const std::string& key) { return *session::openssh_base64_decode(base64_of(key)); }

// An SSH wire-format string.
inline std::string wire(std::string_view bytes) {
  const auto n = static_cast<std::uint32_t>(bytes.size());
  std::string out;
  // The length goes in front as four bytes, highest first: "hi" becomes 00 00 00 02 68 69.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xFF));
  return out + std::string(bytes);
}

// The wire-format strings a plain key blob is made of (type first).
inline std::vector<std::string> fields_of(const std::string& key) {
  const std::string blob = blob_of(key);
  std::vector<std::string> fields;
  // An Ed25519 blob has 51 bytes: i goes from 0 to 15 (4 + 11 for the type) and then to 51 (4 + 32
  // for the key), giving two fields. Fewer than four bytes left over are ignored. A certificate
  // does not fit this loop, as it also holds bare integers without a length in front.
  for (std::size_t i = 0; i + 4 <= blob.size();) {
    // Each byte goes through unsigned char first: where char is signed, a byte from 0x80 up would
    // otherwise widen to a negative value and set all the higher bits of the length.
    const std::size_t n = (std::size_t{static_cast<unsigned char>(blob[i])} << 24) |
                          (std::size_t{static_cast<unsigned char>(blob[i + 1])} << 16) |
                          (std::size_t{static_cast<unsigned char>(blob[i + 2])} << 8) |
                          static_cast<unsigned char>(blob[i + 3]);
    // If the length claims more than is left, substr returns just the remaining bytes, and the
    // step below then moves i past the end.
    fields.push_back(blob.substr(i + 4, n));
    i += 4 + n;
  }
  return fields;
}

// The key as the classifier takes a presented key; the test fails if it
// cannot be read.
inline session::PublicKey key(const std::string& key) {
  // Inside the body the parameter hides the function of the same name, so key here is the text
  // line.
  const auto read = session::read_recorded_key(type_of(key), base64_of(key));
  // Throwing makes an unreadable constant fail the test by name instead of passing an empty result
  // on. The message quotes just the first 40 characters, enough to show the type and the start of
  // the base64.
  if (!read) throw std::runtime_error("test key cannot be read: " + key.substr(0, 40));
  return *read;
}

}  // namespace test_keys
