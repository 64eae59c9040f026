// UTF-8 helpers shared by the response writer (escaping), the shell channel
// (never sending part of a character) and the checks and quoting of text.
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

// Length of the control character starting at s[0]: 1 for a C0 control or
// DEL, 2 for a C1 control (U+0080-U+009F, 0xC2 0x80-0x9F), 0 for anything
// else.
std::size_t control_length(std::string_view s);

}  // namespace common
