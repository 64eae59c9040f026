#include "common/base64.h"

#include <array>
#include <bit>
#include <cstring>
#include <cstdint>

namespace common {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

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

// Eight bytes loaded at once, six of them encoded, into one eight-byte store
// of four character pairs; the loop stops while eight bytes remain to read.
// Returns where the input goes on; `out` and `n` move along.
const unsigned char* encode_words(char*& out, const unsigned char* src, std::size_t& n) {
  if constexpr (std::endian::native == std::endian::little) {
    while (n >= 8) {
      std::uint64_t v;
      std::memcpy(&v, src, 8);
      v = __builtin_bswap64(v);  // the first byte on top
      const std::uint64_t chars =
          std::uint64_t{kPairs[(v >> 52) & 0xFFF]} | (std::uint64_t{kPairs[(v >> 40) & 0xFFF]} << 16) |
          (std::uint64_t{kPairs[(v >> 28) & 0xFFF]} << 32) | (std::uint64_t{kPairs[(v >> 16) & 0xFFF]} << 48);
      std::memcpy(out, &chars, 8);
      src += 6;
      out += 8;
      n -= 6;
    }
  }
  return src;
}

}  // namespace

char* base64_encode(char* out, std::string_view bytes) {
  std::size_t n = bytes.size();
  const unsigned char* src = encode_words(out, reinterpret_cast<const unsigned char*>(bytes.data()), n);
  // Six bytes become eight characters per step: four lookups of 12 bits.
  while (n >= 6) {
    const std::uint64_t v = (std::uint64_t{src[0]} << 40) | (std::uint64_t{src[1]} << 32) |
                            (std::uint64_t{src[2]} << 24) | (std::uint64_t{src[3]} << 16) |
                            (std::uint64_t{src[4]} << 8) | std::uint64_t{src[5]};
    const std::uint16_t pairs[4] = {kPairs[(v >> 36) & 0xFFF], kPairs[(v >> 24) & 0xFFF], kPairs[(v >> 12) & 0xFFF],
                                    kPairs[v & 0xFFF]};
    for (int i = 0; i < 4; ++i) {
      out[2 * i] = static_cast<char>(pairs[i] & 0xFF);
      out[2 * i + 1] = static_cast<char>(pairs[i] >> 8);
    }
    src += 6;
    out += 8;
    n -= 6;
  }
  if (n >= 3) {
    const std::uint32_t v = (std::uint32_t{src[0]} << 16) | (std::uint32_t{src[1]} << 8) | src[2];
    const std::uint16_t a = kPairs[v >> 12], b = kPairs[v & 0xFFF];
    out[0] = static_cast<char>(a & 0xFF);
    out[1] = static_cast<char>(a >> 8);
    out[2] = static_cast<char>(b & 0xFF);
    out[3] = static_cast<char>(b >> 8);
    src += 3;
    out += 4;
    n -= 3;
  }
  if (n > 0) {
    const std::uint32_t v = (std::uint32_t{src[0]} << 16) | (n == 2 ? std::uint32_t{src[1]} << 8 : 0);
    out[0] = kAlphabet[(v >> 18) & 63];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = n == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out[3] = '=';
    out += 4;
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  std::string out(base64_length(bytes.size()), '\0');
  base64_encode(out.data(), bytes);
  return out;
}

}  // namespace common
