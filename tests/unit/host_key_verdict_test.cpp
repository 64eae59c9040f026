// The host-key classifier on a table of known_hosts files, in-process: what
// the file says about a presented key, and which key types to ask for first.
#include "session/host_key_verdict.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/host_patterns.h"
#include "unit/test_keys.h"

namespace {

using namespace test_keys;
using session::HostKeyStatus;

// Has no default label, so compilers that warn about unhandled enumerators can point out a status
// added later. The return after the switch covers a value that is none of the enumerators.
const char* status_name(HostKeyStatus s) {
  switch (s) {
    case HostKeyStatus::Known: return "Known";
    case HostKeyStatus::Unknown: return "Unknown";
    case HostKeyStatus::Changed: return "Changed";
    case HostKeyStatus::OtherTypeOnly: return "OtherTypeOnly";
    case HostKeyStatus::Revoked: return "Revoked";
    case HostKeyStatus::Unreadable: return "Unreadable";
  }
  return "?";
}

// One row of a table, filled by position, so the order of the fields matters to every row below.
// The last three have defaults for the usual question, and a row that changes the port must also
// spell out the key and the host before it.
struct Case {
  const char* name;
  std::string file;
  HostKeyStatus status;
  std::size_t line;
  // Written as the type and the base64 text, just as in a file line, so the same constant can be
  // put into the file and presented as the key.
  std::string presented = kEdA;
  std::string host = "example.com";
  int port = 22;
};

// Runs each row through the classifier. The expectations do not stop the loop, so one failing row
// does not hide the later ones, and the trace adds the row's name to a failure.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const session::HostKeyVerdict v = session::classify_host_key(c.file, c.host, c.port, key(c.presented));
    // Compared as names so that a failure prints the two statuses as words.
    EXPECT_STREQ(status_name(v.status), status_name(c.status));
    EXPECT_EQ(v.line, c.line);
  }
}

const std::string kHost = "example.com ";
// Built from kHost, so it has to stay below it: such strings are initialised in the order in which
// they are defined. Each line carries its own line feed, which lets the rows join lines into a
// file and count them.
const std::string kEdALine = kHost + kEdA + "\n";
const std::string kEdBLine = kHost + kEdB + "\n";

TEST(ClassifyHostKey, KnownUnknownChanged) {
  check({
      {"empty file", "", HostKeyStatus::Unknown, 0},
      {"comments and blank lines", "# hosts\n\n \t \n   # indented\n", HostKeyStatus::Unknown, 0},
      {"the key", kEdALine, HostKeyStatus::Known, 1},
      {"the key after comments", "# a\n\n" + kEdALine, HostKeyStatus::Known, 3},
      {"the key with a comment", kHost + kEdA + " root@example\n", HostKeyStatus::Known, 1},
      {"the key after blanks, tabs between fields",
       " \t example.com\t \t" + type_of(kEdA) + "\t" + base64_of(kEdA) + "\n", HostKeyStatus::Known, 1},
      {"CRLF", kHost + kEdA + "\r\n", HostKeyStatus::Known, 1},
      {"CRLF after a comment", kHost + kEdA + " c\r\n", HostKeyStatus::Known, 1},
      {"no final line feed", kHost + kEdA, HostKeyStatus::Known, 1},
      {"host name in capitals", "EXAMPLE.COM " + kEdA + "\n", HostKeyStatus::Known, 1},
      {"another host only", "other.com " + kEdB + "\n", HostKeyStatus::Unknown, 0},
      {"another key", kEdBLine, HostKeyStatus::Changed, 1},
      {"two other keys: the last one decides", kEdBLine + "# x\n" + kHost + kEc256 + "\n" + kEdBLine,
       HostKeyStatus::Changed, 4},
      {"another key, then the key", kEdBLine + kEdALine, HostKeyStatus::Known, 2},
      {"the key, then another key", kEdALine + kEdBLine, HostKeyStatus::Known, 1},
      {"another key among other hosts", "a.com " + kEdA + "\n" + kEdBLine + "b.com " + kEdA + "\n",
       HostKeyStatus::Changed, 2},
      {"another key of the same type, then one of another type", kEdBLine + kHost + kRsa + "\n", HostKeyStatus::Changed,
       2},
      {"a 200000-byte line", kHost + type_of(kEdA) + std::string(200000, ' ') + base64_of(kEdA) + "\n",
       HostKeyStatus::Known, 1},
  });
}

