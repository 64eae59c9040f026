// The Base64 encoder against RFC 4648's vectors and against the plainest
// encoder there is, at every length.
#include "common/base64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

namespace {

// This overload writes through a bare pointer and is told no capacity, so the buffer must already
// have the length that base64_length gives. The string keeps that length, so an encoder that wrote
// less would leave NULs for the comparison to find.
std::string base64(std::string_view bytes) {
  std::string out(common::base64_length(bytes.size()), '\0');
  common::base64_encode(out.data(), bytes);
  return out;
}

TEST(Base64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [in, out] : vectors) {
    EXPECT_EQ(base64(in), out);
  }
}

TEST(Base64, UsesStandardAlphabetOverAllBytes) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  // The two extra bytes make 258, a multiple of three, so no padding hides the end. The last six
  // bytes, fc fd fe ff fb ff, encode to both "+" and "/".
  const std::string encoded = base64(bytes + "\xfb\xff");
  EXPECT_EQ(encoded.size(), common::base64_length(258));
  EXPECT_EQ(encoded.substr(0, 8), "AAECAwQF");
  EXPECT_EQ(encoded.substr(encoded.size() - 8), "/P3+//v/");
}

// Three bytes at a time, the plainest way, to hold the fast encoder against.
std::string reference_base64(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    unsigned v = 0;
    for (std::size_t j = 0; j < 3; ++j) v = (v << 8) | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0);
    // n bytes fill n + 1 characters and the rest is padding: for "f", n is 1, v is 0x660000, and
    // the result is "Zg==".
    for (std::size_t j = 0; j < 4; ++j) out += j <= n ? alphabet[(v >> (18 - 6 * j)) & 63] : '=';
  }
  return out;
}

TEST(Base64, MatchesThePlainEncoderAtEveryLength) {
  std::string bytes;
  for (int length = 0; length < 200; ++length) {
    ASSERT_EQ(base64(bytes), reference_base64(bytes)) << "length " << length;
    ASSERT_EQ(common::base64_encode(bytes), reference_base64(bytes)) << "length " << length;
    // The step 97 is odd, so the 200 bytes all differ modulo 256.
    bytes += static_cast<char>(length * 97 + 13);
  }
}

}  // namespace
