// Public keys as OpenSSH 9.2 reads them from a known_hosts line: a key type
// name, then the key blob in Base64 (the SSH wire format: a string naming the
// type, then the key's fields). Certificates are read for the key they
// certify.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace session {

enum class KeyFamily { Rsa, Dsa, Ecdsa, Ed25519, EcdsaSk, Ed25519Sk };

struct KeyType {
  KeyFamily family = KeyFamily::Ed25519;
  int curve_bits = 0;  // ECDSA: 256, 384 or 521; otherwise 0
  bool certificate = false;
  bool operator==(const KeyType&) const = default;
};

struct PublicKey {
  KeyType type;
  // The fields that make the key (for a certificate, those of the key it
  // certifies), encoded so that equal bytes mean the same key to OpenSSH:
  // numbers without leading zeros, text without a trailing NUL.
  std::string material;
};

// OpenSSH's name of the type: "ssh-rsa", "ecdsa-sha2-nistp256",
// "ssh-ed25519-cert-v01@openssh.com", ...
std::string key_type_name(const KeyType& type);

// The same key of the same type (OpenSSH's sshkey_equal): how a recorded key
// is found. A certificate never equals a plain key.
bool same_key(const PublicKey& a, const PublicKey& b);

// The same plain key, a certificate standing for the key it certifies
// (OpenSSH's sshkey_equal_public): how a revoked key is found.
bool same_plain_key(const PublicKey& a, const PublicKey& b);

// The key of a known_hosts line from its type field and its Base64 field;
// nothing where OpenSSH finds the line invalid: a type name OpenSSH does not
// know, Base64 it refuses, a blob of another type than the line names, a
// malformed or out-of-range field, bytes after the key.
std::optional<PublicKey> read_recorded_key(std::string_view type_name, std::string_view base64);

// A key blob as a server presents it; nothing if OpenSSH could not read it.
std::optional<PublicKey> read_key_blob(std::string_view blob);

}  // namespace session
