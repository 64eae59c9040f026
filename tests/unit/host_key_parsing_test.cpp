// The pieces of a known_hosts line, in-process: Base64 as OpenSSH decodes it,
// host fields (patterns, negation, hashed names) and key blobs.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/base64.h"
#include "session/host_patterns.h"
#include "session/key_fingerprint.h"
#include "session/openssh_base64.h"
#include "session/ssh_key.h"
#include "unit/test_keys.h"

namespace {

using namespace test_keys;
using session::HostFieldMatch;

// A refusal is nullopt, which differs from the empty string that "" decodes to. The stray-bit
// cases follow from the bit counts: "AB==" carries 12 bits for one byte, and the last four are
// 0001; "AAB=" carries 18 bits for two bytes, and the last two are 01. Dropping such bits silently
// would let several texts stand for the same bytes.
TEST(OpenSshBase64, PaddingWhiteSpaceAndStrayBits) {
  struct Case {
    std::string text;
    std::optional<std::string> decoded;
  };
  const std::string zeros3(3, '\0');
  const std::vector<Case> cases = {
      {"", ""},
      {"AAAA", zeros3},
      {"AAA=", std::string(2, '\0')},
      {"AA==", std::string(1, '\0')},
      {"QUJD", "ABC"},
      {" A\tA\rA\nA\v\f", zeros3},      // white space anywhere is skipped
      {"AA= =", std::string(1, '\0')},  // even between the two "="
      {"AA== \r\n", std::string(1, '\0')},
      {"AAAA\0!!!", zeros3},  // ends at a NUL
      {"AA", std::nullopt},   // padding is required
      {"AAA", std::nullopt},
      {"A", std::nullopt},
      {"AA=", std::nullopt},
      {"A===", std::nullopt},
      {"AAAA=", std::nullopt},
      {"=", std::nullopt},
      {"AA==A", std::nullopt},  // only white space after the padding
      {"AB==", std::nullopt},   // bits past the last byte must be zero
      {"AAB=", std::nullopt},
      {"AA-A", std::nullopt},
      {"AA_A", std::nullopt},
  };
  for (const Case& c : cases) {
    // PrintToString escapes control characters, so the white space in a failing text can be seen.
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(session::openssh_base64_decode(c.text), c.decoded);
  }
}

TEST(OpenSshBase64, EncodesAsRfc4648AndDecodesBack) {
  EXPECT_EQ(common::base64_encode(""), "");
  EXPECT_EQ(common::base64_encode("f"), "Zg==");
  EXPECT_EQ(common::base64_encode("fo"), "Zm8=");
  EXPECT_EQ(common::base64_encode("foo"), "Zm9v");
  EXPECT_EQ(common::base64_encode("foobar"), "Zm9vYmFy");
  std::string bytes;
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(session::openssh_base64_decode(common::base64_encode(bytes)), bytes);
    // Growing by one byte a round takes the decoder through every padding form, from the empty
    // string up to 63 bytes. The values start at 200 and wrap, so bytes with the high bit set are
    // covered as well.
    bytes.push_back(static_cast<char>(i * 37 + 200));
  }
}

