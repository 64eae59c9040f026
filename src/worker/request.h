// Request lines: parsing, member reading and the two numeric conversions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace worker {

using Json = nlohmann::json;

// The most variables an "env" member may hold. Parsing keeps one more, to
// show that there are too many, and drops the rest.
inline constexpr std::size_t kMaxEnvVariables = 256;

// Which top-level members of a request the parser keeps, besides "action":
// those some action reads (dispatch hands down its route table's). What no
// action reads is dropped as it is read, costing no memory.
using MemberFilter = bool (*)(std::string_view name);

// Parses one request line. ParseError names the byte where the text went
// wrong and never quotes the line (it may hold a password); InvalidRequest
// when the value is not an object.
Json parse_request(std::string_view line, MemberFilter keep);

// From this length on, the "data" text of a request is not copied out of
// its line (see parse_request below).
inline constexpr std::size_t kLongText = 64 * 1024;

// The same for a line the parser may change: a "data" member whose value is
// text of kLongText bytes or more is unescaped within the line itself and
// returned in `data` (it stays valid as long as the line), the member in the
// result holding the empty text. Otherwise `data` is nullopt.
Json parse_request(std::span<char> line, MemberFilter keep, std::optional<std::string_view>& data);

// The member, or nullptr when absent.
const Json* find_member(const Json& request, std::string_view name);

// Whole-number conversion: integers as they are, numbers with a fraction cut
// toward zero, text holding a decimal integer (sign and surrounding white
// space allowed). Anything else, or a value outside 64 bits, fails with
// InvalidArgument.
std::int64_t to_whole_number(const Json& value, std::string_view name);

// Real-number conversion: numbers as they are, text in decimal or exponent
// notation (surrounding white space allowed). Non-finite results fail.
double to_real_number(const Json& value, std::string_view name);

// Required members fail with MissingMember (message: the name).
const std::string& text_member(const Json& request, std::string_view name);
std::int64_t whole_member(const Json& request, std::string_view name);
double real_member(const Json& request, std::string_view name);

// Optional members: the default applies only when the member is absent.
std::string_view text_member(const Json& request, std::string_view name, std::string_view fallback);
std::int64_t whole_member(const Json& request, std::string_view name, std::int64_t fallback);
double real_member(const Json& request, std::string_view name, double fallback);

// A text that libssh takes as a C string must not hold a NUL: it would be
// cut short there and name another host, user or file.
const std::string& c_text_member(const Json& request, std::string_view name);

}  // namespace worker
