/*
 * Turns each answer into one complete line and writes it to the descriptor. Plain answers are
 * built in a fresh string, with texts going through the JSON escaper, while Base64 answers are
 * laid out in a buffer the writer keeps. Both end in the same write loop, which returns once the
 * whole line is out and otherwise throws OutputClosed.
 */
#include "worker/respond.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

#include "common/base64.h"
#include "common/utf8.h"

namespace worker {
namespace {

// Ends with the opening quote of the member name, so the name and its closing quote must follow.
constexpr std::string_view kOkStart = "{\"ok\": true, \"";

std::string line_start(std::string_view member) {
  std::string line(kOkStart);
  line += member;  // member names are fixed ASCII identifiers
  line += "\": ";
  return line;
}

// Builds a Base64 answer in `storage`, which only ever grows (nothing is
// cleared before it is overwritten); returns the line.
std::string_view build_base64_line(std::string& storage, std::string_view member, std::string_view bytes) {
  constexpr std::string_view kMiddle = "\": \"", kEnd = "\"}\n";
  // The copies below check no bounds, so the buffer must have its full size first. For member
  // "data" and 3 bytes that is 14 + 4 + 4 + 4 + 3 = 29.
  const std::size_t size =
      kOkStart.size() + member.size() + kMiddle.size() + common::base64_length(bytes.size()) + kEnd.size();
  if (storage.size() < size) storage.resize(size);
  char* out = std::copy(kOkStart.begin(), kOkStart.end(), storage.data());
  out = std::copy(member.begin(), member.end(), out);
  out = std::copy(kMiddle.begin(), kMiddle.end(), out);
  out = common::base64_encode(out, bytes);
  out = std::copy(kEnd.begin(), kEnd.end(), out);
  // The buffer may be longer than this line and still hold the tail of an earlier answer, so the
  // length comes from `out`, not from storage.size(). The next Base64 answer overwrites what the
  // view shows.
  return std::string_view(storage.data(), static_cast<std::size_t>(out - storage.data()));
}

}  // namespace

void append_json_text(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Enough for a text that needs no escapes; escapes let the string grow further.
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      // Copy the run of plain ASCII at once.
      std::size_t j = i + 1;
      while (j < text.size()) {
        const auto d = static_cast<unsigned char>(text[j]);
        if (d < 0x20 || d >= 0x80 || d == '"' || d == '\\') break;
        ++j;
      }
      out.append(text, i, j - i);
      i = j;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Two kinds of byte get here: control characters without a short escape, and bytes from
        // 0x80 up.
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          const std::size_t len = common::utf8_sequence_length(text.substr(i));
          if (len == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD for a byte that is not UTF-8
            // Only the one bad byte is skipped, so a valid sequence right after it is still copied
            // whole.
            i += 1;
            continue;
          }
          out.append(text, i, len);
          i += len;
          continue;
        }
    }
    // Only the one-byte escapes reach this step; the other branches have moved `i` themselves.
    i += 1;
  }
  out += '"';
}

namespace {

std::string ok_line() { return "{\"ok\": true}\n"; }

std::string ok_line(std::string_view member, bool value) {
  std::string line = line_start(member);
  line += value ? "true}\n" : "false}\n";
  return line;
}

std::string ok_line(std::string_view member, std::int64_t value) {
  std::string line = line_start(member);
  line += std::to_string(value);
  line += "}\n";
  return line;
}

std::string ok_text_line(std::string_view member, std::string_view text) {
  std::string line = line_start(member);
  append_json_text(line, text);
  line += "}\n";
  return line;
}

std::string error_line(std::string_view error_text) {
  std::string line = "{\"ok\": false, \"error\": ";
  append_json_text(line, error_text);
  line += "}\n";
  return line;
}

}  // namespace

void AnswerWriter::write_line(std::string_view line) {
  while (!line.empty()) {
    const ssize_t n = ::write(fd_, line.data(), line.size());
    if (n < 0) {
      // Interrupted before any byte went out, so the same bytes are tried again.
      if (errno == EINTR) continue;
      throw OutputClosed{};
    }
    // A write may take only part of the line; the next round sends the rest.
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

void AnswerWriter::ok() { write_line(ok_line()); }
void AnswerWriter::ok(std::string_view member, bool value) { write_line(ok_line(member, value)); }
void AnswerWriter::ok(std::string_view member, std::int64_t value) { write_line(ok_line(member, value)); }
void AnswerWriter::ok_text(std::string_view member, std::string_view text) { write_line(ok_text_line(member, text)); }
void AnswerWriter::ok_base64(std::string_view member, std::string_view bytes) {
  write_line(build_base64_line(base64_line_, member, bytes));
}
void AnswerWriter::error(std::string_view error_text) { write_line(error_line(error_text)); }

}  // namespace worker
