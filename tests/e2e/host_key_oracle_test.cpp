// Host-key decisions with OpenSSH's own client as the oracle. For each
// known_hosts file of a table, the worker ("connect") and ssh (with
// StrictHostKeyChecking accept-new and yes, each on its own copy of the file)
// meet the same loopback sshd, and must decide alike:
//  - the worker accepts exactly when ssh with accept-new does, except on the
//    lines marked stricter, where the worker refuses by its own rule (a line
//    that names the host but cannot be read) and ssh must accept;
//  - the worker accepts without recording exactly when strict ssh accepts;
//  - a refusal names the key ssh was shown (type and SHA256 fingerprint) and
//    the line ssh calls offending;
//  - a line the worker appends is the line ssh appends, strict ssh accepts
//    the file afterwards, and ssh-keygen -F finds it.
#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/session_helpers.h"
#include "support/sshd.h"
#include "support/subprocess.h"
#include "support/test_user.h"
#include "support/worker_process.h"

namespace {

using nlohmann::json;

// ssh offers what the worker offers: DSA last where the worker's libssh has it.
const char* const kHostKeyAlgorithms =
    WORKER_LIBSSH_HAS_DSA ? "HostKeyAlgorithms=+ssh-dss" : "HostKeyAlgorithms=-ssh-dss";

// What ssh made of the host key, read from its own messages.
struct SshVerdict {
  bool accepted = false;       // it went on to authenticate
  std::string presented;       // "ssh-ed25519 SHA256:..."
  std::string offending_line;  // from "Offending ... key in FILE:LINE"
  std::string output;
};

SshVerdict run_ssh(int port, const std::string& known_hosts, const std::string& strict) {
  const CommandResult r = run_command({"/usr/bin/ssh", "-v",
                                       "-F",           "/dev/null",
                                       "-o",           "BatchMode=yes",
                                       "-o",           "StrictHostKeyChecking=" + strict,
                                       "-o",           "UserKnownHostsFile=" + known_hosts,
                                       "-o",           "GlobalKnownHostsFile=/dev/null",
                                       "-o",           "UpdateHostKeys=no",
                                       "-o",           "CheckHostIP=no",
                                       "-o",           "PreferredAuthentications=password",
                                       "-o",           kHostKeyAlgorithms,
                                       "-o",           "ConnectTimeout=30",
                                       "-p",           std::to_string(port),
                                       "-l",           test_user().name,
                                       "127.0.0.1",    "true"});
  SshVerdict v;
  v.output = r.output;
  std::smatch m;
  if (std::regex_search(r.output, m, std::regex("Server host key: (\\S+) (SHA256:\\S+)")))
    v.presented = m[1].str() + " " + m[2].str();
  if (std::regex_search(r.output, m, std::regex("Offending \\S+ key in \\S+:(\\d+)"))) v.offending_line = m[1];
  const bool refused = r.output.find("Host key verification failed.") != std::string::npos;
  v.accepted = r.output.find("Permission denied") != std::string::npos;
  if (refused == v.accepted) ADD_FAILURE() << "no host-key verdict from ssh:\n" << r.output;
  return v;
}

// "TYPE BASE64" of a public key file's content.
std::string key_of(const std::string& pub) {
  const std::size_t type_end = pub.find(' ');
  const std::size_t end = pub.find_first_of(" \n", type_end + 1);
  return pub.substr(0, end);
}
std::string base64_of(const std::string& key) { return key.substr(key.find(' ') + 1); }

std::string generated_key(const TempDir& dir, const std::string& name, const std::string& type,
                          const std::string& bits = {}) {
  std::vector<std::string> argv = {"/usr/bin/ssh-keygen", "-q", "-t", type, "-N", "", "-C", "", "-f", dir / name};
  if (!bits.empty()) argv.insert(argv.end(), {"-b", bits});
  run_checked(argv);
  return key_of(read_file(dir / (name + ".pub")));
}

// A host certificate of `key`, signed by the CA key file `ca`.
std::string certificate(const TempDir& dir, const std::string& name, const std::string& key, const std::string& ca) {
  write_file(dir / (name + ".pub"), key + "\n");
  run_checked({"/usr/bin/ssh-keygen", "-q", "-s", ca, "-I", name, "-h", "-n", "127.0.0.1", dir / (name + ".pub")});
  return key_of(read_file(dir / (name + "-cert.pub")));
}

// The key's blob with `extra` after it, or with its type string replaced.
std::string blob_with(const std::string& key, const std::string& extra, const std::string& new_type = {}) {
  std::string blob = base64_decode(base64_of(key));
  if (!new_type.empty()) {
    std::size_t type_length = 0;
    for (int i = 0; i < 4; ++i) type_length = (type_length << 8) | static_cast<unsigned char>(blob[i]);
    const auto n = static_cast<std::uint32_t>(new_type.size());
    blob = std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                       static_cast<char>(n)} +
           new_type + blob.substr(4 + type_length);
  }
  return base64_encode(blob + extra);
}

