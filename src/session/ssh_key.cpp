// Public keys as OpenSSH 9.2 reads them from a known_hosts line.
#include "session/ssh_key.h"

#include <array>
#include <cstdint>

#include "common/ascii.h"
#include "session/ec_point.h"
#include "session/openssh_base64.h"

namespace session {
namespace {

struct NamedType {
  std::string_view name;
  KeyType type;
};

// Every type name OpenSSH 9.2 (as built by Debian: DSA and security keys,
// no XMSS) knows, the usual name of each type first. A line may use any of
// them: "rsa-sha2-512" names an RSA key as "ssh-rsa" does.
constexpr std::array<NamedType, 21> kTypeNames = {{
    {"ssh-ed25519", {KeyFamily::Ed25519, 0, false}},
    {"ssh-ed25519-cert-v01@openssh.com", {KeyFamily::Ed25519, 0, true}},
    {"sk-ssh-ed25519@openssh.com", {KeyFamily::Ed25519Sk, 0, false}},
    {"sk-ssh-ed25519-cert-v01@openssh.com", {KeyFamily::Ed25519Sk, 0, true}},
    {"ssh-rsa", {KeyFamily::Rsa, 0, false}},
    {"ssh-rsa-cert-v01@openssh.com", {KeyFamily::Rsa, 0, true}},
    {"rsa-sha2-256", {KeyFamily::Rsa, 0, false}},
    {"rsa-sha2-512", {KeyFamily::Rsa, 0, false}},
    {"rsa-sha2-256-cert-v01@openssh.com", {KeyFamily::Rsa, 0, true}},
    {"rsa-sha2-512-cert-v01@openssh.com", {KeyFamily::Rsa, 0, true}},
    {"ssh-dss", {KeyFamily::Dsa, 0, false}},
    {"ssh-dss-cert-v01@openssh.com", {KeyFamily::Dsa, 0, true}},
    {"ecdsa-sha2-nistp256", {KeyFamily::Ecdsa, 256, false}},
    {"ecdsa-sha2-nistp384", {KeyFamily::Ecdsa, 384, false}},
    {"ecdsa-sha2-nistp521", {KeyFamily::Ecdsa, 521, false}},
    {"ecdsa-sha2-nistp256-cert-v01@openssh.com", {KeyFamily::Ecdsa, 256, true}},
    {"ecdsa-sha2-nistp384-cert-v01@openssh.com", {KeyFamily::Ecdsa, 384, true}},
    {"ecdsa-sha2-nistp521-cert-v01@openssh.com", {KeyFamily::Ecdsa, 521, true}},
    {"sk-ecdsa-sha2-nistp256@openssh.com", {KeyFamily::EcdsaSk, 256, false}},
    {"sk-ecdsa-sha2-nistp256-cert-v01@openssh.com", {KeyFamily::EcdsaSk, 256, true}},
    {"webauthn-sk-ecdsa-sha2-nistp256@openssh.com", {KeyFamily::EcdsaSk, 256, false}},
}};

// Inside a blob (not on the line), OpenSSH also takes these short names of
// the plain types, in any case. An ECDSA key named so has no curve and is
// refused.
constexpr std::array<NamedType, 6> kShortNames = {{
    {"RSA", {KeyFamily::Rsa, 0, false}},
    {"DSA", {KeyFamily::Dsa, 0, false}},
    {"ECDSA", {KeyFamily::Ecdsa, 0, false}},
    {"ED25519", {KeyFamily::Ed25519, 0, false}},
    {"ECDSA-SK", {KeyFamily::EcdsaSk, 0, false}},
    {"ED25519-SK", {KeyFamily::Ed25519Sk, 0, false}},
}};

constexpr std::size_t kMaxString = 0x8000000 - 4;  // OpenSSH's largest buffer
constexpr std::size_t kMaxNumberBytes = 2048;      // 16384-bit numbers
constexpr std::size_t kMinRsaBits = 1024;
constexpr std::size_t kEd25519KeyBytes = 32;
constexpr int kMaxPrincipals = 256;

std::optional<KeyType> type_named(std::string_view name) {
  for (const NamedType& t : kTypeNames)
    if (t.name == name) return t.type;
  return std::nullopt;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (common::to_lower(a[i]) != common::to_lower(b[i])) return false;
  }
  return true;
}

std::optional<KeyType> type_named_in_blob(std::string_view name) {
  if (const auto type = type_named(name)) return type;
  for (const NamedType& t : kShortNames)
    if (same_ignoring_case(t.name, name)) return t.type;
  return std::nullopt;
}

int curve_bits_named(std::string_view curve) {
  if (curve == "nistp256") return 256;
  if (curve == "nistp384") return 384;
  if (curve == "nistp521") return 521;
  return 0;
}

// Reads the SSH wire format; the first malformed field clears `ok`, after
// which every read gives nothing.
struct WireReader {
  std::string_view rest;
  bool ok = true;

