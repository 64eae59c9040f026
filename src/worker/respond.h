// The response line: {"ok": <bool>[, "<member>": <value>]}\n, written with
// one write per response. Texts are escaped as JSON with everything outside
// ASCII written as UTF-8 (bytes that are not UTF-8 become U+FFFD), so a
// response never spans two lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace worker {

// Raised when a response cannot be written: the worker must end, since it
// can no longer answer anyone. Deliberately not a common::Failure.
struct OutputClosed {};

// Appends `text` as a JSON string (quotes included) to `out`.
void append_json_text(std::string& out, std::string_view text);

// Writes whole response lines to one descriptor, or throws OutputClosed.
class AnswerWriter {
 public:
  explicit AnswerWriter(int fd) : fd_(fd) {}
  AnswerWriter(const AnswerWriter&) = delete;
  AnswerWriter& operator=(const AnswerWriter&) = delete;

  int fd() const { return fd_; }

  void ok();
  void ok(std::string_view member, bool value);
  void ok(std::string_view member, std::int64_t value);
  void ok_text(std::string_view member, std::string_view text);
  void ok_base64(std::string_view member, std::string_view bytes);
  void error(std::string_view error_text);

 private:
  void write_line(std::string_view line);

  int fd_;
  // The Base64 answer is built here, kept between answers (the hot path
  // under load) and only ever grown: nothing is cleared before it is
  // overwritten.
  std::string base64_line_;
};

}  // namespace worker
