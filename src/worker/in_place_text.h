// A long text member of a request line, taken out of the line where it
// stands: checked and unescaped within the line's own bytes, so that a
// "send" of many megabytes is held once, in the line, and never copied.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace worker {

struct InPlaceText {
  std::size_t token_begin;  // the value's opening quote in the line
  std::size_t token_end;    // just past its closing quote
  std::string_view text;    // the unescaped value, within the token's bytes
};

// For a line holding a JSON object: the value of its last top-level member
// `name`, if that is a well-formed string token of at least `min_length`
// bytes. The token's bytes are then overwritten with the unescaped text.
// nullopt (and the line unchanged) in every other case, including lines
// that are not well-formed up to that value: the JSON reader then reads the
// line as it is and names what is wrong.
std::optional<InPlaceText> take_text_member(std::span<char> line, std::string_view name, std::size_t min_length);

}  // namespace worker