struct Material {
  std::unique_ptr<Sshd> full;      // ed25519, ecdsa P-256, rsa (ssh-rsa offered too)
  std::unique_ptr<Sshd> rsa_only;  // rsa only
  TempDir dir;
  std::string ca;  // CA key file
  std::string other_ed25519, other_ecdsa256, other_ecdsa384, other_rsa, other_dsa;
};

Material* material = nullptr;

class HostKeyOracle : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    material = new Material;
    Material& m = *material;
    test_user();  // made once, before threads ask for it
    m.full = std::make_unique<Sshd>(
        SshdConfig{{"ed25519", "ecdsa", "rsa"},
                   {"HostKeyAlgorithms ssh-ed25519,ecdsa-sha2-nistp256,rsa-sha2-512,rsa-sha2-256,ssh-rsa"}});
    m.rsa_only = std::make_unique<Sshd>(SshdConfig{{"rsa"}, {"HostKeyAlgorithms rsa-sha2-512,rsa-sha2-256,ssh-rsa"}});
    generated_key(m.dir, "ca", "ed25519");
    m.ca = m.dir / "ca";
    m.other_ed25519 = generated_key(m.dir, "ed", "ed25519");
    m.other_ecdsa256 = generated_key(m.dir, "ec256", "ecdsa", "256");
    m.other_ecdsa384 = generated_key(m.dir, "ec384", "ecdsa", "384");
    m.other_rsa = generated_key(m.dir, "rsa", "rsa", "1024");
    m.other_dsa = generated_key(m.dir, "dsa", "dsa");
  }
  static void TearDownTestSuite() {
    delete material;
    material = nullptr;
  }
};

struct Case {
  const char* name;
  std::string file;
  bool stricter = false;         // the worker refuses where ssh accepts
  const Sshd* server = nullptr;  // the full server if not set
};

