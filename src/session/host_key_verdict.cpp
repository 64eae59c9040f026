// What a known_hosts file says about a presented key, decided as OpenSSH's
// client decides it.
#include "session/host_key_verdict.h"

#include <algorithm>

#include "session/host_patterns.h"
#include "session/known_hosts_lines.h"

namespace session {
namespace {

// Judges a presented key against the known_hosts lines that name a host, and lists the key types
// recorded for it. Both work on the parsed lines from lines_naming and share this check for
// @revoked lines, which scans the whole list, so a revocation counts wherever it stands in the
// file.
bool revoked(const std::vector<HostKeyLine>& lines, const PublicKey& key, std::size_t* line = nullptr) {
  for (const HostKeyLine& l : lines) {
    if (l.marker == Marker::Revoked && l.key && same_plain_key(*l.key, key)) {
      if (line != nullptr) *line = l.number;
      return true;
    }
  }
  return false;
}

HostKeyVerdict decide(const std::vector<HostKeyLine>& lines, const PublicKey& presented) {
  if (std::size_t line = 0; revoked(lines, presented, &line)) return {HostKeyStatus::Revoked, line};
  std::size_t unreadable = 0, other = 0;
  bool same_type = false;
  for (const HostKeyLine& l : lines) {
    if (!l.key) {
      if (unreadable == 0) unreadable = l.number;
    } else if (l.marker == Marker::None) {
      if (same_key(*l.key, presented)) return {HostKeyStatus::Known, l.number};
      other = l.number;
      same_type = same_type || l.key->type == presented.type;
    }
  }
  if (same_type) return {HostKeyStatus::Changed, other};
  if (unreadable != 0) return {HostKeyStatus::Unreadable, unreadable};
  if (other != 0) return {HostKeyStatus::OtherTypeOnly, other};
  return {HostKeyStatus::Unknown, 0};
}

}  // namespace

HostKeyVerdict classify_host_key(std::string_view file, std::string_view host, int port, const PublicKey& presented) {
  return classify_host_key(file, known_hosts_name(host, port), host, port, presented);
}

HostKeyVerdict classify_host_key(std::string_view file, std::string_view name, std::string_view host, int port,
                                 const PublicKey& presented) {
  const HostKeyVerdict verdict = decide(lines_naming(file, name), presented);
  if (verdict.status != HostKeyStatus::Unknown || port == 22) return verdict;
  // The second lookup can only turn Unknown into Known; its other verdicts are dropped, so the
  // host stays new on this port.
  const HostKeyVerdict without_port = decide(lines_naming(file, known_hosts_name(host, 22)), presented);
  return without_port.status == HostKeyStatus::Known ? without_port : verdict;
}

std::vector<std::string> recorded_key_types(std::string_view file, std::string_view name) {
  const std::vector<HostKeyLine> lines = lines_naming(file, name);
  std::vector<KeyType> seen;
  std::vector<std::string> types;
  for (const HostKeyLine& l : lines) {
    if (!l.key || l.marker != Marker::None || l.key->type.certificate) continue;
    if (std::find(seen.begin(), seen.end(), l.key->type) != seen.end()) continue;
    // Noted before the revocation check, so a type whose first key is revoked is not brought back
    // by a later line.
    seen.push_back(l.key->type);
    if (!revoked(lines, *l.key)) types.push_back(key_type_name(l.key->type));
  }
  return types;
}

}  // namespace session
