#include "worker/in_place_text.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "common/utf8.h"

namespace worker {
namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view s, std::size_t i) {
  while (i < s.size() && is_json_space(s[i])) ++i;
  return i;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of "\uXXXX" at s[i], or -1.
long escaped_unit(std::string_view s, std::size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const int d = hex_digit(s[k]);
    if (d < 0) return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

// At s[i] a backslash: the length of its escape and the code point it
// stands for (a surrogate pair as one), or length 0 if it is not one that
// the JSON reader takes.
struct Escape {
  std::size_t length = 0;
  std::uint32_t code_point = 0;
};

Escape read_escape(std::string_view s, std::size_t i) {
  if (i + 1 >= s.size()) return {};
  switch (s[i + 1]) {
    case '"': return {2, '"'};
    case '\\': return {2, '\\'};
    case '/': return {2, '/'};
    case 'b': return {2, '\b'};
    case 'f': return {2, '\f'};
    case 'n': return {2, '\n'};
    case 'r': return {2, '\r'};
    case 't': return {2, '\t'};
    case 'u': break;
    default: return {};
  }
  const long high = escaped_unit(s, i);
  if (high < 0 || (high >= 0xDC00 && high <= 0xDFFF)) return {};
  if (high < 0xD800 || high > 0xDBFF) return {6, static_cast<std::uint32_t>(high)};
  const long low = escaped_unit(s, i + 6);
  if (low < 0xDC00 || low > 0xDFFF) return {};
  return {12, static_cast<std::uint32_t>(0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00))};
}

// Past the closing quote of the string token opening at s[i], if the JSON
// reader takes it: no control characters, known escapes, surrogates in
// pairs, well-formed UTF-8.
std::optional<std::size_t> string_end(std::string_view s, std::size_t i) {
  for (++i; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') return i + 1;
    if (c < 0x20) return std::nullopt;
    if (c == '\\') {
      const Escape e = read_escape(s, i);
      if (e.length == 0) return std::nullopt;
      i += e.length;
    } else if (c < 0x80) {
      ++i;
    } else {
      const std::size_t n = common::utf8_sequence_length(s.substr(i));
      if (n == 0) return std::nullopt;
      i += n;
    }
  }
  return std::nullopt;
}

// Past a value at depth one or more. Nested strings are checked as tokens;
// everything else is left for the JSON reader to judge.
std::optional<std::size_t> value_end(std::string_view s, std::size_t i) {
  if (i >= s.size()) return std::nullopt;
  if (s[i] == '"') return string_end(s, i);
  if (s[i] != '{' && s[i] != '[') {
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && !is_json_space(s[i])) ++i;
    return i;
  }
  std::size_t depth = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') {
      const auto end = string_end(s, i);
      if (!end) return std::nullopt;
      i = *end;
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if ((c == '}' || c == ']') && --depth == 0) return i + 1;
    ++i;
  }
  return std::nullopt;
}

// Whether the key token [begin, end) names `name`; escaped keys are short
// and read by the JSON reader itself.
bool key_is(std::string_view s, std::size_t begin, std::size_t end, std::string_view name) {
  const std::string_view token = s.substr(begin, end - begin);
  if (token.find('\\') == std::string_view::npos) return token.substr(1, token.size() - 2) == name;
  constexpr std::size_t kLongestEscapedName = 64;
  if (token.size() > kLongestEscapedName) return false;
  return nlohmann::json::parse(token).get_ref<const std::string&>() == name;
}

void append_utf8(char*& out, std::uint32_t cp) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Unescapes the checked string token [begin, end) over its own bytes, from
// its first byte on: every escape is longer than what it stands for, so the
// writing never overtakes the reading.
std::string_view unescape(std::span<char> line, std::size_t begin, std::size_t end) {
  const std::string_view s(line.data(), line.size());
  char* const first = line.data() + begin;
  char* out = first;
  for (std::size_t i = begin + 1; i + 1 < end;) {
    if (s[i] != '\\') {
      *out++ = s[i++];
      continue;
    }
    const Escape e = read_escape(s, i);
    append_utf8(out, e.code_point);
    i += e.length;
  }
  return {first, static_cast<std::size_t>(out - first)};
}

}  // namespace

std::optional<InPlaceText> take_text_member(std::span<char> line, std::string_view name, std::size_t min_length) {
  const std::string_view s(line.data(), line.size());
  std::size_t i = skip_space(s, 0);
  if (i >= s.size() || s[i] != '{') return std::nullopt;
  std::optional<std::pair<std::size_t, std::size_t>> found;
  for (i = skip_space(s, i + 1); i < s.size() && s[i] != '}';) {
    if (s[i] != '"') return std::nullopt;
    const auto key_end = string_end(s, i);
    if (!key_end) return std::nullopt;
    const std::size_t key_begin = i;
    i = skip_space(s, *key_end);
    if (i >= s.size() || s[i] != ':') return std::nullopt;
    i = skip_space(s, i + 1);
    const std::size_t begin = i;
    const auto end = value_end(s, begin);
    if (!end) return std::nullopt;
    if (key_is(s, key_begin, *key_end, name)) {
      // The last member of a name counts, whatever it holds.
      found.reset();
      if (s[begin] == '"' && *end - begin >= min_length) found.emplace(begin, *end);
    }
    i = skip_space(s, *end);
    if (i < s.size() && s[i] == ',') {
      i = skip_space(s, i + 1);
    } else if (i >= s.size() || s[i] != '}') {
      return std::nullopt;
    }
  }
  if (i >= s.size() || !found) return std::nullopt;
  return InPlaceText{found->first, found->second, unescape(line, found->first, found->second)};
}

}  // namespace worker