// The worker's answer, its file afterwards, and ssh's two verdicts.
void check_case(const Case& c) {
  SCOPED_TRACE(c.name);
  const Sshd& server = c.server ? *c.server : *material->full;
  const std::string name = host_name(server.port());
  TempDir dir;
  const std::string for_worker = dir / "worker", for_new = dir / "accept-new", for_strict = dir / "strict";
  for (const std::string& path : {for_worker, for_new, for_strict}) write_file(path, c.file);

  auto accept_new = std::async(std::launch::async, [&] { return run_ssh(server.port(), for_new, "accept-new"); });
  auto strict = std::async(std::launch::async, [&] { return run_ssh(server.port(), for_strict, "yes"); });
  WorkerProcess worker;
  const json answer = worker.request(connect_request(server.port(), for_worker));
  worker.close_stdin();
  EXPECT_EQ(worker.wait_exit(), 0);
  EXPECT_EQ(worker.read_stderr(), "");
  const SshVerdict ssh_new = accept_new.get(), ssh_strict = strict.get();
  const std::string after = read_file(for_worker);
  const bool accepted = answer.value("ok", false);
  const std::string context = "worker: " + answer.dump() + "\nssh accept-new:\n" + ssh_new.output;

  if (c.stricter) {
    EXPECT_FALSE(accepted) << context;
    EXPECT_TRUE(ssh_new.accepted) << "not a case where the worker is stricter\n" << context;
  } else {
    EXPECT_EQ(accepted, ssh_new.accepted) << context;
  }

  if (!accepted) {
    const std::string error = error_of(answer);
    EXPECT_EQ(error.rfind("HostKeyMismatch: ", 0), 0u) << error;
    EXPECT_EQ(after, c.file) << "a refused connect changed the file";
    EXPECT_FALSE(ssh_strict.accepted) << ssh_strict.output;
    // The same key was presented to both, and the worker names it as ssh does.
    EXPECT_NE(error.find("(" + ssh_new.presented + ")"), std::string::npos) << context;
    // ... and the line ssh calls offending, where it names a line for another key.
    std::smatch line;
    const bool names_other_key =
        error.find("differs") != std::string::npos || error.find("another type") != std::string::npos;
    if (!ssh_new.offending_line.empty() && names_other_key) {
      ASSERT_TRUE(std::regex_search(error, line, std::regex(" line (\\d+)"))) << error;
      EXPECT_EQ(line[1].str(), ssh_new.offending_line) << context;
    }
    return;
  }

  const bool appended = after != c.file;
  if (!c.stricter) {
    EXPECT_EQ(!appended, ssh_strict.accepted) << "worker: " << answer.dump() << "\n" << ssh_strict.output;
  }
  if (!appended) return;
  ASSERT_EQ(after.rfind(c.file, 0), 0u) << "the worker changed what was in the file";
  std::string added = after.substr(c.file.size());
  if (!c.file.empty() && c.file.back() != '\n') {
    ASSERT_EQ(added[0], '\n');
    added.erase(0, 1);
  }
  ASSERT_EQ(added.find('\n'), added.size() - 1) << "not one line: " << added;
  // The same line ssh appends (ssh writes no line feed before it when the
  // file lacks one; the worker does).
  const std::string ssh_file = read_file(for_new);
  ASSERT_EQ(ssh_file.rfind(c.file, 0), 0u);
  EXPECT_EQ(added, ssh_file.substr(c.file.size())) << ssh_new.output;
  EXPECT_TRUE(run_ssh(server.port(), for_worker, "yes").accepted) << after;
  const CommandResult found = run_command({"/usr/bin/ssh-keygen", "-F", name, "-f", for_worker});
  EXPECT_EQ(found.status, 0) << found.output;
  EXPECT_NE(found.output.find(added), std::string::npos) << found.output;
}

std::string line(const std::string& hosts, const std::string& key) { return hosts + " " + key + "\n"; }

// The hashed form of `name`, as ssh-keygen -H writes it.
std::string hashed(const std::string& name) {
  TempDir dir;
  write_file(dir / "kh", line(name, material->other_ed25519));
  run_checked({"/usr/bin/ssh-keygen", "-q", "-H", "-f", dir / "kh"});
  const std::string hashed_line = read_file(dir / "kh");
  return hashed_line.substr(0, hashed_line.find(' '));
}