// A list answers Yes only if some plain pattern matches and no negated one does. That is why
// "!other" alone is No for example.com: the negation does not apply, but nothing else matches
// either. The comparison ignores case on both sides, and brackets are ordinary characters, not a
// character class.
TEST(HostField, PatternListsMatchAsAWhole) {
  // These two lengths stand on either side of the longest accepted pattern. The "!" is not part of
  // the length, so a negated pattern may have 1022 characters after it.
  const std::string a1022(1022, 'a'), a1023(1023, 'a');
  struct Case {
    std::string field;
    std::string name;
    HostFieldMatch expected;
  };
  const auto yes = HostFieldMatch::Yes, no = HostFieldMatch::No;
  const std::vector<Case> cases = {
      {"example.com", "example.com", yes},
      {"EXAMPLE.Com", "example.com", yes},
      {"example.com", "EXAMPLE.COM", yes},
      {"other,example.com", "example.com", yes},
      {"example.co", "example.com", no},
      {"*.com", "example.com", yes},
      {"*", "example.com", yes},
      {"e*e*m", "example.com", yes},
      {"*x*y*", "example.com", no},
      {"*.com", "*.example.com", yes},  // a "*" in the name is no wildcard
      {"*", "*x", yes},
      // A trailing "*" matches the empty rest too.
      {"example.com*", "example.com", yes},
      {"web*", "web", yes},
      {"web**", "web", yes},
      {"w*b*", "web", yes},
      {"web*", "we", no},
      {"web*?", "web", no},
      {"*", "", yes},
      {"?xample.com", "example.com", yes},
      {"??xample.com", "example.com", no},
      {"[example.com]:2222", "[example.com]:2222", yes},
      {"example.com", "[example.com]:2222", no},
      {"[example.com]:*", "[example.com]:2222", yes},
      {"", "example.com", no},
      {",,", "example.com", no},
      // A matching negated pattern fails the list wherever it stands.
      {"!example.com,*", "example.com", no},
      {"*,!example.com", "example.com", no},
      {"*.com,!example.com,example.com", "example.com", no},
      {"!*.com,example.com", "example.com", no},
      {"!other,*", "example.com", yes},
      {"!other", "example.com", no},
      {"!", "example.com", no},
      // 1022 characters are the longest pattern; a longer one fails the list
      // from there on (a negation before it still counts).
      {a1022 + ",example.com", "example.com", yes},
      {"!" + a1022 + ",example.com", "example.com", yes},
      {a1023 + ",example.com", "example.com", no},
      {"example.com," + a1023, "example.com", no},
      {a1022, a1022, yes},
      {a1023, a1023, no},
      // Backtracking that a naive glob takes exponential time for.
      {"*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", std::string(200, 'a'), no},
  };
  for (const Case& c : cases) {
    // Some fields run past a thousand characters; the trace shows the first 60 of each.
    SCOPED_TRACE(c.field.substr(0, 60) + " / " + c.name.substr(0, 60));
    EXPECT_EQ(session::match_host_field(c.field, c.name), c.expected);
  }
}

