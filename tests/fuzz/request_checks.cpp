/*
 * Feeds arbitrary bytes to the worker's request handling and JSON helpers and compares the results
 * with separately written references. check_input() makes three passes over the same bytes: as
 * request lines, as text to be quoted, and as one JSON value for the number conversions. In the
 * first pass confine() redirects the host-key path, handle_line() answers into a pipe, and
 * check_response() judges what is read back. The passes append to one list of problems, so a
 * finding in one does not stop the next.
 */
#include "fuzz/request_checks.h"

#include <netdb.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/errors.h"
#include "session/connection.h"
#include "session/slots.h"
#include "session/libssh_glue.h"
#include "worker/dispatch.h"
#include "worker/request.h"
#include "worker/respond.h"

// Fuzzed "connect" requests must never leave the machine, whatever host name
// they carry: these definitions take the place of the C library's for libssh,
// so name lookup always fails and no socket ever connects.
extern "C" int getaddrinfo(const char*, const char*, const struct addrinfo*, struct addrinfo** res) {
  // Leaves the caller a null list rather than an old pointer it might walk or free.
  if (res != nullptr) *res = nullptr;
  return EAI_NONAME;
}

extern "C" int connect(int, const struct sockaddr*, socklen_t) {
  // Callers read errno after -1, so it has to be set for the failure to look like an ordinary
  // refusal.
  errno = ECONNREFUSED;
  return -1;
}

namespace fuzz {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// A private directory for the host-key files that fuzzed "connect" requests
// name; removed at exit.
const std::string& scratch_dir() {
  static const std::string dir = [] {
    // mkdtemp() overwrites the XXXXXX in place, so this must be a writable string, and afterwards
    // it holds the real name.
    std::string pattern = (std::filesystem::temp_directory_path() / "ssw-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    return pattern;
  }();
  // The handler is registered after `dir` is constructed. Exit work runs in reverse order, so the
  // handler can still use scratch_dir() before that string is destroyed.
  static const bool cleanup = [] {
    std::atexit([] {
      // With an error_code remove_all() reports failure here instead of throwing out of an exit
      // handler.
      std::error_code ignored;
      std::filesystem::remove_all(scratch_dir(), ignored);
    });
    return true;
  }();
  (void)cleanup;
  return dir;
}

// The worker's answers, written to a pipe and read back after each line. The
// pipe is made large enough for any answer to one fuzz line.
class CapturedAnswers {
 public:
  CapturedAnswers() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      std::perror("pipe2");
      std::abort();
    }
    read_end_ = fds[0];
    write_end_ = fds[1];
    ::fcntl(write_end_, F_SETPIPE_SZ, 1 << 20);
    ::fcntl(read_end_, F_SETFL, O_NONBLOCK);
    // The writer needs an open descriptor, so it sits in an optional and is built only once the
    // pipe exists.
    writer_.emplace(write_end_);
  }
  ~CapturedAnswers() {
    ::close(read_end_);
    ::close(write_end_);
  }
  // A copy would close the same two descriptors a second time.
  CapturedAnswers(const CapturedAnswers&) = delete;
  CapturedAnswers& operator=(const CapturedAnswers&) = delete;

  worker::AnswerWriter& writer() { return *writer_; }

  // What was written since the last call.
  std::string take() {
    std::string out;
    char chunk[65536];
    // The write end stays open, so a drained pipe never reports end of file. The read end is
    // non-blocking instead, and the failing read ends the loop. If nothing was written the result
    // is "", which check_response() reports.
    for (ssize_t n; (n = ::read(read_end_, chunk, sizeof chunk)) > 0;) out.append(chunk, static_cast<std::size_t>(n));
    return out;
  }

 private:
  int read_end_ = -1, write_end_ = -1;
  std::optional<worker::AnswerWriter> writer_;
};