// OtherTypeOnly means the host has keys on record but none of the presented type. The curve is
// part of an ECDSA type, so nistp384 on file says nothing against a nistp256 key. The rsa-sha2
// names are signature algorithms over the same ssh-rsa key, so lines using them still match it. A
// certificate counts as a type of its own, even when it is made from the presented key.
TEST(ClassifyHostKey, KeyTypes) {
  check({
      {"only another type", kHost + kEc256 + "\n", HostKeyStatus::OtherTypeOnly, 1},
      {"only other types: the last one decides", kHost + kEc256 + "\n" + kHost + kDsa + "\n",
       HostKeyStatus::OtherTypeOnly, 2},
      {"ecdsa of another curve is another type", kHost + kEc384 + "\n", HostKeyStatus::OtherTypeOnly, 1, kEc256},
      {"ecdsa of the same curve", kHost + kEc256 + "\n", HostKeyStatus::Known, 1, kEc256},
      {"rsa recorded as rsa-sha2-512", kHost + "rsa-sha2-512 " + base64_of(kRsa) + "\n", HostKeyStatus::Known, 1, kRsa},
      {"rsa recorded as rsa-sha2-256", kHost + "rsa-sha2-256 " + base64_of(kRsa) + "\n", HostKeyStatus::Known, 1, kRsa},
      {"rsa presented, ed25519 recorded", kEdALine, HostKeyStatus::OtherTypeOnly, 1, kRsa},
      {"a certificate of the key is another type", kHost + kCertOfEdA + "\n", HostKeyStatus::OtherTypeOnly, 1},
      {"dsa", kHost + kDsa + "\n", HostKeyStatus::Known, 1, kDsa},
  });
}

TEST(ClassifyHostKey, Markers) {
  const std::string revoked = "@revoked " + kEdALine;
  check({
      {"revoked", revoked, HostKeyStatus::Revoked, 1},
      {"revoked, whatever else the file says", kEdALine + revoked, HostKeyStatus::Revoked, 2},
      {"revoked among several", kEdALine + "@revoked " + kEdBLine + revoked, HostKeyStatus::Revoked, 3},
      {"revoked under the name rsa-sha2-512",
       "@revoked example.com rsa-sha2-512 " + base64_of(kRsa) + "\n" + kHost + kRsa + "\n", HostKeyStatus::Revoked, 1,
       kRsa},
      {"revoked as a certificate of the key", "@revoked " + kHost + kCertOfEdA + "\n" + kEdALine,
       HostKeyStatus::Revoked, 1},
      {"another key revoked", "@revoked " + kEdBLine + kEdALine, HostKeyStatus::Known, 2},
      {"revoked for another host", "@revoked other.com " + kEdA + "\n" + kEdALine, HostKeyStatus::Known, 2},
      {"revoked for every host but this one", "@revoked *,!example.com " + kEdA + "\n", HostKeyStatus::Unknown, 0},
      {"revoked with blanks around", " \t@revoked \t example.com \t " + kEdA + "\n", HostKeyStatus::Revoked, 1},
      {"revoked, tab after the marker and no space on the line",
       "@revoked\texample.com\t" + type_of(kEdA) + "\t" + base64_of(kEdA) + "\n", HostKeyStatus::Revoked, 1},
      {"only a certificate authority", "@cert-authority " + kHost + kCa + "\n", HostKeyStatus::Unknown, 0},
      {"the key as a certificate authority", "@cert-authority *.com " + kEdA + "\n", HostKeyStatus::Unknown, 0},
      {"a certificate authority and another key", "@cert-authority " + kHost + kCa + "\n" + kEdBLine,
       HostKeyStatus::Changed, 2},
  });
}

