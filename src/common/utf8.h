// UTF-8 helpers shared by the response writer (escaping) and the shell
// channel (never sending part of a character).
#pragma once

#include <cstddef>
#include <string_view>

namespace common {

// Length of the well-formed UTF-8 sequence starting at s[0] (1-4), or 0 if
// the bytes there are not one (stray continuation byte, overlong form,
// surrogate, truncated sequence, code point above U+10FFFF).
std::size_t utf8_sequence_length(std::string_view s);

// Number of code points in well-formed UTF-8 text.
std::size_t utf8_count(std::string_view text);

// Longest prefix of well-formed UTF-8 text that is at most `limit` bytes and
// does not split a character.
std::size_t utf8_prefix(std::string_view text, std::size_t limit);

}  // namespace common