// Well-formed UTF-8 sequence length at the start of `s` (Unicode table 3-7),
// 0 if none starts there. Written apart from the worker's own on purpose.
std::size_t well_formed_length(std::string_view s) {
  if (s.empty()) return 0;
  // Goes through unsigned char so that bytes from 0x80 up compare as 128 to 255 and not as
  // negative numbers.
  const auto at = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(s[i])); };
  const unsigned b0 = at(0);
  if (b0 <= 0x7F) return 1;
  struct Row {
    unsigned first_lo, first_hi, second_lo, second_hi;
    std::size_t length;
  };
  // The range of the second byte depends on the first. After E0 it starts at A0, which shuts out
  // overlong forms; after ED it stops at 9F, which shuts out surrogates; after F4 it stops at 8F,
  // the end of Unicode. So E0 80 80 yields 0.
  static constexpr Row kRows[] = {
      {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
      {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
      {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
  };
  for (const Row& row : kRows) {
    // The first-byte ranges do not overlap, so once a row fits, a failed test below is final and
    // no later row needs a try.
    if (b0 < row.first_lo || b0 > row.first_hi) continue;
    if (s.size() < row.length) return 0;
    if (at(1) < row.second_lo || at(1) > row.second_hi) return 0;
    for (std::size_t i = 2; i < row.length; ++i)
      if (at(i) < 0x80 || at(i) > 0xBF) return 0;
    return row.length;
  }
  // Reached for first bytes 80 to C1 and F5 to FF, which are in no row.
  return 0;
}

// The text with every byte outside a well-formed sequence replaced by U+FFFD.
std::string repaired(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = well_formed_length(s.substr(i));
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Steps over one byte only, so a broken sequence gives one U+FFFD for each of its bytes: E2
      // 82 41 becomes two replacements and then "A".
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

// A fixed set, so the result does not depend on the locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string trimmed(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_space(s[b])) ++b;
  while (e > b && is_space(s[e - 1])) --e;
  // For text that is all spaces `b` has reached `e`, and the result is "".
  return s.substr(b, e - b);
}

// Deeper values are not re-serialized by the checks themselves (dump()
// recurses); the worker still gets the line as it is.
constexpr int kMaxDepthToRewrite = 500;

struct Parsed {
  Json value;
  bool deep = false;
};

// Malformed text gives a discarded value, not an exception, so callers must test the value's type
// before using it. `deep` is set from a depth of 501 on.
Parsed parse_bounded(std::string_view text) {
  Parsed p;
  int depth = 0;
  p.value = Json::parse(
      text.begin(), text.end(),
      [&](int d, Json::parse_event_t, Json&) {
        depth = std::max(depth, d);
        // True tells the parser to keep the value; the callback only measures.
        return true;
      },
      /*allow_exceptions=*/false);
  p.deep = depth > kMaxDepthToRewrite;
  return p;
}

// A "connect" line with its host-key path moved into the scratch directory
// (a NUL in the path is kept, so that check still runs); other lines as they are.
bool confine(std::string_view line, std::string& out) {
  // Starts with the unchanged line, so each early `return true` passes it on as it came, malformed
  // JSON included. A false return tells check_lines() not to send the line at all.
  out.assign(line);
  const Parsed p = parse_bounded(line);
  if (!p.value.is_object()) return true;
  const auto action = p.value.find("action");
  if (action == p.value.end() || *action != "connect") return true;
  if (p.deep) return false;  // cannot rewrite it safely: skip the line
  Json request = p.value;
  const auto path = request.find("known_hosts");
  if (path != request.end() && path->is_string()) {
    // The explicit length of 2 keeps the NUL and the "x" after it; without it the literal would
    // end at the NUL and add nothing.
    const bool has_nul = path->get_ref<const std::string&>().find('\0') != std::string::npos;
    *path = scratch_dir() + "/kh" + (has_nul ? std::string("\0x", 2) : std::string());
  }
  // With the replace handler dump() substitutes ill-formed UTF-8 instead of throwing. The
  // rewritten line also loses its original spacing and any repeated keys.
  out = request.dump(-1, ' ', false, Json::error_handler_t::replace);
  return true;
}

// The full set of error kinds that check_response() accepts. A kind the worker newly reports must
// be added here, or its answers count as problems.
const char* const kKinds[] = {"ParseError",   "InvalidRequest",  "MissingMember",   "InvalidArgument",
                              "NotConnected", "FileSystemError", "HostKeyMismatch", "AuthenticationFailed",
                              "TimeoutError", "ConnectionError", "SSHError",        "InternalError"};

// Problems with one response, or "" when it is well formed.
std::string check_response(const std::string& out) {
  if (out.empty()) return "no response";
  if (out.back() != '\n') return "response does not end in a line feed";
  if (out.find('\n') != out.size() - 1) return "more than one line in response";
  const std::string line = out.substr(0, out.size() - 1);
  // The ordered type keeps members as they stand in the text. The plain Json type sorts keys,
  // which would put "error" before "ok" and defeat the first-member test below.
  OrderedJson value = OrderedJson::parse(line, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return "response is not JSON";
  if (!value.is_object() || value.empty()) return "response is not a non-empty object";
  if (value.begin().key() != "ok" || !value.begin()->is_boolean()) return "\"ok\" is not the first member";
  // The worker's layout: ": " after keys, ", " between members, no spaces elsewhere.
  std::string expected = "{";
  // Rebuilds the line from the parsed value and compares it byte for byte, so differences in
  // spacing, escapes or number format show up too.
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (it != value.begin()) expected += ", ";
    expected += OrderedJson(it.key()).dump() + ": " + it->dump();
  }
  expected += "}";
  if (expected != line) return "layout differs from {\"ok\": ..., \"k\": v}";
  // Success is "ok" alone or with one further member; failure is exactly "ok" and "error".
  if (value["ok"] == true) {
    if (value.size() > 2) return "success with more than one member";
    return "";
  }
  if (value.size() != 2 || !value.contains("error") || !value["error"].is_string())
    return "failure without exactly one \"error\" text";
  const std::string error = value["error"].get<std::string>();
  for (const char* kind : kKinds) {
    const std::string prefix = std::string(kind) + ": ";
    // True only when the prefix stands at the very start. The colon and space belong to it, so a
    // longer word that merely begins with a kind does not pass.
    if (error.rfind(prefix, 0) == 0) return "";
  }
  return "error of unknown kind";
}

void check_lines(std::string_view input, std::vector<std::string>& problems) {
  // The static makes libssh silent once per process, however many inputs are run.
  static const bool quiet = (session::silence_libssh(), true);
  (void)quiet;
  session::Slots slots;
  CapturedAnswers capture;
  std::size_t pos = 0;
  int index = 0;
  while (pos < input.size()) {
    std::size_t end = input.find('\n', pos);
    // The last line needs no line feed. "a\nb" gives "a" and "b", "a\n" gives only "a", and an
    // empty line in between is sent as an empty request.
    if (end == std::string_view::npos) end = input.size();
    const std::string_view line = input.substr(pos, end - pos);
    pos = end + 1;
    std::string request;
    // Skipped lines do not advance `index`, so the number in a problem counts the lines handed to
    // the worker, from 0.
    if (!confine(line, request)) continue;
    const worker::Outcome outcome = worker::handle_line(request, slots, capture.writer());
    const std::string out = capture.take();
    if (const std::string problem = check_response(out); !problem.empty())
      problems.push_back("line " + std::to_string(index) + ": " + problem + ": " + out.substr(0, 300));
    ++index;
    // After a close the rest of the input is not run, just as the worker would read no further.
    if (outcome == worker::Outcome::Close) {
      if (out != "{\"ok\": true}\n") problems.push_back("close ended the worker without {\"ok\": true}");
      break;
    }
  }
}

void check_text(std::string_view input, std::vector<std::string>& problems) {
  std::string out = "x";  // appends after what is there
  worker::append_json_text(out, input);
  if (out[0] != 'x') {
    problems.push_back("append_json_text changed the text before it");
    return;
  }
  // Drops the "x", leaving only what append_json_text() added.
  const std::string_view quoted = std::string_view(out).substr(1);
  for (const char c : quoted) {
    if (static_cast<unsigned char>(c) < 0x20) {
      problems.push_back("append_json_text left a control character unescaped");
      return;
    }
  }
  const Json value = Json::parse(quoted, nullptr, /*allow_exceptions=*/false);
  if (!value.is_string()) {
    problems.push_back("append_json_text output is not one JSON string");
    return;
  }
  // Decoding must give back the input after repair; for well-formed input that is the input
  // itself.
  if (value.get_ref<const std::string&>() != repaired(input))
    problems.push_back("append_json_text output decodes to other text");
}

// True means `fn` threw. `other` is filled only when the exception was not InvalidArgument, so
// callers look at it before they trust the result as a proper refusal.
template <typename Fn>
bool fails_with_invalid_argument(Fn fn, std::string& other) {
  try {
    fn();
    return false;
  } catch (const common::InvalidArgument&) {
    return true;
  } catch (const std::exception& e) {
    other = std::string("unexpected exception: ") + e.what();
    return true;
  }
}

void check_whole(const Json& v, std::vector<std::string>& problems) {
  std::int64_t got = 0;
  std::string other;
  const bool failed = fails_with_invalid_argument([&] { got = worker::to_whole_number(v, "n"); }, other);
  if (!other.empty()) return problems.push_back("to_whole_number: " + other);

  std::optional<std::int64_t> expected;  // nullopt: must fail
  switch (v.type()) {
    case Json::value_t::number_integer: expected = v.get<std::int64_t>(); break;
    case Json::value_t::number_unsigned:
      // The parser stores non-negative integers as unsigned. 9223372036854775807 must convert,
      // while 9223372036854775808 must be refused.
      if (v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) expected = v.get<std::int64_t>();
      break;
    case Json::value_t::number_float: {
      // Truncates toward zero: 2.9 gives 2 and -2.9 gives -2. A double cannot hold the upper limit
      // exactly and would round it up to 2^63; a long double with a 64-bit significand can, so
      // 2^63 itself is refused before the cast. NaN fails both comparisons.
      const long double t = std::trunc(static_cast<long double>(v.get<double>()));
      if (t >= -9223372036854775808.0L && t <= 9223372036854775807.0L) expected = static_cast<std::int64_t>(t);
      break;
    }
    case Json::value_t::string: {
      static const std::regex kWhole("[+-]?[0-9]+");
      const std::string text = trimmed(v.get<std::string>());
      // " +7 " is trimmed and gives 7; "", "1.5" and "0x10" do not match and must be refused. A
      // match also rules out an embedded NUL, so c_str() below covers the whole text.
      if (std::regex_match(text, kWhole)) {
        // strtoll() sets errno on overflow but does not clear it on success, so an old value would
        // look like a failure.
        errno = 0;
        const long long n = std::strtoll(text.c_str(), nullptr, 10);
        if (errno == 0) expected = n;
      }
      break;
    }
    // Booleans, null, arrays and objects must be refused.
    default: break;
  }
  if (expected && failed) problems.push_back("to_whole_number refused " + v.dump().substr(0, 200));
  if (!expected && !failed) problems.push_back("to_whole_number accepted " + v.dump().substr(0, 200));
  if (expected && !failed && got != *expected)
    problems.push_back("to_whole_number of " + v.dump().substr(0, 200) + " gave " + std::to_string(got));
}

void check_real(const Json& v, std::vector<std::string>& problems) {
  double got = 0;
  std::string other;
  const bool failed = fails_with_invalid_argument([&] { got = worker::to_real_number(v, "r"); }, other);
  if (!other.empty()) return problems.push_back("to_real_number: " + other);
  if (!failed && !std::isfinite(got)) problems.push_back("to_real_number gave a value that is not finite");

  if (v.is_number()) {
    // A JSON number must be accepted and come back exactly as the library's own conversion to
    // double.
    if (failed) problems.push_back("to_real_number refused " + v.dump());
    else if (got != v.get<double>()) problems.push_back("to_real_number changed " + v.dump());
    return;
  }
  if (!v.is_string()) {
    if (!failed) problems.push_back("to_real_number accepted " + v.dump().substr(0, 200));
    return;
  }
  // Decimal or exponent notation only: no hex, inf or nan.
  static const std::regex kReal(R"([+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?)");
  const std::string text = trimmed(v.get<std::string>());
  // "5.", ".5" and "1e3" match; "." and "1e" do not.
  const bool grammar = std::regex_match(text, kReal);
  if (!grammar) {
    if (!failed) problems.push_back("to_real_number accepted " + v.dump().substr(0, 200));
    return;
  }
  errno = 0;
  const double reference = std::strtod(text.c_str(), nullptr);
  // strtod() sets ERANGE at both ends of the range, and only an infinite result marks overflow.
  // "1e999" must therefore be refused, while for "1e-999" either outcome passes.
  const bool overflow = errno == ERANGE && std::isinf(reference);
  const bool underflow = errno == ERANGE && !overflow;
  if (overflow) {
    if (!failed) problems.push_back("to_real_number accepted an overflowing " + text.substr(0, 200));
    return;
  }
  if (underflow) return;  // either a tiny value or a range failure is fine
  if (failed) problems.push_back("to_real_number refused " + v.dump().substr(0, 200));
  else if (got != reference) problems.push_back("to_real_number of " + text.substr(0, 200) + " differs from strtod");
}

void check_numbers(std::string_view input, std::vector<std::string>& problems) {
  const Parsed p = parse_bounded(input);
  // Input that is not JSON has no value to convert, so this pass has nothing to check.
  if (p.value.is_discarded()) return;
  auto check = [&](const Json& v) {
    check_whole(v, problems);
    check_real(v, problems);
  };
  check(p.value);
  // Goes one level down only. For [1, "2"] the array itself must be refused, then 1 and "2" are
  // checked; values nested deeper are not visited.
  if (p.value.is_structured())
    for (const Json& member : p.value) check(member);
}

}  // namespace

std::vector<std::string> check_input(const std::uint8_t* data, std::size_t size) {
  // A view over the caller's bytes, shared by the three passes without a copy.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> problems;
  check_lines(input, problems);
  check_text(input, problems);
  check_numbers(input, problems);
  return problems;
}

}  // namespace fuzz
