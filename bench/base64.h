// Base64 decoding for the controller's side of "recv": a table lookup per
// character, four characters to three bytes per step.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace bench {

inline constexpr std::array<std::uint8_t, 256> kBase64Values = [] {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = 0x80;  // not in the alphabet
  constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (unsigned i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return t;
}();

// Decodes `text` (padded Base64) into `out`, which must hold text.size()/4*3
// bytes. Returns the number of bytes, or -1 if `text` is not Base64.
inline long base64_decode(std::string_view text, unsigned char* out) {
  if (text.size() % 4 != 0) return -1;
  if (text.empty()) return 0;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size();
  std::size_t pad = (s[n - 1] == '=') + (s[n - 2] == '=');
  const std::size_t full = (n - (pad ? 4 : 0)) / 4;
  const auto& t = kBase64Values;
  unsigned char* d = out;
  std::uint8_t bad = 0;
  for (std::size_t i = 0; i < full; ++i, s += 4, d += 3) {
    const std::uint8_t a = t[s[0]], b = t[s[1]], c = t[s[2]], e = t[s[3]];
    bad |= a | b | c | e;
    const std::uint32_t v = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | e;
    d[0] = static_cast<unsigned char>(v >> 16);
    d[1] = static_cast<unsigned char>(v >> 8);
    d[2] = static_cast<unsigned char>(v);
  }
  if (pad) {
    const std::uint8_t a = t[s[0]], b = t[s[1]], c = pad == 2 ? 0 : t[s[2]];
    bad |= a | b | c;
    const std::uint32_t v = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6);
    *d++ = static_cast<unsigned char>(v >> 16);
    if (pad == 1) *d++ = static_cast<unsigned char>(v >> 8);
  }
  if (bad & 0x80) return -1;
  return d - out;
}

}  // namespace bench