TEST(HostField, HashedNames) {
  // The salt must be 20 bytes, the size of a SHA-1 digest. Twenty bytes encode to 28 characters,
  // the last of them "=", and so does the HMAC, which gives the lengths below.
  const std::string salt = "0123456789abcdefghij";
  const std::string name = "[example.com]:2222";
  const std::string hashed = session::hash_host_name(name, salt);
  ASSERT_EQ(hashed.rfind("|1|MDEyMzQ1Njc4OWFiY2RlZmdoaWo=|", 0), 0u) << hashed;
  ASSERT_EQ(hashed.size(), 3 + 28 + 1 + 28u);
  // Skips "|1|", the 28 characters of salt and the second "|", 32 in all, to leave the encoded
  // HMAC. The malformed cases reuse it so that only their salt is at fault.
  const std::string hmac = hashed.substr(32);
  struct Case {
    std::string field;
    std::string name;
    HostFieldMatch expected;
  };
  // Malformed is for a field whose structure or salt cannot be read: a missing separator, another
  // version number, a salt that does not decode to 20 bytes. A readable salt followed by a hash
  // that does not fit, such as "AAAA", is an ordinary No.
  const std::vector<Case> cases = {
      {hashed, name, HostFieldMatch::Yes},
      {hashed, "example.com", HostFieldMatch::No},
      {session::hash_host_name(name, "another salt 20 char"), name, HostFieldMatch::Yes},
      {hashed + ",*", name, HostFieldMatch::No},  // one hashed name, never a list
      {hashed + "x", name, HostFieldMatch::No},
      {"|1|MDEyMzQ1Njc4OWFiY2RlZmdoaWo=|AAAA", name, HostFieldMatch::No},
      {"|1|MDEyMzQ1Njc4OWFiY2RlZmdoaWo|" + hmac, name, HostFieldMatch::Malformed},   // salt unpadded
      {"|1|MDEyMzQ1Njc4OWFiY2RlZmdoaQ==|" + hmac, name, HostFieldMatch::Malformed},  // 19-byte salt
      {"|1|" + hashed.substr(3, 28), name, HostFieldMatch::Malformed},               // no second "|"
      {"|1||" + hmac, name, HostFieldMatch::Malformed},
      {"|1|!!!!|" + hmac, name, HostFieldMatch::Malformed},
      {"|2|" + hashed.substr(3), name, HostFieldMatch::Malformed},
      {"|1", name, HostFieldMatch::Malformed},
      {"|", name, HostFieldMatch::Malformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(session::match_host_field(c.field, c.name), c.expected);
  }
}

TEST(HostField, KnownHostsName) {
  // The limit equals that of a pattern in match_host_field: a longer name, once written as a plain
  // entry, would never match itself.
  EXPECT_TRUE(session::recordable_host_name(std::string(1022, 'a')));
  EXPECT_FALSE(session::recordable_host_name(std::string(1023, 'a')));
  // The name is lower-cased and stays bare on port 22; any other port adds brackets and the
  // number. The result is what the host fields are matched against, so both sides must use this
  // form.
  EXPECT_EQ(session::known_hosts_name("Example.COM", 22), "example.com");
  EXPECT_EQ(session::known_hosts_name("Example.COM", 2222), "[example.com]:2222");
  EXPECT_EQ(session::known_hosts_name("::1", 830), "[::1]:830");
}

// Builds a certificate blob of kEdA's key; the signature is not checked.
std::string certificate(std::uint32_t cert_type, const std::string& ca_blob, const std::string& trailer = {}) {
  const std::vector<std::string> key = fields_of(kEdA);
  // The number is big-endian, so a small certificate type belongs in the last byte.
  const std::string u64(8, '\0'), u32{0, 0, 0, static_cast<char>(cert_type)};
  // The fields must stand in this order, since the reader finds each by position. The host name is
  // wrapped twice because the principals are a list of strings inside one string. ca_blob goes in
  // as given, so a caller can put a stray byte inside the CA key's field, while trailer adds one
  // after the whole certificate.
  return wire("ssh-ed25519-cert-v01@openssh.com") + wire("nonce") + wire(key[1]) + u64 + u32 + wire("id") +
         wire(wire("host.example.com")) + u64 + std::string(8, '\xff') + wire("") + wire("") + wire("") +
         wire(ca_blob) + wire(wire("ssh-ed25519") + wire(std::string(64, 's'))) + trailer;
}

TEST(RecordedKey, ReadAsOpenSshReadsIt) {
  const std::vector<std::string> ed = fields_of(kEdA), ec = fields_of(kEc256), rsa = fields_of(kRsa);
  std::string bad_point = ec[2];
  // Flips the lowest bit of y and leaves x alone, so the point has the right length and form and
  // only the curve equation can refuse it.
  bad_point.back() ^= 1;
  std::string compressed = ec[2].substr(0, 33);
  // The prefix is 2 or 3 by the parity of y, so this names the same valid point as ec[2]. What
  // gets refused is the compressed form, not the point.
  compressed[0] = static_cast<char>(2 + (ec[2].back() & 1));
  const std::string e_with_zeros = std::string(2, '\0') + rsa[1];
  // The first byte adds one bit to the 760 of the other 95. Its top bit is clear, so the number is
  // positive and only its size is at fault; the lone "\x81" used as an exponent below has the top
  // bit set and so is negative.
  const std::string small_modulus = "\x01" + std::string(95, '\x55');  // 761 bits
  const std::string ca = blob_of(kCa);

  struct Case {
    const char* name;
    std::string type;
    std::string base64;
    bool readable;
  };
  // The type on the line must be a full name and agree with the blob, but the name inside the blob
  // may be a short one if it still settles the type. "ECDSA" does not, as it leaves the curve
  // open. Lengths must come out exactly: an ed25519 blob has 4 + 11 + 4 + 32 = 51 bytes, so 50 are
  // too few. The P-256 blob has 104, two over a multiple of three, so cutting the last character
  // removes its one "=".
  const std::vector<Case> cases = {
      {"ed25519", type_of(kEdA), base64_of(kEdA), true},
      {"ecdsa P-256", type_of(kEc256), base64_of(kEc256), true},
      {"ecdsa P-384", type_of(kEc384), base64_of(kEc384), true},
      {"rsa", type_of(kRsa), base64_of(kRsa), true},
      {"dsa", type_of(kDsa), base64_of(kDsa), true},
      {"certificate", type_of(kCertOfEdA), base64_of(kCertOfEdA), true},
      {"rsa as rsa-sha2-256", "rsa-sha2-256", base64_of(kRsa), true},
      {"rsa as rsa-sha2-512", "rsa-sha2-512", base64_of(kRsa), true},
      {"comment-like junk is not a type", "ssh-ed25519x", base64_of(kEdA), false},
      {"libssh's short type name on the line", "ecdsa", base64_of(kEc256), false},
      {"short type name on the line", "ED25519", base64_of(kEdA), false},
      {"short type name in the blob", type_of(kEdA), base64(wire("ED25519") + wire(ed[1])), true},
      {"short type name in the blob, any case", type_of(kRsa), base64(wire("rsa") + wire(rsa[1]) + wire(rsa[2])), true},
      {"rsa-sha2-256 in the blob", type_of(kRsa), base64(wire("rsa-sha2-256") + wire(rsa[1]) + wire(rsa[2])), true},
      {"short ECDSA name in the blob has no curve", type_of(kEc256), base64(wire("ECDSA") + wire(ec[1]) + wire(ec[2])),
       false},
      {"blob of another type", type_of(kRsa), base64_of(kEdA), false},
      {"blob of another curve", type_of(kEc256), base64_of(kEc384), false},
      {"curve named differently inside", type_of(kEc256), base64(wire(ec[0]) + wire("nistp384") + wire(ec[2])), false},
      {"certificate on a plain line", type_of(kEdA), base64_of(kCertOfEdA), false},
      {"plain key on a certificate line", type_of(kCertOfEdA), base64_of(kEdA), false},
      {"a byte after the key", type_of(kEdA), base64(blob_of(kEdA) + '\0'), false},
      {"a byte missing", type_of(kEdA), base64(blob_of(kEdA).substr(0, 50)), false},
      {"ed25519 key of 31 bytes", type_of(kEdA), base64(wire(ed[0]) + wire(ed[1].substr(1))), false},
      {"NUL ending a text field", type_of(kEdA), base64(wire(ed[0] + '\0') + wire(ed[1])), true},
      {"NUL inside a text field", type_of(kEdA), base64(wire("ssh-\0ed25519") + wire(ed[1])), false},
      {"ecdsa point off the curve", type_of(kEc256), base64(wire(ec[0]) + wire(ec[1]) + wire(bad_point)), false},
      {"compressed ecdsa point", type_of(kEc256), base64(wire(ec[0]) + wire(ec[1]) + wire(compressed)), false},
      {"rsa exponent with leading zeros", type_of(kRsa), base64(wire(rsa[0]) + wire(e_with_zeros) + wire(rsa[2])),
       true},
      {"rsa modulus under 1024 bits", type_of(kRsa), base64(wire(rsa[0]) + wire(rsa[1]) + wire(small_modulus)), false},
      {"negative rsa exponent", type_of(kRsa), base64(wire(rsa[0]) + wire("\x81") + wire(rsa[2])), false},
      {"unknown type", "ssh-foo", base64(wire("ssh-foo") + wire(ed[1])), false},
      {"base64 that is not padded", type_of(kEc256), base64_of(kEc256).substr(0, base64_of(kEc256).size() - 1), false},
      {"security-key ecdsa", "sk-ecdsa-sha2-nistp256@openssh.com",
       base64(wire("sk-ecdsa-sha2-nistp256@openssh.com") + wire(ec[1]) + wire(ec[2]) + wire("ssh:")), true},
      {"security-key ecdsa named for webauthn", "webauthn-sk-ecdsa-sha2-nistp256@openssh.com",
       base64(wire("sk-ecdsa-sha2-nistp256@openssh.com") + wire(ec[1]) + wire(ec[2]) + wire("ssh:")), true},
      {"host certificate", type_of(kCertOfEdA), base64(certificate(2, ca)), true},
      {"user certificate", type_of(kCertOfEdA), base64(certificate(1, ca)), true},
      {"certificate of type 3", type_of(kCertOfEdA), base64(certificate(3, ca)), false},
      {"certificate signed by a certificate", type_of(kCertOfEdA), base64(certificate(2, blob_of(kCertOfEdA))), false},
      {"certificate with a byte after it", type_of(kCertOfEdA), base64(certificate(2, ca, "x")), false},
      {"certificate whose CA key has a byte after it", type_of(kCertOfEdA), base64(certificate(2, ca + "x")), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only whether the key can be read is checked here; what was read is compared in the next
    // test.
    EXPECT_EQ(session::read_recorded_key(c.type, c.base64).has_value(), c.readable);
  }
}

TEST(RecordedKey, ComparedByTypeFamilyAndMaterial) {
  using session::same_key;
  using session::same_plain_key;
  const std::vector<std::string> rsa = fields_of(kRsa);
  // The line says rsa-sha2-512 while the blob says ssh-rsa. Both name the same kind of key, so it
  // must equal the plain RSA key and report its type as "ssh-rsa".
  const auto rsa_512 = session::read_recorded_key("rsa-sha2-512", base64_of(kRsa));
  // Three zero bytes before the exponent change the blob but not the number, so equality must rest
  // on the values and not on the bytes as recorded.
  const auto rsa_zeros = session::read_recorded_key(
      "ssh-rsa", base64(wire("ssh-rsa") + wire(std::string(3, '\0') + rsa[1]) + wire(rsa[2])));
  // Both are dereferenced below, which is undefined for an empty optional, so the test has to stop
  // here on a failure.
  ASSERT_TRUE(rsa_512 && rsa_zeros);
  EXPECT_TRUE(same_key(*rsa_512, key(kRsa)));
  EXPECT_TRUE(same_key(*rsa_zeros, key(kRsa)));
  EXPECT_FALSE(same_key(key(kEdA), key(kEdB)));
  EXPECT_FALSE(same_key(key(kEc256), key(kEc384)));
  // A certificate is another type than the key it certifies, but holds it.
  EXPECT_FALSE(same_key(key(kCertOfEdA), key(kEdA)));
  // same_plain_key looks past the certificate to the key it holds, yet still compares the
  // material: the certificate of key A does not pass for key B.
  EXPECT_TRUE(same_plain_key(key(kCertOfEdA), key(kEdA)));
  EXPECT_FALSE(same_plain_key(key(kCertOfEdA), key(kEdB)));
  EXPECT_EQ(session::key_type_name(rsa_512->type), "ssh-rsa");
  EXPECT_EQ(session::key_type_name(key(kEc384).type), "ecdsa-sha2-nistp384");
  EXPECT_EQ(session::key_type_name(key(kCertOfEdA).type), "ssh-ed25519-cert-v01@openssh.com");
}

TEST(RecordedKey, PresentedBlobs) {
  for (const std::string& k : {kEdA, kEc256, kEc384, kRsa, kDsa}) {
    SCOPED_TRACE(type_of(k));
    // Here there is no type from a line to compare with; the type comes from the blob alone.
    const auto presented = session::read_key_blob(blob_of(k));
    ASSERT_TRUE(presented.has_value());
    EXPECT_TRUE(session::same_key(*presented, key(k)));
    EXPECT_EQ(session::key_type_name(presented->type), type_of(k));
    const std::string fingerprint = session::sha256_fingerprint(blob_of(k));
    EXPECT_EQ(fingerprint.rfind("SHA256:", 0), 0u);
    // The prefix "SHA256:" takes 7 characters, and 256 bits at six to a character need 43.
    EXPECT_EQ(fingerprint.size(), 7 + 43u) << fingerprint;  // 32 bytes, no padding
  }
  // Neither an empty blob nor a whole key with one byte after it is accepted, the same strictness
  // as for recorded keys.
  EXPECT_FALSE(session::read_key_blob("").has_value());
  EXPECT_FALSE(session::read_key_blob(blob_of(kEdA) + "x").has_value());
}

}  // namespace
