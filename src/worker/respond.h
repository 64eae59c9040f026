// The response line: {"ok": <bool>[, "<member>": <value>]}\n, written to
// standard output with one write per response. Texts are escaped as JSON
// with everything outside ASCII written as UTF-8 (bytes that are not UTF-8
// become U+FFFD), so a response never spans two lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace worker {

// Appends `text` as a JSON string (quotes included) to `out`.
void append_json_text(std::string& out, std::string_view text);

// The response builders return the whole line; respond_* write it.
std::string ok_line();
std::string ok_line(std::string_view member, bool value);
std::string ok_line(std::string_view member, std::int64_t value);
std::string ok_text_line(std::string_view member, std::string_view text);
std::string ok_base64_line(std::string_view member, std::string_view bytes);
std::string error_line(std::string_view error_text);

void respond();
void respond(std::string_view member, bool value);
void respond(std::string_view member, std::int64_t value);
void respond_text(std::string_view member, std::string_view text);
void respond_base64(std::string_view member, std::string_view bytes);
void respond_error(std::string_view error_text);

// Writes a finished line to standard output in full, or throws OutputClosed.
void write_line(std::string_view line);

}  // namespace worker