TEST_F(HostKeyOracle, OrdinaryFiles) {
  const Material& m = *material;
  const std::string h = host_name(m.full->port());
  const std::string ed = key_of(m.full->host_key_pub("ed25519")), ec = key_of(m.full->host_key_pub("ecdsa")),
                    rsa = key_of(m.full->host_key_pub("rsa"));
  const std::string hashed_h = hashed(h);
  for (const Case& c : std::vector<Case>{
           {"empty file", ""},
           {"the server's ed25519 key", line(h, ed)},
           {"another ed25519 key", line(h, m.other_ed25519)},
           {"the server's ecdsa key only", line(h, ec)},
           {"the server's rsa key only", line(h, rsa)},
           {"another rsa key only", line(h, m.other_rsa)},
           {"an ecdsa P-384 key only", line(h, m.other_ecdsa384)},
           {"a dsa key only", line(h, m.other_dsa)},
           {"another ecdsa key, then the server's ed25519 key", line(h, m.other_ecdsa256) + line(h, ed)},
           {"two other keys", line(h, m.other_ed25519) + "# between\n" + line(h, m.other_ecdsa384)},
           {"other hosts only", line("[127.0.0.1]:1", ed) + line("127.0.0.2", m.other_ed25519)},
           {"another host without a final line feed", "[127.0.0.1]:1 " + ed},
           {"a comment without a final line feed", "# hosts"},
           {"comments, blank lines, CRLF", "# hosts\r\n\r\n  \t\r\n" + h + " " + ed + "\r\n"},
           {"CRLF after a comment", h + " " + ed + " root@server\r\n"},
           {"blanks and tabs around the fields",
            " \t" + h + "\t \t" + ed.substr(0, 11) + " \t " + base64_of(ed) + "\t\n"},
           {"a 20000-character comment", h + " " + ed + " " + std::string(20000, 'c') + "\n"},
           {"a 20000-character line for another host, then another key",
            "[127.0.0.1]:1 " + ed + " " + std::string(20000, 'c') + "\n" + line(h, m.other_ed25519)},
           {"hashed name, the server's key", line(hashed_h, ed)},
           {"hashed name, another key", line(hashed_h, m.other_ed25519)},
           {"hashed name of another host", line(hashed("[127.0.0.1]:1"), m.other_ed25519)},
           {"wildcard port, another key", line("[127.0.0.1]:*", m.other_ed25519)},
           {"trailing star, another key", line(h + "*", m.other_ed25519)},
           {"trailing star, the server's key", line(h + "*", ed)},
           {"trailing stars on the host name without the port, the server's key", line("127.0.0.1**", ed)},
           {"wildcard address, the server's key", line("[127.0.0.?]:*", ed)},
           {"every host, another key", line("*", m.other_ed25519)},
           {"the host name without the port, the server's key", line("127.0.0.1", ed)},
           {"the host name without the port, another key", line("127.0.0.1", m.other_ed25519)},
           {"a certificate authority only", "@cert-authority " + line(h, key_of(read_file(m.ca + ".pub")))},
           {"a certificate authority and another key",
            "@cert-authority " + line("*", key_of(read_file(m.ca + ".pub"))) + line(h, m.other_ed25519)},
       })
    check_case(c);
}

TEST_F(HostKeyOracle, NegationInEveryPosition) {
  const Material& m = *material;
  const std::string h = host_name(m.full->port());
  const std::string ed = key_of(m.full->host_key_pub("ed25519"));
  for (const Case& c : std::vector<Case>{
           {"negated first", line("!" + h + ",*", m.other_ed25519)},
           {"negated last", line("*,!" + h, m.other_ed25519)},
           {"negated in the middle", line("*,!" + h + ",[127.0.0.1]:*", m.other_ed25519)},
           {"negated wildcard", line("!*:" + std::to_string(m.full->port()) + "," + h, m.other_ed25519)},
           {"another host negated", line("!127.0.0.2,*", m.other_ed25519)},
           {"only a negated other host", line("!127.0.0.2", m.other_ed25519)},
           {"a line for every host but this one vouches for nothing", line("*,!" + h, ed) + line(h, m.other_ed25519)},
           {"the real key excluded, nothing else", line("*,!" + h, ed)},
       })
    check_case(c);
}