// Lines OpenSSH passes over as invalid are nothing to it; when they name the
// host they are refused here, unless the key is recorded on a proper line.
TEST(ClassifyHostKey, LinesThatCannotBeRead) {
  const std::vector<std::string> ed = fields_of(kEdA);
  // The extra byte is added before encoding, so the base64 text itself is well formed and only the
  // length of the decoded key is wrong.
  const std::string trailing = kHost + type_of(kEdA) + " " + base64(blob_of(kEdA) + "x") + "\n";
  check({
      {"unknown marker", "@Revoked " + kEdALine, HostKeyStatus::Unreadable, 1},
      {"two markers", "@revoked @cert-authority " + kEdALine, HostKeyStatus::Unreadable, 1},
      {"marker ended by a tab on a line with spaces", "@revoked\t" + kEdALine, HostKeyStatus::Unreadable, 1},
      {"unknown marker for another host", "@foo other.com " + kEdA + "\n", HostKeyStatus::Unknown, 0},
      {"libssh's type name ecdsa", kHost + "ecdsa " + base64_of(kEc256) + "\n", HostKeyStatus::Unreadable, 1, kEc256},
      {"blob of another type", kHost + "ssh-rsa " + base64_of(kEdA) + "\n", HostKeyStatus::Unreadable, 1},
      {"byte after the key", trailing, HostKeyStatus::Unreadable, 1},
      {"host name alone", "example.com\n", HostKeyStatus::Unreadable, 1},
      {"host name and comment", "example.com #x\n", HostKeyStatus::Unreadable, 1},
      {"type without key", "example.com ssh-ed25519\n", HostKeyStatus::Unreadable, 1},
      {"the key inside an invalid line, another key on a proper one", trailing + kEdBLine, HostKeyStatus::Changed, 2},
      {"an invalid line, then the key", trailing + kEdALine, HostKeyStatus::Known, 2},
      {"an invalid line and another type", kHost + kEc256 + "\n" + trailing, HostKeyStatus::Unreadable, 2},
      {"an invalid line for another host", "other.com ssh-foo AAAA\n", HostKeyStatus::Unknown, 0},
      {"a line cut at a NUL, then more", kHost + kEdA + std::string(1, '\0') + " junk\n", HostKeyStatus::Known, 1},
      {"a host field ended by a NUL", "example.com" + std::string(1, '\0') + " " + kEdA + "\n", HostKeyStatus::Known,
       1},
      {"a key type cut by a NUL", kHost + "ssh-ed" + std::string(1, '\0') + "25519 " + base64_of(kEdA) + "\n",
       HostKeyStatus::Unreadable, 1},
  });
}

// Most rows record a key other than the presented one, so Changed shows that the patterns named
// the host and Unknown that they did not. A negated pattern that matches the host rules the whole
// line out, wherever it stands in the list, and such a line then counts neither for the key nor as
// unreadable.
TEST(ClassifyHostKey, HostPatterns) {
  // The two sides of the length limit for a single pattern. With 1022 characters the list is read
  // on and the host after it still matches; with 1023 the whole line names no host, even if the
  // host came earlier in the list.
  const std::string a1023(1023, 'a'), a1022(1022, 'a');
  check({
      {"wildcard", "*.com " + kEdB + "\n", HostKeyStatus::Changed, 1},
      {"question marks", "example.??? " + kEdB + "\n", HostKeyStatus::Changed, 1},
      {"trailing star, another key", "example.com* " + kEdB + "\n", HostKeyStatus::Changed, 1},
      {"trailing star, the key", "example.com* " + kEdA + "\n", HostKeyStatus::Known, 1},
      {"web* names web", "web* " + kEdB + "\n", HostKeyStatus::Changed, 1, kEdA, "web"},
      {"negated first", "!example.com,* " + kEdB + "\n", HostKeyStatus::Unknown, 0},
      {"negated last", "*,!example.com " + kEdB + "\n", HostKeyStatus::Unknown, 0},
      {"negated in the middle", "*.com,!example.com,example.com " + kEdB + "\n", HostKeyStatus::Unknown, 0},
      {"negated wildcard", "!*.com,example.com " + kEdB + "\n", HostKeyStatus::Unknown, 0},
      {"negated other host", "!other.com,* " + kEdB + "\n", HostKeyStatus::Changed, 1},
      {"a line for every host but this one does not vouch for it", "*,!example.com " + kEdA + "\n" + kEdBLine,
       HostKeyStatus::Changed, 2},
      {"a negated line naming the host does not count as unreadable", "!example.com,* ssh-foo AAAA\n",
       HostKeyStatus::Unknown, 0},
      {"1022-character pattern before the host", a1022 + ",example.com " + kEdB + "\n", HostKeyStatus::Changed, 1},
      {"1023-character pattern before the host", a1023 + ",example.com " + kEdB + "\n", HostKeyStatus::Unknown, 0},
      {"1023-character pattern after the host", "example.com," + a1023 + " " + kEdB + "\n", HostKeyStatus::Unknown, 0},
      {"host with port", "[example.com]:2222 " + kEdA + "\n", HostKeyStatus::Known, 1, kEdA, "example.com", 2222},
      {"host with port, asked on 22", "[example.com]:2222 " + kEdB + "\n", HostKeyStatus::Unknown, 0},
      {"host name in capitals asked", kEdALine, HostKeyStatus::Known, 1, kEdA, "EXAMPLE.Com"},
  });
}

