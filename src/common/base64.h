// Base64 of RFC 4648 (standard alphabet, "=" padding, no line breaks): the
// one encoder, for "recv" answers and for keys and fingerprints alike.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

constexpr std::size_t base64_length(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

// Writes the encoding of `bytes` (base64_length(bytes.size()) characters) to
// `out`; returns the end of what was written.
char* base64_encode(char* out, std::string_view bytes);

// The same, as a string of its own.
std::string base64_encode(std::string_view bytes);

}  // namespace common
