// Matching a known_hosts host field against a host name: pattern lists and
// hashed names, as OpenSSH 9.2 matches them.
#include "session/host_patterns.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "common/ascii.h"
#include "common/base64.h"
#include "session/host_names.h"
#include "session/openssh_base64.h"

namespace session {
namespace {

constexpr std::string_view kHashMagic = "|1|";
constexpr std::size_t kSaltBytes = 20;  // one SHA-1 digest
constexpr std::size_t kMaxSaltText = 1024;

// "*" and "?" globbing: the classic one-pass match with one place to go back
// to, so no pattern can make it take more than |text| x |pattern| steps.
bool glob_match(std::string_view text, std::string_view pattern) {
  std::size_t t = 0, p = 0;
  std::size_t star = std::string_view::npos, star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++t;
      ++p;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

enum class ListMatch { No, Yes, Negated };

ListMatch match_pattern_list(std::string_view name, std::string_view list) {
  bool positive = false;
  std::string pattern;
  for (std::size_t i = 0; i < list.size();) {
    const bool negated = list[i] == '!';
    if (negated) ++i;
    pattern.clear();
    for (; i < list.size() && list[i] != ','; ++i) {
      if (pattern.size() == kMaxHostPattern) return ListMatch::No;
      pattern.push_back(common::to_lower(list[i]));
    }
    if (i < list.size()) ++i;  // the comma
    if (glob_match(name, pattern)) {
      if (negated) return ListMatch::Negated;
      positive = true;
    }
  }
  return positive ? ListMatch::Yes : ListMatch::No;
}

std::string hmac_sha1(std::string_view key, std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
           data.size(), digest, &length) == nullptr)
    return {};
  return std::string(reinterpret_cast<const char*>(digest), length);
}

HostFieldMatch match_hashed(std::string_view field, std::string_view name) {
  if (field.substr(0, kHashMagic.size()) != kHashMagic) return HostFieldMatch::Malformed;
  const std::string_view rest = field.substr(kHashMagic.size());
  const std::size_t bar = rest.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar > kMaxSaltText) return HostFieldMatch::Malformed;
  const std::optional<std::string> salt = openssh_base64_decode(rest.substr(0, bar));
  if (!salt || salt->size() != kSaltBytes) return HostFieldMatch::Malformed;
  // The field must be exactly what hashing the name with this salt writes.
  return field == hash_host_name(name, *salt) ? HostFieldMatch::Yes : HostFieldMatch::No;
}

}  // namespace

std::string hash_host_name(std::string_view name, std::string_view salt) {
  return std::string(kHashMagic) + common::base64_encode(salt) + "|" + common::base64_encode(hmac_sha1(salt, name));
}

HostFieldMatch match_host_field(std::string_view field, std::string_view name) {
  if (!field.empty() && field[0] == '|') return match_hashed(field, name);
  std::string lowered;
  for (const char c : name) lowered.push_back(common::to_lower(c));
  return match_pattern_list(lowered, field) == ListMatch::Yes ? HostFieldMatch::Yes : HostFieldMatch::No;
}

}  // namespace session
