/*
 * Appends the base64 form of a byte string to a text, looking up two characters at a time in a
 * table built at compile time. The output is sized once and then written through a raw pointer, so
 * base64_length must count four characters for every group of three bytes, a partial last group
 * included.
 */
#include "worker/base64.h"

#include <array>
#include <cstdint>

namespace worker {
namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for every 12-bit value: halves the lookups.
constexpr std::array<std::uint16_t, 4096> make_pairs() {
  std::array<std::uint16_t, 4096> t{};
  for (unsigned v = 0; v < 4096; ++v) {
    const auto hi = static_cast<unsigned char>(kAlphabet[v >> 6]);
    const auto lo = static_cast<unsigned char>(kAlphabet[v & 63]);
    // First character in the low byte.
    t[v] = static_cast<std::uint16_t>(hi | (lo << 8));
  }
  return t;
}
constexpr auto kPairs = make_pairs();

}  // namespace

// bytes must not point into out, whose storage the resize may move.
void base64_append(std::string& out, std::string_view bytes) {
  const std::size_t start = out.size();
  out.resize(start + base64_length(bytes.size()));
  char* dst = out.data() + start;
  const auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  while (n >= 3) {
    // "Man" is 0x4D616E: its halves 0x4D6 and 0x16E give "TW" and "Fu".
    const std::uint32_t v = (std::uint32_t{src[0]} << 16) | (std::uint32_t{src[1]} << 8) | src[2];
    const std::uint16_t a = kPairs[v >> 12], b = kPairs[v & 0xFFF];
    dst[0] = static_cast<char>(a & 0xFF);
    dst[1] = static_cast<char>(a >> 8);
    dst[2] = static_cast<char>(b & 0xFF);
    dst[3] = static_cast<char>(b >> 8);
    src += 3;
    dst += 4;
    n -= 3;
  }
  // One byte left, "M", gives "TQ=="; two, "Ma", give "TWE=".
  if (n > 0) {
    const std::uint32_t v = (std::uint32_t{src[0]} << 16) | (n == 2 ? std::uint32_t{src[1]} << 8 : 0);
    dst[0] = kAlphabet[(v >> 18) & 63];
    dst[1] = kAlphabet[(v >> 12) & 63];
    dst[2] = n == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    dst[3] = '=';
  }
}

}  // namespace worker
