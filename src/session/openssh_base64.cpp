// Base64 as OpenSSH reads and writes it in known_hosts files and fingerprints.
#include "session/openssh_base64.h"

#include "common/ascii.h"

namespace session {
namespace {

using common::is_space;

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::optional<std::string> openssh_base64_decode(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  std::string out;  // whole bytes, then the partial one while `state` != 0
  int state = 0;    // characters of the current group of four seen so far
  std::size_t i = 0;
  for (; i < text.size() && text[i] != '='; ++i) {
    if (is_space(text[i])) continue;
    const std::size_t pos = kAlphabet.find(text[i]);
    if (pos == std::string_view::npos) return std::nullopt;
    const auto v = static_cast<unsigned char>(pos);
    switch (state) {
      case 0: out.push_back(static_cast<char>(v << 2)); break;
      case 1:
        out.back() = static_cast<char>(out.back() | (v >> 4));
        out.push_back(static_cast<char>((v & 0x0f) << 4));
        break;
      case 2:
        out.back() = static_cast<char>(out.back() | (v >> 2));
        out.push_back(static_cast<char>((v & 0x03) << 6));
        break;
      case 3: out.back() = static_cast<char>(out.back() | v); break;
    }
    state = (state + 1) % 4;
  }
  if (i == text.size()) {
    if (state != 0) return std::nullopt;  // a partial group without padding
    return out;
  }
  // Padding: one "=" after three characters of a group, two after two.
  ++i;
  if (state < 2) return std::nullopt;
  if (state == 2) {
    while (i < text.size() && is_space(text[i])) ++i;
    if (i == text.size() || text[i] != '=') return std::nullopt;
    ++i;
  }
  for (; i < text.size(); ++i)
    if (!is_space(text[i])) return std::nullopt;
  if (out.back() != 0) return std::nullopt;  // bits past the last whole byte
  out.pop_back();
  return out;
}

}  // namespace session
