/*
 * Turns one fuzz input into a host, a port, a key and a known_hosts text, puts them to the session
 * code and returns a message for each rule its answers break; an empty result means that none was
 * broken. The first three lines give host, port and key, and the rest is the file, so they must be
 * taken in that order. Unusable ports and keys are replaced rather than rejected, so such inputs
 * still reach the checks. Pattern matching is compared with a plain reference matcher written
 * here. No state survives a call.
 */
#include "fuzz/host_key_checks.h"

#include <algorithm>
#include <string_view>

#include "common/base64.h"
#include "session/host_key_verdict.h"
#include "session/host_patterns.h"
#include "session/key_fingerprint.h"
#include "session/openssh_base64.h"
#include "session/ssh_key.h"

namespace fuzz {
namespace {

using session::HostKeyStatus;

constexpr std::string_view kFallbackKey =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIL2BLKhUN/BQcxtbG9NWvIpbyFVJ+Ii2l7Xgl+vQSVB9";
constexpr std::size_t kMaxReferenceLength = 64;  // the reference matcher is exponential

// The line is a view into the input, without its newline. Once no newline is left the remainder is
// taken whole, and later calls give empty lines: "a\nb" yields "a", "b", then "".
std::string_view take_line(std::string_view& rest) {
  const std::size_t end = rest.find('\n');
  const std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return line;
}

int port_of(std::string_view text) {
  int port = 0;
  for (const char c : text) {
    // Testing the value before multiplying keeps it at 655359 or less, so long digit strings
    // cannot overflow. 70000 gets through the loop and is turned into 22 by the range check at the
    // end.
    if (c < '0' || c > '9' || port > 65535) return 22;
    port = port * 10 + (c - '0');
  }
  return port >= 1 && port <= 65535 ? port : 22;
}

struct Presented {
  session::PublicKey key;
  std::string blob;
};

Presented presented_key(std::string_view line) {
  for (const std::string_view text : {line, kFallbackKey}) {
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos) continue;
    const auto key = session::read_recorded_key(text.substr(0, space), text.substr(space + 1));
    const auto blob = session::openssh_base64_decode(text.substr(space + 1));
    // Both decoders must accept the text, because the checks need the parsed key and its raw bytes
    // alike.
    if (key && blob) return {*key, *blob};
  }
  std::abort();  // the fallback key is readable
}

std::size_t line_count(std::string_view file) {
  if (file.empty()) return 0;
  return static_cast<std::size_t>(std::count(file.begin(), file.end(), '\n')) + (file.back() == '\n' ? 0 : 1);
}

bool plain_host_name(std::string_view host) {
  if (host.empty()) return false;
  return std::all_of(host.begin(), host.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-'; });
}

// OpenSSH's match_pattern and match_pattern_list, transcribed as they read.
bool reference_glob(const char* s, const char* p) {
  for (;;) {
    if (*p == '\0') return *s == '\0';
    if (*p == '*') {
      while (*p == '*') ++p;
      if (*p == '\0') return true;
      // Tries the rest of the pattern at each position: for "a*c" against "abc", "c" fails at "bc"
      // and matches at "c". The empty tail needs no try, since what follows the stars takes at
      // least one character.
      for (; *s != '\0'; ++s)
        if (reference_glob(s, p)) return true;
      return false;
    }
    if (*s == '\0' || (*p != '?' && *p != *s)) return false;
    ++s;
    ++p;
  }
}

bool reference_list_match(const std::string& name, std::string_view list) {
  bool positive = false;
  for (std::size_t i = 0; i < list.size();) {
    const bool negated = list[i] == '!';
    if (negated) ++i;
    std::string sub;
    for (; i < list.size() && list[i] != ','; ++i)
      sub += (list[i] >= 'A' && list[i] <= 'Z') ? static_cast<char>(list[i] + 32) : list[i];
    if (sub.size() >= 1023) return false;
    if (i < list.size()) ++i;
    if (reference_glob(name.c_str(), sub.c_str())) {
      // A negated match decides at once, whatever matched before: "*.a,!x.a" refuses x.a although
      // the first pattern accepts it. A list of negations alone accepts nothing.
      if (negated) return false;
      positive = true;
    }
  }
  return positive;
}

const char* status_name(HostKeyStatus s) {
  switch (s) {
    case HostKeyStatus::Known: return "known";
    case HostKeyStatus::Unknown: return "unknown";
    case HostKeyStatus::Changed: return "changed";
    case HostKeyStatus::OtherTypeOnly: return "other type only";
    case HostKeyStatus::Revoked: return "revoked";
    case HostKeyStatus::Unreadable: return "unreadable";
  }
  return "?";
}

}  // namespace

std::vector<std::string> check_host_key_input(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> problems;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string host(take_line(rest));
  const int port = port_of(take_line(rest));
  const Presented presented = presented_key(take_line(rest));
  const std::string_view file = rest;

  const auto first = session::classify_host_key(file, host, port, presented.key);
  const auto second = session::classify_host_key(file, host, port, presented.key);
  if (first.status != second.status || first.line != second.line) problems.push_back("two answers for one input");
  if ((first.line == 0) != (first.status == HostKeyStatus::Unknown))
    problems.push_back(std::string("line ") + std::to_string(first.line) + " for " + status_name(first.status));
  if (first.line > line_count(file)) problems.push_back("line " + std::to_string(first.line) + " is past the end");

  const std::string name = session::known_hosts_name(host, port);
  const std::vector<std::string> types = session::recorded_key_types(file, name);
  if (types != session::recorded_key_types(file, name)) problems.push_back("two lists of recorded types");
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (types[i] == "unknown") problems.push_back("a type without a name");
    if (std::find(types.begin(), types.begin() + static_cast<long>(i), types[i]) !=
        types.begin() + static_cast<long>(i))
      problems.push_back("type listed twice: " + types[i]);
  }