TEST_F(HostKeyOracle, RevokedKeys) {
  const Material& m = *material;
  const std::string h = host_name(m.full->port()), hr = host_name(m.rsa_only->port());
  const std::string ed = key_of(m.full->host_key_pub("ed25519")), full_rsa = key_of(m.full->host_key_pub("rsa"));
  const std::string rsa = key_of(m.rsa_only->host_key_pub("rsa"));
  const std::string ed_cert = certificate(m.dir, "ed-host", ed, m.ca);
  const std::string rsa_cert = certificate(m.dir, "rsa-host", rsa, m.ca);
  std::string bad_signature = ed_cert;  // a character inside the signature changed
  char& inside = bad_signature[bad_signature.size() - 8];
  inside = inside == 'A' ? 'B' : 'A';
  const Sshd* rsa_server = m.rsa_only.get();
  for (const Case& c : std::vector<Case>{
           {"revoked", "@revoked " + line(h, ed)},
           {"revoked, and recorded", line(h, ed) + "@revoked " + line(h, ed)},
           {"revoked for every host", "@revoked " + line("*", ed)},
           {"revoked for every host but this one", "@revoked " + line("*,!" + h, ed)},
           {"revoked for another host", "@revoked " + line("127.0.0.2", ed) + line(h, ed)},
           {"another key revoked", "@revoked " + line(h, m.other_ed25519) + line(h, ed)},
           {"revoked with blanks and tabs", " \t@revoked \t " + h + "\t" + ed + "\n"},
           {"revoked after a tab, no space on the line",
            "@revoked\t" + h + "\t" + ed.substr(0, 11) + "\t" + base64_of(ed) + "\n"},
           {"revoked as rsa-sha2-512", "@revoked " + line(hr, "rsa-sha2-512 " + base64_of(rsa)), false, rsa_server},
           {"revoked as rsa-sha2-256, recorded as ssh-rsa",
            "@revoked " + line(hr, "rsa-sha2-256 " + base64_of(rsa)) + line(hr, rsa), false, rsa_server},
           {"revoked as a certificate of the ed25519 key", "@revoked " + line(h, ed_cert)},
           {"revoked as a certificate of the rsa key", "@revoked " + line(hr, rsa_cert) + line(hr, rsa), false,
            rsa_server},
           {"the rsa key revoked and recorded, so not asked for",
            "@revoked " + line(h, "rsa-sha2-512 " + base64_of(full_rsa)) + line(h, full_rsa)},
           {"a certificate of the key recorded without a marker", line(h, ed_cert)},
           // OpenSSH cannot read a certificate whose signature does not hold;
           // the worker does not check it, and still refuses.
           {"revoked as a certificate with a broken signature", "@revoked " + line(h, bad_signature), true},
       })
    check_case(c);
}

// Lines OpenSSH discards must not vouch for a key: with the server's key on
// such a line and another key on a proper line, both refuse. Alone, such a
// line names the host and the worker refuses by its own rule.
TEST_F(HostKeyOracle, LinesOpenSshDiscards) {
  const Material& m = *material;
  const std::string h = host_name(m.full->port());
  const std::string ed = key_of(m.full->host_key_pub("ed25519")), ec = key_of(m.full->host_key_pub("ecdsa"));
  const std::string a1022(1022, 'a'), a1023(1023, 'a');
  const std::string libssh_type = h + " ecdsa " + base64_of(ec) + "\n";
  const std::string other_type_inside = h + " ssh-ed25519 " + blob_with(ed, "", "ssh-rsa") + "\n";
  const std::string trailing_byte = h + " ssh-ed25519 " + blob_with(ed, std::string(1, '\0')) + "\n";
  const std::string long_pattern = line(a1023 + "," + h, ed);
  for (const Case& c : std::vector<Case>{
           {"libssh's type name ecdsa, then another ecdsa key", libssh_type + line(h, m.other_ecdsa256)},
           {"blob of another type, then another key", other_type_inside + line(h, m.other_ed25519)},
           {"a byte after the key, then another key", trailing_byte + line(h, m.other_ed25519)},
           {"a 1023-character pattern, then another key", long_pattern + line(h, m.other_ed25519)},
           {"a 1022-character pattern, then another key", line(a1022 + "," + h, ed) + line(h, m.other_ed25519)},
           {"a 1023-character pattern with another key", line(a1023 + "," + h, m.other_ed25519)},
           {"an unknown marker, then another key", "@Revoked " + line(h, ed) + line(h, m.other_ed25519)},
           {"an unreadable line, then the server's key", h + " ssh-foo AAAA\n" + line(h, ed)},
           {"libssh's type name ecdsa alone", libssh_type, true},
           {"blob of another type alone", other_type_inside, true},
           {"a byte after the key alone", trailing_byte, true},
           {"an unknown key type", h + " ssh-foo AAAA\n", true},
           {"the host name alone", h + "\n", true},
           {"an unknown marker", "@Revoked " + line(h, ed), true},
           {"two markers", "@revoked @cert-authority " + line(h, ed), true},
           {"hashed name, unknown key type", hashed(h) + " ssh-foo AAAA\n", true},
       })
    check_case(c);
}