  std::string_view bytes(std::uint64_t n) {
    if (!ok || rest.size() < n) {
      ok = false;
      return {};
    }
    const std::string_view taken = rest.substr(0, n);
    rest.remove_prefix(n);
    return taken;
  }
  std::uint64_t number(int n_bytes) {
    std::uint64_t value = 0;
    for (const char c : bytes(n_bytes)) value = (value << 8) | static_cast<unsigned char>(c);
    return value;
  }
  std::string_view string() {
    const std::uint64_t length = number(4);
    if (length > kMaxString) ok = false;
    return bytes(length);
  }
  // A string that may hold a NUL only as its last byte, which is not part
  // of the text.
  std::string_view text() {
    std::string_view s = string();
    const std::size_t nul = s.find('\0');
    if (nul != std::string_view::npos && nul + 1 != s.size()) ok = false;
    return s.substr(0, nul);
  }
  // A non-negative multiple-precision integer, without its leading zeros.
  std::string_view mpint() {
    std::string_view d = string();
    if (!d.empty() && (static_cast<unsigned char>(d[0]) & 0x80) != 0) ok = false;
    if (d.size() > kMaxNumberBytes + 1 || (d.size() == kMaxNumberBytes + 1 && d[0] != 0)) ok = false;
    while (!d.empty() && d[0] == 0) d.remove_prefix(1);
    return d;
  }
};

void put_field(std::string& material, std::string_view field) {
  const auto n = static_cast<std::uint32_t>(field.size());
  for (int shift = 24; shift >= 0; shift -= 8) material.push_back(static_cast<char>((n >> shift) & 0xFF));
  material.append(field);
}

std::size_t bit_length(std::string_view number) {
  if (number.empty()) return 0;
  std::size_t bits = 8 * (number.size() - 1);
  for (auto top = static_cast<unsigned char>(number[0]); top != 0; top >>= 1) ++bits;
  return bits;
}

// The key's own fields, as the type read from the blob names them.
bool read_key_fields(WireReader& in, const KeyType& type, std::string& material) {
  switch (type.family) {
    case KeyFamily::Rsa: {
      const std::string_view e = in.mpint(), n = in.mpint();
      if (!in.ok || bit_length(n) < kMinRsaBits) return false;
      put_field(material, e);
      put_field(material, n);
      return true;
    }
    case KeyFamily::Dsa:
      for (int i = 0; i < 4; ++i) put_field(material, in.mpint());  // p, q, g, y
      return in.ok;
    case KeyFamily::Ecdsa:
    case KeyFamily::EcdsaSk: {
      if (type.curve_bits == 0 || curve_bits_named(in.text()) != type.curve_bits) return false;
      const std::string_view point = in.string();
      if (!in.ok || !valid_ec_public_point(type.curve_bits, point)) return false;
      put_field(material, point);
      break;
    }
    case KeyFamily::Ed25519:
    case KeyFamily::Ed25519Sk: {
      const std::string_view key = in.string();
      if (!in.ok || key.size() != kEd25519KeyBytes) return false;
      put_field(material, key);
      break;
    }
  }
  if (type.family == KeyFamily::EcdsaSk || type.family == KeyFamily::Ed25519Sk) put_field(material, in.text());
  return in.ok;
}

std::optional<PublicKey> read_blob(std::string_view blob, bool certificate_allowed);

// What follows the certified key's fields. The CA's signature is read but
// not checked: a certificate in a known_hosts file can only make the worker
// refuse a host (revoked, or recorded with another key) or be passed over
// (@cert-authority), so a signature that does not hold never lets a host in.
bool read_certificate_body(WireReader& in) {
  in.bytes(8);  // serial
  const std::uint64_t cert_type = in.number(4);
  in.text();  // key id
  const std::string_view principals = in.string();
  in.bytes(16);  // valid after, valid before
  const std::string_view critical_options = in.string(), extensions = in.string();
  in.string();  // reserved
  const std::string_view signature_key = in.string();
  in.string();                                                     // signature
  if (!in.ok || (cert_type != 1 && cert_type != 2)) return false;  // user or host

  WireReader names{principals};
  for (int count = 0; names.ok && !names.rest.empty(); ++count) {
    if (count == kMaxPrincipals) return false;
    names.text();
  }
  if (!names.ok) return false;
  for (const std::string_view section : {critical_options, extensions}) {
    WireReader pairs{section};
    while (pairs.ok && !pairs.rest.empty()) {
      pairs.string();
      pairs.string();
    }
    if (!pairs.ok) return false;
  }
  return read_blob(signature_key, /*certificate_allowed=*/false).has_value();
}

std::optional<PublicKey> read_blob(std::string_view blob, bool certificate_allowed) {
  WireReader in{blob};
  const std::string_view name = in.text();
  if (!in.ok) return std::nullopt;
  const std::optional<KeyType> type = type_named_in_blob(name);
  if (!type || (type->certificate && !certificate_allowed)) return std::nullopt;
  if (type->certificate) in.string();  // nonce
  PublicKey key{*type, {}};
  if (!read_key_fields(in, *type, key.material)) return std::nullopt;
  if (type->certificate && !read_certificate_body(in)) return std::nullopt;
  if (!in.ok || !in.rest.empty()) return std::nullopt;
  return key;
}

}  // namespace

std::string key_type_name(const KeyType& type) {
  for (const NamedType& t : kTypeNames)
    if (t.type == type) return std::string(t.name);
  return "unknown";
}

bool same_plain_key(const PublicKey& a, const PublicKey& b) {
  return a.type.family == b.type.family && a.type.curve_bits == b.type.curve_bits && a.material == b.material;
}

bool same_key(const PublicKey& a, const PublicKey& b) {
  return !a.type.certificate && !b.type.certificate && same_plain_key(a, b);
}

std::optional<PublicKey> read_recorded_key(std::string_view type_name, std::string_view base64) {
  const std::optional<KeyType> line_type = type_named(type_name);
  if (!line_type) return std::nullopt;
  const std::optional<std::string> blob = openssh_base64_decode(base64);
  if (!blob) return std::nullopt;
  std::optional<PublicKey> key = read_blob(*blob, /*certificate_allowed=*/true);
  // The blob must hold a key of the type the line names (for ECDSA, of the
  // same curve).
  if (!key || !(key->type == *line_type)) return std::nullopt;
  return key;
}

std::optional<PublicKey> read_key_blob(std::string_view blob) { return read_blob(blob, /*certificate_allowed=*/true); }

}  // namespace session