  if (first.status == HostKeyStatus::Unknown && plain_host_name(host) && session::recordable_host_name(name) &&
      !presented.key.type.certificate) {
    std::string appended(file);
    if (!appended.empty() && appended.back() != '\n') appended += '\n';
    appended +=
        name + " " + session::key_type_name(presented.key.type) + " " + common::base64_encode(presented.blob) + "\n";
    const auto after = session::classify_host_key(appended, host, port, presented.key);
    if (after.status != HostKeyStatus::Known || after.line != line_count(appended))
      problems.push_back(std::string("the appended line leaves the host ") + status_name(after.status));
  }

  // The first line of the file as a host field, the host as the name.
  const std::string_view field = file.substr(0, std::min(file.find_first_of(" \t\n"), file.size()));
  // Fields starting with '|' are not compared as pattern lists, and a NUL would end the reference
  // matcher's C strings early, so both are left out.
  if (!field.empty() && field[0] != '|' && field.find('\0') == std::string_view::npos &&
      host.find('\0') == std::string::npos && host.size() <= kMaxReferenceLength &&
      field.size() <= kMaxReferenceLength) {
    std::string lowered;
    for (const char c : host) lowered += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    const bool expected = reference_list_match(lowered, field);
    if ((session::match_host_field(field, host) == session::HostFieldMatch::Yes) != expected)
      problems.push_back("pattern list " + std::string(field) + " against " + host + " is not OpenSSH's answer");
  }

  const std::string fingerprint = session::sha256_fingerprint(presented.blob);
  // A SHA-256 digest of 32 bytes takes 43 base64 characters without its one padding sign; with the
  // seven of "SHA256:" that makes 50.
  if (fingerprint.size() != 50 || fingerprint.rfind("SHA256:", 0) != 0 || fingerprint.back() == '=')
    problems.push_back("fingerprint " + fingerprint);
  return problems;
}

}  // namespace fuzz