// An RSA key recorded under the names of its SHA-2 signatures is the same key.
TEST_F(HostKeyOracle, RsaKeyTypeNames) {
  const Material& m = *material;
  const std::string h = host_name(m.full->port()), hr = host_name(m.rsa_only->port());
  const std::string rsa = key_of(m.full->host_key_pub("rsa"));
  const std::string rsa_only_key = key_of(m.rsa_only->host_key_pub("rsa"));
  for (const Case& c : std::vector<Case>{
           {"rsa-sha2-512", line(h, "rsa-sha2-512 " + base64_of(rsa))},
           {"rsa-sha2-256", line(h, "rsa-sha2-256 " + base64_of(rsa))},
           {"rsa-sha2-512, rsa only server", line(hr, "rsa-sha2-512 " + base64_of(rsa_only_key)), false,
            m.rsa_only.get()},
           {"another rsa key as rsa-sha2-256", line(h, "rsa-sha2-256 " + base64_of(m.other_rsa))},
           {"empty file, rsa only server", "", false, m.rsa_only.get()},
       })
    check_case(c);
}

// DSA host keys, as old devices have them, against a server whose only key
// is DSA.
TEST_F(HostKeyOracle, DsaKeys) {
  if (!WORKER_LIBSSH_HAS_DSA)
    GTEST_SKIP() << "this worker's libssh has no DSA (Debian's is built without it); "
                    "a worker built with -DWORKER_LIBSSH=bundled has";
  const Material& m = *material;
  const Sshd dsa_only(SshdConfig{{"dsa"}, {"HostKeyAlgorithms ssh-dss"}});
  const Sshd* server = &dsa_only;
  const std::string h = host_name(dsa_only.port()), hf = host_name(m.full->port());
  const std::string dsa = key_of(dsa_only.host_key_pub("dsa"));
  const std::string ed = key_of(m.full->host_key_pub("ed25519"));
  const std::string dsa_cert = certificate(m.dir, "dsa-host", dsa, m.ca);
  const std::string dsa_named_ed = h + " ssh-dss " + base64_of(ed) + "\n";
  for (const Case& c : std::vector<Case>{
           {"empty file", "", false, server},
           {"the server's dsa key", line(h, dsa), false, server},
           {"another dsa key", line(h, m.other_dsa), false, server},
           {"another dsa key, then the server's", line(h, m.other_dsa) + line(h, dsa), false, server},
           {"hashed name, the server's dsa key", line(hashed(h), dsa), false, server},
           {"hashed name, another dsa key", line(hashed(h), m.other_dsa), false, server},
           {"another ed25519 key only", line(h, m.other_ed25519), false, server},
           {"the server's dsa key revoked", "@revoked " + line(h, dsa) + line(h, dsa), false, server},
           {"revoked as a certificate of the dsa key", "@revoked " + line(h, dsa_cert) + line(h, dsa), false, server},
           {"every host, another dsa key", line("*", m.other_dsa), false, server},
           {"ssh-dss naming an ed25519 blob, then the server's key", dsa_named_ed + line(h, dsa), false, server},
           {"ssh-dss naming an ed25519 blob alone", dsa_named_ed, true, server},
           // A server with other keys is not reached with DSA...
           {"a server with other keys, empty file", ""},
           // ... unless it is recorded with DSA only, as ssh asks it first too.
           {"a server with other keys, recorded with another dsa key", line(hf, m.other_dsa)},
       })
    check_case(c);
}

}  // namespace