// On a port other than 22, the key recorded for the host name alone is
// accepted when nothing is recorded with the port; nothing else of that
// name counts.
TEST(ClassifyHostKey, HostWithoutPort) {
  // The port is the last field of a row, so the key and the host before it have to be given as
  // well. This fills in all three.
  const auto on_2222 = [](const char* name, const std::string& file, HostKeyStatus status, std::size_t line) {
    return Case{name, file, status, line, kEdA, "example.com", 2222};
  };
  const std::string with_port = "[example.com]:2222 ";
  check({
      on_2222("recorded without the port", kEdALine, HostKeyStatus::Known, 1),
      on_2222("another key without the port", kEdBLine, HostKeyStatus::Unknown, 0),
      on_2222("revoked without the port", "@revoked " + kEdALine + kEdALine, HostKeyStatus::Unknown, 0),
      on_2222("unreadable without the port", "example.com ssh-foo AAAA\n", HostKeyStatus::Unknown, 0),
      on_2222("another key with the port", with_port + kEdB + "\n" + kEdALine, HostKeyStatus::Changed, 1),
      on_2222("unreadable with the port", with_port + "ssh-foo AAAA\n" + kEdALine, HostKeyStatus::Unreadable, 1),
      on_2222("revoked with the port", "@revoked " + with_port + kEdA + "\n" + kEdALine, HostKeyStatus::Revoked, 1),
      on_2222("a wildcard line with the key", "* " + kEdA + "\n", HostKeyStatus::Known, 1),
  });
}

// Hashed names follow the same rules as written ones, for plain, revoked and unreadable lines. A
// malformed hash can match no host, so its line is passed over and gives Unknown, not Unreadable.
TEST(ClassifyHostKey, HashedNames) {
  const std::string salt(20, 'k');
  const std::string hashed = session::hash_host_name("example.com", salt);
  // The brackets and the port are part of the hashed text, so this hash has nothing in common with
  // that of the bare name. Finding either record for port 2222 takes a comparison with both forms.
  const std::string hashed_port = session::hash_host_name("[example.com]:2222", salt);
  check({
      {"hashed, the key", hashed + " " + kEdA + "\n", HostKeyStatus::Known, 1},
      {"hashed, another key", hashed + " " + kEdB + "\n", HostKeyStatus::Changed, 1},
      {"hashed for another host", session::hash_host_name("other.com", salt) + " " + kEdB + "\n",
       HostKeyStatus::Unknown, 0},
      {"hashed, unreadable key", hashed + " ssh-foo AAAA\n", HostKeyStatus::Unreadable, 1},
      {"hashed, revoked", "@revoked " + hashed + " " + kEdA + "\n" + kEdALine, HostKeyStatus::Revoked, 1},
      {"malformed hash names no host", "|1|AAAA|AAAA " + kEdB + "\n", HostKeyStatus::Unknown, 0},
      {"hashed with the port", hashed_port + " " + kEdA + "\n", HostKeyStatus::Known, 1, kEdA, "example.com", 2222},
      {"hashed without the port, asked with it", hashed + " " + kEdA + "\n", HostKeyStatus::Known, 1, kEdA,
       "example.com", 2222},
  });
}

// Fixes the list of key types on record for a host: which lines contribute a type, in what order,
// and when a revoked key takes its type off the list.
TEST(RecordedKeyTypes, WhatToAskForFirst) {
  struct TypesCase {
    const char* name;
    std::string file;
    std::vector<std::string> types;
  };
  const std::vector<TypesCase> cases = {
      {"nothing", "", {}},
      {"in file order, once each, RSA by its key type",
       kHost + kEc256 + "\n" + kHost + "rsa-sha2-512 " + base64_of(kRsa) + "\n" + kEdBLine + kEdALine + kHost + kEc384 +
           "\n",
       {"ecdsa-sha2-nistp256", "ssh-rsa", "ssh-ed25519", "ecdsa-sha2-nistp384"}},
      {"markers, certificates, unreadable lines and other hosts do not count",
       "@cert-authority " + kHost + kEc256 + "\n@revoked " + kHost + kRsa + "\n" + kHost + kCertOfEdA + "\n" + kHost +
           "ecdsa " + base64_of(kEc256) + "\nother.com " + kDsa + "\n!example.com,* " + kEc384 + "\n",
       {}},
      {"a type whose first key is revoked",
       "@revoked " + kEdALine + kEdALine + kEdBLine + kHost + kEc256 + "\n",
       {"ecdsa-sha2-nistp256"}},
      {"a type whose later key is revoked", kEdBLine + kEdALine + "@revoked " + kEdALine, {"ssh-ed25519"}},
  };
  for (const TypesCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares whole vectors, so a wrong order or a repeated type fails as well as a missing one.
    EXPECT_EQ(session::recorded_key_types(c.file, "example.com"), c.types);
  }
}

}  // namespace
