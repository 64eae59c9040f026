// "connect" against throwaway OpenSSH servers: the host-key file and its
// trust-on-first-use records, algorithms, authentication, failures and
// independence from the environment.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

#include <sys/sysmacros.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/held_lock.h"
#include "support/misbehaving_server.h"
#include "support/relay.h"
#include "support/session_helpers.h"
#include "support/sshd.h"
#include "support/subprocess.h"
#include "support/test_user.h"
#include "support/unique_fd.h"
#include "support/worker_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

const std::string kConnected = R"({"ok": true, "libssh_version": "0.10.6"})";

const std::vector<std::string> kKeyboardInteractiveOnly = {"PasswordAuthentication no",
                                                           "KbdInteractiveAuthentication yes", "UsePAM yes"};

// Sends one request and returns the raw answer line; the test fails if the
// password shows up in it.
std::string ask_raw(WorkerProcess& worker, const json& request, std::chrono::milliseconds timeout = hang_bound()) {
  worker.send_line(request.dump());
  const auto line = worker.read_line(timeout);
  if (!line) {
    ADD_FAILURE() << "the worker ended its output instead of answering " << request.value("action", "");
    return "{}";
  }
  EXPECT_EQ(line->find(test_user().password), std::string::npos) << "password in an answer: " << *line;
  return *line;
}

json ask(WorkerProcess& worker, const json& request, std::chrono::milliseconds timeout = hang_bound()) {
  return json::parse(ask_raw(worker, request, timeout));
}

void expect_quiet_exit(WorkerProcess& worker) {
  worker.close_stdin();
  EXPECT_EQ(worker.read_line(), std::nullopt);
  EXPECT_EQ(worker.wait_exit(), 0);
  EXPECT_EQ(worker.read_stderr(), "");
}

unsigned mode_of(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// "TYPE BLOB" of an OpenSSH public key line.
std::string key_of(const std::string& pub_line) {
  std::istringstream in(pub_line);
  std::string type, blob;
  in >> type >> blob;
  return type + " " + blob;
}

// The line a new host is recorded with.
std::string record_for(const Sshd& server, const std::string& type = "ed25519") {
  return host_name(server.port()) + " " + key_of(server.host_key_pub(type)) + "\n";
}

// A public key of `type` that no server here has.
std::string foreign_key(const std::string& type, const std::string& bits = {}) {
  TempDir dir;
  std::vector<std::string> argv = {"/usr/bin/ssh-keygen", "-q", "-t", type, "-N", "", "-C", "", "-f", dir / "k"};
  if (!bits.empty()) argv.insert(argv.end(), {"-b", bits});
  run_checked(argv);
  return key_of(read_file(dir / "k.pub"));
}

// The hashed form ("|1|salt|hash") of `host`, as ssh-keygen -H writes it.
std::string hashed(const std::string& host) {
  TempDir dir;
  write_file(dir / "kh", host + " " + foreign_key("ed25519") + "\n");
  run_checked({"/usr/bin/ssh-keygen", "-q", "-H", "-f", dir / "kh"});
  const std::string line = read_file(dir / "kh");
  return line.substr(0, line.find(' '));
}

CommandResult keygen_find(const std::string& file, int port) {
  return run_command({"/usr/bin/ssh-keygen", "-F", host_name(port), "-f", file});
}

// Equal texts, reported by size and first difference rather than in full.
testing::AssertionResult same_text(const std::string& got, const std::string& want) {
  if (got == want) return testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
                                     << "; first difference at byte " << at << ": got \"" << got.substr(at, 80)
                                     << "\", want \"" << want.substr(at, 80) << "\"";
}

// ---------------------------------------------------------------------------
// Trust on first use

TEST(TrustOnFirstUse, RecordsANewHostOnceInAPrivateFile) {
  Sshd server(SshdConfig{.key_types = {"ed25519"}, .extra = {}});
  TempDir dir;
  const std::string kh = dir / "a/b/known_hosts";

  WorkerProcess first;
  EXPECT_EQ(ask_raw(first, connect_request(server.port(), kh)), kConnected) << server.log();
  EXPECT_EQ(ask_raw(first, {{"action", "close"}}), R"({"ok": true})");
  EXPECT_EQ(first.read_line(), std::nullopt);
  EXPECT_EQ(first.wait_exit(), 0);
  EXPECT_EQ(first.read_stderr(), "");

  EXPECT_EQ(mode_of(dir / "a/b"), 0700u);
  EXPECT_EQ(mode_of(kh), 0600u);
  const std::string recorded = read_file(kh);
  EXPECT_EQ(recorded, record_for(server));
  const CommandResult found = keygen_find(kh, server.port());
  EXPECT_EQ(found.status, 0) << found.output;
  EXPECT_NE(found.output.find(key_of(server.host_key_pub("ed25519"))), std::string::npos) << found.output;

  // Known now: a second worker connects and leaves the file as it was.
  WorkerProcess second;
  EXPECT_EQ(ask_raw(second, connect_request(server.port(), kh)), kConnected);
  EXPECT_EQ(ask(second, {{"action", "invoke_shell"}})["ok"], true);
  EXPECT_EQ(read_file(kh), recorded);
  expect_quiet_exit(second);
}

TEST(TrustOnFirstUse, ChangedHostKeyIsRefusedAndNotRecorded) {
  Sshd server(SshdConfig{.key_types = {"ed25519"}, .extra = {}});
  TempDir dir;
  const std::string kh = dir / "known_hosts";
  {
    WorkerProcess worker;
    ASSERT_EQ(ask_raw(worker, connect_request(server.port(), kh)), kConnected) << server.log();
  }
  const std::string recorded = read_file(kh);
  server.restart_with_new_keys();

  WorkerProcess worker;
  const json refused = ask(worker, connect_request(server.port(), kh));
  EXPECT_EQ(kind_of(refused), "HostKeyMismatch") << refused.dump();
  EXPECT_EQ(read_file(kh), recorded);
  EXPECT_EQ(kind_of(ask(worker, {{"action", "invoke_shell"}})), "NotConnected");
  expect_quiet_exit(worker);
}

// The refusal of a changed key ends with the command that removes the
// recorded key, for a file named relative to the worker's directory and
// with characters the shell would otherwise read. Run by the shell, the
// command lets the next connect record the new key.
TEST(TrustOnFirstUse, ChangedHostKeyNamesTheCommandThatRemovesTheRecord) {
  Sshd server(SshdConfig{.key_types = {"ed25519"}, .extra = {}});
  TempDir dir;
  const std::string tricky = "it's $HOME `x`";
  fs::create_directory(dir / tricky);
  const std::string kh = dir / (tricky + "/known_hosts");
  write_file(kh, "# mine\n" + host_name(server.port()) + " " + foreign_key("ed25519") + "\n");

  WorkerProcess worker({}, dir.path());
  const json refused = ask(worker, connect_request(server.port(), tricky + "/known_hosts"));
  const std::string error = refused.value("error", "");
  const std::string advice =
      "; once the change is known to be legitimate, remove the recorded key with: ssh-keygen -R ";
  const std::size_t at = error.find(advice);
  ASSERT_NE(at, std::string::npos) << error;
  EXPECT_TRUE(error.starts_with("HostKeyMismatch: the host key of " + host_name(server.port()))) << error;
  const std::string command = error.substr(at + advice.size() - std::string("ssh-keygen -R ").size());
  EXPECT_EQ(command, "ssh-keygen -R '" + host_name(server.port()) + "' -f '" + fs::canonical(dir.path()).string() +
                         "/it'\\''s $HOME `x`/known_hosts'");
  expect_quiet_exit(worker);

  const CommandResult removed = run_command({"/bin/sh", "-c", command});
  EXPECT_EQ(removed.status, 0) << removed.output;
  EXPECT_EQ(read_file(kh), "# mine\n");
  WorkerProcess after;
  EXPECT_EQ(ask_raw(after, connect_request(server.port(), kh)), kConnected);
  EXPECT_EQ(read_file(kh), "# mine\n" + record_for(server));
  expect_quiet_exit(after);
}

// A server whose only host key is DSA, as old devices have: recorded,
// reached again, and refused once the file holds another DSA key.
TEST(TrustOnFirstUse, ServerWhoseOnlyHostKeyIsDsa) {
  if (!WORKER_LIBSSH_HAS_DSA)
    GTEST_SKIP() << "this worker's libssh has no DSA (Debian's is built without it); "
                    "a worker built with -DWORKER_LIBSSH=bundled has";
  Sshd server(SshdConfig{.key_types = {"dsa"}, .extra = {"HostKeyAlgorithms ssh-dss"}});
  TempDir dir;
  const std::string kh = dir / "known_hosts";
  {
    WorkerProcess first;
    EXPECT_EQ(ask_raw(first, connect_request(server.port(), kh)), kConnected) << server.log();
    EXPECT_EQ(ask(first, {{"action", "invoke_shell"}})["ok"], true);
    expect_quiet_exit(first);
  }
  const std::string recorded = read_file(kh);
  EXPECT_EQ(recorded, record_for(server, "dsa"));
  const CommandResult found = keygen_find(kh, server.port());
  EXPECT_EQ(found.status, 0) << found.output;
  {
    WorkerProcess again;
    EXPECT_EQ(ask_raw(again, connect_request(server.port(), kh)), kConnected) << server.log();
    EXPECT_EQ(read_file(kh), recorded);
    expect_quiet_exit(again);
  }
  const std::string other = host_name(server.port()) + " " + foreign_key("dsa") + "\n";
  write_file(kh, other);
  WorkerProcess refused;
  const json answer = ask(refused, connect_request(server.port(), kh));
  EXPECT_EQ(kind_of(answer), "HostKeyMismatch") << answer.dump();
  EXPECT_NE(error_of(answer).find("ssh-dss"), std::string::npos) << answer.dump();
  EXPECT_EQ(read_file(kh), other);
  expect_quiet_exit(refused);
}

// The worker asks a known host for the key type it is recorded with; if the
// server has no key of that type, the key it does present is not "new".
TEST(TrustOnFirstUse, HostRecordedWithAnotherKeyType) {
  Sshd server(SshdConfig{.key_types = {"ed25519", "ecdsa"}, .extra = {}});
  const std::string host = host_name(server.port());
  struct Case {
    const char* name;
    std::string content;
    const char* expected;
    bool rsa_reason;  // the refusal says why an ssh-rsa record cannot be checked
  };
  const std::vector<Case> cases = {
      {"only a foreign rsa key", host + " " + foreign_key("rsa", "1024") + "\n", "HostKeyMismatch", true},
      {"only a foreign ecdsa P-384 key", host + " " + foreign_key("ecdsa", "384") + "\n", "HostKeyMismatch", false},
      {"only the server's own ecdsa key", record_for(server, "ecdsa"), "ok", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string kh = dir / "known_hosts";
    write_file(kh, c.content);
    WorkerProcess worker;
    const json answer = ask(worker, connect_request(server.port(), kh));
    EXPECT_EQ(kind_of(answer), c.expected) << answer.dump() << "\n" << server.log();
    EXPECT_EQ(answer.value("error", "").find("the server makes no ssh-rsa signatures") != std::string::npos,
              c.rsa_reason)
        << answer.dump();
    EXPECT_EQ(read_file(kh), c.content);
    expect_quiet_exit(worker);
  }
}

// A host recorded with its RSA key as ssh-rsa whose server now signs RSA
// only with SHA-2, as OpenSSH 8.8 and later do by default, presents its
// ed25519 key instead; the refusal says why the RSA key cannot be checked.
TEST(TrustOnFirstUse, RsaRecordOfAServerThatSignsRsaOnlyWithSha2) {
  Sshd server(SshdConfig{.key_types = {"rsa", "ed25519"},
                         .extra = {"HostKeyAlgorithms rsa-sha2-512,rsa-sha2-256,ssh-ed25519"}});
  TempDir dir;
  const std::string kh = dir / "known_hosts";
  const std::string recorded = record_for(server, "rsa");
  ASSERT_TRUE(recorded.starts_with(host_name(server.port()) + " ssh-rsa ")) << recorded;
  write_file(kh, recorded);

  WorkerProcess worker;
  const json answer = ask(worker, connect_request(server.port(), kh));
  std::istringstream listed(
      run_checked({"/usr/bin/ssh-keygen", "-l", "-E", "sha256", "-f", "-"}, server.host_key_pub("ed25519")));
  std::string bits, fingerprint;
  listed >> bits >> fingerprint;
  EXPECT_EQ(answer.value("error", ""),
            "HostKeyMismatch: the host key of " + host_name(server.port()) + " (ssh-ed25519 " + fingerprint +
                ") is of a type the host is not recorded with; " + kh +
                " line 1 records a key of another type; the host is recorded with an ssh-rsa key, and the server "
                "makes no ssh-rsa signatures, the only kind the worker checks an RSA key by (it leaves rsa-sha2-256 "
                "and rsa-sha2-512 out): a server that signs with RSA only in those forms, as OpenSSH 8.8 and later "
                "do by default, cannot have its RSA key checked; once the change is known to be legitimate, remove "
                "the recorded key with: ssh-keygen -R '" +
                host_name(server.port()) + "' -f '" + fs::canonical(kh).string() + "'")
      << server.log();
  EXPECT_EQ(read_file(kh), recorded);
  expect_quiet_exit(worker);
}

// Lines the key parser cannot read must never make a recorded host look new,
// and must not hide the lines after them.
TEST(TrustOnFirstUse, UnreadableLinesInTheHostKeyFile) {
  Sshd server(SshdConfig{.key_types = {"ed25519"}, .extra = {}});
  const std::string host = host_name(server.port());
  const std::string real = record_for(server);
  const std::string blob = key_of(server.host_key_pub("ed25519")).substr(12);  // after "ssh-ed25519 "
  const std::string long_line = host + " ssh-ed25519 " + std::string(20000 - host.size() - 13, 'A') + "\n";
  ASSERT_EQ(long_line.size(), 20001u);
  const std::string hashed_host = hashed(host);

  enum Expect { Known, Refused, Appended };
  struct Case {
    const char* name;
    std::string content;
    Expect expect;
  };
  const std::vector<Case> cases = {
      {"unknown key type, then the real key", host + " ssh-foo AAAA\n" + real, Known},
      {"only an unknown key type", host + " ssh-foo AAAA\n", Refused},
      {"only truncated base64", host + " ssh-ed25519 " + blob.substr(0, blob.size() / 2) + "\n", Refused},
      {"only base64 that is no key", host + " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5\n", Refused},
      {"only a key type and no key", host + " ssh-ed25519\n", Refused},
      {"only a 20000 character line", long_line, Refused},
      {"a 20000 character line, then the real key", long_line + real, Known},
      {"the real key, then garbage", real + host + " ssh-foo AAAA\n", Known},
      {"hashed host with the real key", hashed_host + " " + real.substr(host.size() + 1), Known},
      {"hashed host with an unknown key type", hashed_host + " ssh-foo AAAA\n", Refused},
      {"host among others on the line, unknown key type", "10.9.9.9," + host + " ssh-foo AAAA\n", Refused},
      {"garbage for another host only", "[127.0.0.1]:1 ssh-foo AAAA\n", Appended},
      {"another host's key without a final line feed", "[127.0.0.1]:1 " + key_of(server.host_key_pub("ed25519")),
       Appended},
      {"a comment without a final line feed", "# hosts", Appended},
      {"comments and blank lines", "# hosts\n\n   \n", Appended},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string kh = dir / "known_hosts";
    write_file(kh, c.content);
    WorkerProcess worker;
    const json answer = ask(worker, connect_request(server.port(), kh));
    const std::string now = read_file(kh);
    switch (c.expect) {
      case Known:
        EXPECT_EQ(kind_of(answer), "ok") << answer.dump();
        EXPECT_TRUE(same_text(now, c.content));
        break;
      case Refused:
        EXPECT_EQ(kind_of(answer), "HostKeyMismatch") << answer.dump();
        EXPECT_TRUE(same_text(now, c.content));
        break;
      case Appended: {
        EXPECT_EQ(kind_of(answer), "ok") << answer.dump();
        const std::string separator = c.content.empty() || c.content.back() == '\n' ? "" : "\n";
        EXPECT_TRUE(same_text(now, c.content + separator + real));
        const CommandResult found = keygen_find(kh, server.port());
        EXPECT_EQ(found.status, 0) << found.output;
        break;
      }
    }
    expect_quiet_exit(worker);
  }
}

// Twenty workers meet a new host at the same time. A file that already holds
// many other hosts makes each check of the file take long enough for the
// checks to overlap, as they would without locking.
TEST(TrustOnFirstUse, WorkersConnectingAtOnceRecordTheHostOnce) {
  Sshd server(SshdConfig{.key_types = {"ed25519", "ecdsa"}, .extra = {}});
  const std::string host = host_name(server.port());
  const std::string other_key = foreign_key("ed25519");
  for (const int other_hosts : {0, 20000}) {
    SCOPED_TRACE(std::to_string(other_hosts) + " other hosts in the file");
    TempDir dir;
    const std::string kh = dir / "known_hosts";
    std::string before;
    for (int i = 0; i < other_hosts; ++i)
      before += "[10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250) + "]:22 " + other_key + "\n";
    if (other_hosts > 0) write_file(kh, before);
    json request = connect_request(server.port(), kh);
    request["timeout"] = 30;

    std::vector<std::unique_ptr<WorkerProcess>> workers;
    for (int i = 0; i < 20; ++i) workers.push_back(std::make_unique<WorkerProcess>());
    for (auto& worker : workers) worker->send_line(request.dump());
    for (auto& worker : workers) {
      const auto line = worker->read_line();
      ASSERT_TRUE(line.has_value());
      EXPECT_EQ(*line, kConnected) << server.log();
    }

    const std::vector<std::string> lines = lines_of(read_file(kh));
    const auto records =
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(host + " "); });
    EXPECT_EQ(records, 1);
    EXPECT_EQ(lines.size(), static_cast<size_t>(other_hosts) + 1);
    EXPECT_TRUE(same_text(read_file(kh), before + record_for(server)));
    const CommandResult listed = run_command({"/usr/bin/ssh-keygen", "-l", "-f", kh});
    EXPECT_EQ(listed.status, 0) << listed.output.substr(0, 2000);
    EXPECT_EQ(lines_of(listed.output).size(), lines.size());
    for (auto& worker : workers) expect_quiet_exit(*worker);
  }
}

// Workers that meet a new host while the file's lock is held (here by the
// test) wait for it and write nothing meanwhile; once it is free, they
// record the host once between them.
TEST(TrustOnFirstUse, WorkersWaitForTheLockOnTheFile) {
  Sshd server(SshdConfig{.key_types = {"ed25519"}, .extra = {}});
  TempDir dir;
  const std::string kh = dir / "known_hosts";
  HeldLock lock(kh);
  json request = connect_request(server.port(), kh);
  request["timeout"] = 60 * time_scale();

  std::vector<std::unique_ptr<WorkerProcess>> workers;
  for (int i = 0; i < 5; ++i) workers.push_back(std::make_unique<WorkerProcess>());
  for (auto& worker : workers) worker->send_line(request.dump());
  const auto start = std::chrono::steady_clock::now();
  while (lock.waiters() < workers.size()) {
    ASSERT_EQ(read_file(kh), "") << "a worker wrote to the file while its lock was held";
    ASSERT_LT(std::chrono::steady_clock::now() - start, hang_bound()) << lock.waiters() << " workers wait for the lock";
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(read_file(kh), "");
  lock.release();

  for (auto& worker : workers) {
    EXPECT_EQ(worker->read_line(), kConnected) << server.log();
    expect_quiet_exit(*worker);
  }
  EXPECT_EQ(read_file(kh), record_for(server));
}

// A connect whose time runs out while it waits for the file's lock names
// the host-key check, not the authentication that would come next.
TEST(TrustOnFirstUse, TimeRunOutWaitingForTheLockNamesTheHostKeyCheck) {
  Sshd server(SshdConfig{.key_types = {"ed25519"}, .extra = {}});
  TempDir dir;
  const std::string kh = dir / "known_hosts";
  HeldLock lock(kh);
  const double timeout = 3 * time_scale();
  json request = connect_request(server.port(), kh);
  request["timeout"] = timeout;

  WorkerProcess worker;
  const auto start = std::chrono::steady_clock::now();
  worker.send_line(request.dump());
  while (lock.waiters() < 1) {
    ASSERT_LT(seconds_since(start), timeout) << "the connect did not reach the host-key check in time";
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_until(start + std::chrono::duration<double>(timeout + 0.5));
  lock.release();

  std::ostringstream seconds;
  seconds << timeout;
  const auto line = worker.read_line();
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(json::parse(*line).value("error", ""),
            "TimeoutError: " + host_name(server.port()) + ": host-key check timed out after " + seconds.str() + " s");
  EXPECT_EQ(read_file(kh), record_for(server));  // checked and recorded, then out of time
  expect_quiet_exit(worker);
}

// ---------------------------------------------------------------------------
// Where the host-key file goes and how it is prepared

TEST(HostKeyFile, PathIsTakenLiterallyRelativeToTheWorkingDirectory) {
  Sshd server(SshdConfig{.key_types = {"ed25519"}, .extra = {}});
  struct Case {
    const char* name;
    std::string path;      // as given to the worker
    std::string made_dir;  // directory the worker must create, relative to cwd
  };
  const std::vector<Case> cases = {
      {"tilde is not the home directory", "~/x/known_hosts", "~/x"},
      {"bare file name", "known_hosts", ""},
      {"relative path", "sub/dir/known_hosts", "sub/dir"},
      {"dot segments", "./p/../q/known_hosts", "./p/../q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir cwd;
    if (c.path.starts_with("./p/")) fs::create_directory(cwd / "p");
    WorkerProcess worker({}, cwd.path());
    EXPECT_EQ(ask_raw(worker, connect_request(server.port(), c.path)), kConnected);
    const std::string file = cwd / c.path;
    EXPECT_EQ(read_file(file), record_for(server));
    EXPECT_EQ(mode_of(file), 0600u);
    if (!c.made_dir.empty()) {
      EXPECT_EQ(mode_of(cwd / c.made_dir), 0700u);
    }
    expect_quiet_exit(worker);
  }
}

// The file is made ready before the other members are read.
TEST(HostKeyFile, IsPreparedEvenWhenTheHostnameIsMissing) {
  TempDir dir;
  const std::string kh = dir / "d/e/known_hosts";
  json request = connect_request(1, kh);
  request.erase("hostname");
  WorkerProcess worker;
  EXPECT_EQ(ask_raw(worker, request), R"({"ok": false, "error": "MissingMember: hostname"})");
  EXPECT_EQ(mode_of(dir / "d/e"), 0700u);
  EXPECT_EQ(mode_of(kh), 0600u);
  EXPECT_EQ(read_file(kh), "");
  expect_quiet_exit(worker);
}

TEST(HostKeyFile, ExistingFileIsMadePrivateWithItsContentUntouched) {
  Sshd server(SshdConfig{.key_types = {"ed25519"}, .extra = {}});
  struct Case {
    const char* name;
    bool with_hostname;
  };
  for (const Case c : {Case{"connect that fails early", false}, Case{"connect to the recorded host", true}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directory(dir / "shared");
    fs::permissions(dir / "shared", static_cast<fs::perms>(0755));
    const std::string kh = dir / "shared/known_hosts";
    const std::string content = "# kept as is\n" + record_for(server) + "[127.0.0.1]:1 ssh-foo AAAA\n";
    write_file(kh, content, 0644);

    json request = connect_request(server.port(), kh);
    if (!c.with_hostname) request.erase("hostname");
    WorkerProcess worker;
    EXPECT_EQ(kind_of(ask(worker, request)), c.with_hostname ? "ok" : "MissingMember");
    EXPECT_EQ(mode_of(kh), 0600u);
    EXPECT_EQ(mode_of(dir / "shared"), 0755u) << "an existing directory keeps its mode";
    EXPECT_EQ(read_file(kh), content);
    expect_quiet_exit(worker);
  }
}

// ---------------------------------------------------------------------------
// The members of "connect"

// The host-key file must be a regular file: the worker neither changes the
// mode of a device or a directory nor waits on a FIFO for a writer.
TEST(HostKeyFile, MustBeARegularFile) {
  Sshd server(SshdConfig{.key_types = {"ed25519"}, .extra = {}});
  TempDir dir;
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
  };
  const std::vector<Case> cases = {
      {"device", [](const std::string& p) { ASSERT_EQ(::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0); }},
      {"directory", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0); }},
      {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / c.name;
    c.make(path);
    const unsigned before = mode_of(path);
    WorkerProcess worker;
    json request = connect_request(server.port(), path);
    request["timeout"] = 2;
    const json answer = ask(worker, request);
    EXPECT_EQ(kind_of(answer), "FileSystemError") << answer.dump();
    EXPECT_EQ(mode_of(path), before);
    expect_quiet_exit(worker);
  }
}

TEST(ConnectMembers, PortInItsAcceptedForms) {
  Sshd server(SshdConfig{.key_types = {"ed25519"}, .extra = {}});
  TempDir dir;
  const int port = server.port();
  const std::string text = std::to_string(port);
  for (const json& form : {json(port), json(port + 0.7), json(text), json(" " + text + " "), json("\t" + text)}) {
    SCOPED_TRACE(form.dump());
    json request = connect_request(0, dir / "known_hosts");
    request["port"] = form;
    WorkerProcess worker;
    EXPECT_EQ(ask_raw(worker, request), kConnected) << server.log();
    expect_quiet_exit(worker);
  }
  EXPECT_EQ(read_file(dir / "known_hosts"), record_for(server));
}

TEST(ConnectMembers, TimeoutInItsAcceptedForms) {
  Sshd server(SshdConfig{.key_types = {"ed25519"}, .extra = {}});
  TempDir dir;
  for (const json& form : {json(5), json(7.5), json("5"), json(" 7.5 ")}) {
    SCOPED_TRACE(form.dump());
    json request = connect_request(server.port(), dir / "known_hosts");
    request["timeout"] = form;
    WorkerProcess worker;
    EXPECT_EQ(ask_raw(worker, request), kConnected) << server.log();
    expect_quiet_exit(worker);
  }
}

// ---------------------------------------------------------------------------
// Algorithms the server insists on

TEST(Algorithms, ServersWithRestrictedAlgorithms) {
  struct Case {
    const char* name;
    SshdConfig config;
    bool connects;
    std::string recorded_type;  // when it connects
  };
  const std::vector<Case> cases = {
      {"RSA host key with SHA-2 signatures only",
       {.key_types = {"rsa"}, .extra = {"HostKeyAlgorithms rsa-sha2-256,rsa-sha2-512"}},
       false,
       ""},
      {"RSA host key with ssh-rsa signatures",
       {.key_types = {"rsa"}, .extra = {"HostKeyAlgorithms ssh-rsa"}},
       true,
       "ssh-rsa"},
      {"SHA-1 key exchange, CBC cipher, SHA-1 MAC",
       {.key_types = {"ed25519"},
        .extra = {"KexAlgorithms diffie-hellman-group14-sha1", "Ciphers aes128-cbc", "MACs hmac-sha1"}},
       true,
       "ssh-ed25519"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sshd server(c.config);
    TempDir dir;
    const std::string kh = dir / "known_hosts";
    WorkerProcess worker;
    const json answer = ask(worker, connect_request(server.port(), kh));
    if (c.connects) {
      EXPECT_EQ(kind_of(answer), "ok") << answer.dump() << "\n" << server.log();
      const std::string line = read_file(kh);
      EXPECT_TRUE(line.starts_with(host_name(server.port()) + " " + c.recorded_type + " ")) << line;
      EXPECT_EQ(keygen_find(kh, server.port()).status, 0);
      EXPECT_EQ(ask(worker, {{"action", "invoke_shell"}})["ok"], true);
      // Found again on the next connect.
      WorkerProcess again;
      EXPECT_EQ(kind_of(ask(again, connect_request(server.port(), kh))), "ok");
      EXPECT_EQ(read_file(kh), line);
      expect_quiet_exit(again);
    } else {
      EXPECT_EQ(answer["ok"], false);
      EXPECT_NE(answer.value("error", "").find("no match"), std::string::npos) << answer.dump();
      EXPECT_EQ(read_file(kh), "");
    }
    expect_quiet_exit(worker);
  }
}

// ---------------------------------------------------------------------------
// Authentication

TEST(Authentication, KeyboardInteractiveIsAnsweredWithThePassword) {
  Sshd server(SshdConfig{.key_types = {"ed25519"}, .extra = kKeyboardInteractiveOnly});
  TempDir dir;
  WorkerProcess worker;
  EXPECT_EQ(ask_raw(worker, connect_request(server.port(), dir / "known_hosts")), kConnected) << server.log();
  EXPECT_EQ(ask(worker, {{"action", "invoke_shell"}})["ok"], true);
  expect_quiet_exit(worker);
}

TEST(Authentication, WrongPasswordFailsAndLeavesNoConnection) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
  };
  for (const Case& c : {Case{"password", {}}, Case{"keyboard-interactive", kKeyboardInteractiveOnly}}) {
    SCOPED_TRACE(c.name);
    Sshd server(SshdConfig{.key_types = {"ed25519"}, .extra = c.extra});
    TempDir dir;
    json request = connect_request(server.port(), dir / "known_hosts");
    request["password"] = test_user().password + "x";
    WorkerProcess worker;
    const std::string line = ask_raw(worker, request);
    EXPECT_EQ(kind_of(json::parse(line)), "AuthenticationFailed") << line << "\n" << server.log();
    EXPECT_EQ(line.find(test_user().password + "x"), std::string::npos) << line;
    EXPECT_EQ(kind_of(ask(worker, {{"action", "invoke_shell"}})), "NotConnected");
    expect_quiet_exit(worker);
  }
}

// ---------------------------------------------------------------------------
// Servers that cannot be reached

// The worker waits at least the given time, never less: a short one (which
// a worker that ignored it would overrun only up to the hang bound) and one
// beyond the default of 10 s, which shows that the given value is the one
// used. Both workers wait at the same time.
TEST(Unreachable, SilentServerTimesOutAfterTheGivenTime) {
  SilentListener listener;
  TempDir dir;
  const std::vector<std::pair<json, double>> cases = {{json(1.5), 1.5}, {json("12.5"), 12.5}};
  std::vector<std::unique_ptr<WorkerProcess>> workers;
  const auto start = std::chrono::steady_clock::now();
  for (const auto& [timeout, seconds] : cases) {
    json request = connect_request(listener.port(), dir / "known_hosts");
    request["timeout"] = timeout;
    workers.push_back(std::make_unique<WorkerProcess>());
    workers.back()->send_line(request.dump());
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].first.dump());
    WorkerProcess& worker = *workers[i];
    const auto line = worker.read_line();
    ASSERT_TRUE(line.has_value());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(kind_of(json::parse(*line)), "TimeoutError") << *line;
    std::ostringstream seconds;
    seconds << cases[i].second;
    EXPECT_EQ(json::parse(*line).value("error", ""), "TimeoutError: " + host_name(listener.port()) +
                                                         ": waiting for the server's version line timed out after " +
                                                         seconds.str() + " s");
    EXPECT_GE(took.count(), cases[i].second - 0.5) << "gave up before the given time";
    EXPECT_EQ(kind_of(ask(worker, {{"action", "invoke_shell"}})), "NotConnected");
    expect_quiet_exit(worker);
  }
  EXPECT_EQ(read_file(dir / "known_hosts"), "");
}

TEST(Unreachable, ClosedPortFailsWithConnectionError) {
  TempDir dir;
  WorkerProcess worker;
  const int port = free_port();
  const json answer = ask(worker, connect_request(port, dir / "known_hosts"));
  EXPECT_EQ(kind_of(answer), "ConnectionError") << answer.dump();
  EXPECT_TRUE(
      answer.value("error", "").starts_with("ConnectionError: " + host_name(port) + ": TCP connection failed: "))
      << answer.dump();
  EXPECT_EQ(kind_of(ask(worker, {{"action", "invoke_shell"}})), "NotConnected");
  expect_quiet_exit(worker);
}

// Peers that are no SSH-2 server get a plain answer naming what they sent,
// with its control characters replaced, not libssh's account of the bytes.
TEST(Unreachable, PeersThatAreNoSshServer) {
  struct Case {
    std::string greeting;  // the peer's first line, then bytes that are no SSH packet
    std::string error;     // after "ConnectionError: [127.0.0.1]:PORT: "
  };
  const std::string long_line = "HTTP/1.1 400 " + std::string(300, 'x');
  const Case cases[] = {
      {long_line, "not an SSH server: what it sent holds no SSH version line"},
      {"SSH-2.0-Fake", "not an SSH server: no SSH packet follows its version line (\"SSH-2.0-Fake\")"},
      {"SSH-1.5-Old\x1b[2J\x07", "the server speaks only SSH-1 (\"SSH-1.5-Old?[2J?\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.greeting.substr(0, 40));
    MisbehavingServer peer({"greeting", c.greeting});
    TempDir dir;
    WorkerProcess worker;
    const json answer = ask(worker, connect_request(peer.port(), dir / "known_hosts"));
    EXPECT_EQ(answer.value("error", ""), "ConnectionError: " + host_name(peer.port()) + ": " + c.error);
    EXPECT_EQ(kind_of(ask(worker, {{"action", "invoke_shell"}})), "NotConnected");
    expect_quiet_exit(worker);
  }
}

// Peers that speak another protocol send lines that are no version line,
// or part of one, and close or fall silent: the answer says what they sent.
TEST(Unreachable, PeersThatSpeakAnotherProtocol) {
  struct Case {
    std::vector<std::string> behaviour;  // of misbehaving_sshd.py
    std::string error;                   // after "ConnectionError: [127.0.0.1]:PORT: "
  };
  const std::string not_ssh = "the peer is not an SSH server: its first line ";
  const std::string closed = " is no SSH version line, and it closed the connection without one";
  const Case cases[] = {
      {{"http"}, not_ssh + "\"HTTP/1.0 400 Bad request syntax ('SSH-2.0-libssh_0.10.6')\"" + closed},
      {{"say-and-close", "hello\n"}, not_ssh + "\"hello\"" + closed},
      {{"say-and-close", "220 mail ESMTP\x1b[0m\r\nhello\r\n"}, not_ssh + "\"220 mail ESMTP?[0m\"" + closed},
      {{"say-and-close", std::string(200, 'x') + "\n"}, not_ssh + "\"" + std::string(100, 'x') + "...\"" + closed},
      {{"say-and-close", "Exceeded MaxStartups\r\n"},
       "the server closed the connection before its SSH version line, saying \"Exceeded MaxStartups\"; an SSH "
       "server does so when too many connections are logging in at once (OpenSSH's MaxStartups): connect again "
       "later, or fewer at a time"},
      {{"say-and-close", "hello"},
       "the peer is not an SSH server: it sent 5 bytes and closed the connection before "
       "a line ended"},
      {{"say-and-wait", "hello\r\n"}, not_ssh + "\"hello\" is no SSH version line, and none followed in 2 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.behaviour.back().substr(0, 40));
    MisbehavingServer peer(c.behaviour);
    TempDir dir;
    WorkerProcess worker;
    json request = connect_request(peer.port(), dir / "known_hosts");
    request["timeout"] = 2;
    const json answer = ask(worker, request);
    EXPECT_EQ(answer.value("error", ""), "ConnectionError: " + host_name(peer.port()) + ": " + c.error);
    EXPECT_EQ(kind_of(ask(worker, {{"action", "invoke_shell"}})), "NotConnected");
    expect_quiet_exit(worker);
  }
}

// sshd past its MaxStartups limit of connections still logging in closes
// new ones before its version line, as it does when hundreds of workers
// connect at once. Here the limit is one, taken by a connection that has
// its version line and says nothing. Its parting line may be lost to the
// reset its close sends: the answer explains either way.
TEST(Unreachable, ServerPastItsMaxStartupsSaysWhatThatUsuallyMeans) {
  Sshd server(SshdConfig{.key_types = {"ed25519"}, .extra = {"MaxStartups 1"}});
  const UniqueFd holder(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(server.port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(holder.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  char version[8] = {};
  ASSERT_EQ(::recv(holder.get(), version, 4, MSG_WAITALL), 4) << server.log();  // the server has counted it
  ASSERT_EQ(std::string(version), "SSH-");

  TempDir dir;
  WorkerProcess worker;
  const json answer = ask(worker, connect_request(server.port(), dir / "known_hosts"));
  const std::string error = answer.value("error", "");
  const std::string prefix =
      "ConnectionError: " + host_name(server.port()) + ": the server closed the connection before its SSH version line";
  EXPECT_TRUE(error.starts_with(prefix)) << error << "\n" << server.log();
  EXPECT_TRUE(
      error.ends_with("; an SSH server does so when too many connections are logging in at once (OpenSSH's "
                      "MaxStartups): connect again later, or fewer at a time"))
      << error;
  EXPECT_NE(server.log().find("past MaxStartups"), std::string::npos) << server.log();
  expect_quiet_exit(worker);
}

// ---------------------------------------------------------------------------
// The environment

// Only the request decides where to connect and what to trust: a user ssh
// config pointing elsewhere, a known_hosts file with another key in the
// home directory, debug logging and a dead agent socket change nothing.
TEST(Environment, DoesNotInfluenceConnect) {
  Sshd server(SshdConfig{.key_types = {"ed25519"}, .extra = {}});
  TempDir home;
  fs::create_directory(home / ".ssh");
  const std::string config = "Host 127.0.0.1\n Port 1\n User nobody\n HostKeyAlgorithms ssh-rsa\n";
  const std::string user_known = host_name(server.port()) + " " + foreign_key("ed25519") + "\n";
  write_file(home / ".ssh/config", config);
  write_file(home / ".ssh/known_hosts", user_known);
  TempDir dir;
  const std::string kh = dir / "known_hosts";

  WorkerProcess worker({"HOME=" + home.path(), "LIBSSH_DEBUG=4", "SSH_AUTH_SOCK=/nonexistent", "SSH_ASKPASS=/bin/false",
                        "USER=nobody", "LOGNAME=nobody"});
  EXPECT_EQ(ask_raw(worker, connect_request(server.port(), kh)), kConnected) << server.log();
  EXPECT_EQ(ask(worker, {{"action", "invoke_shell"}})["ok"], true);
  EXPECT_EQ(read_file(kh), record_for(server));
  EXPECT_EQ(ask_raw(worker, {{"action", "close"}}), R"({"ok": true})");
  EXPECT_EQ(worker.wait_exit(), 0);
  EXPECT_EQ(worker.read_stderr(), "");

  EXPECT_EQ(read_file(home / ".ssh/config"), config);
  EXPECT_EQ(read_file(home / ".ssh/known_hosts"), user_known);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(home / ".ssh")) ++entries;
  EXPECT_EQ(entries, 2u) << "the worker wrote into the home directory";
}

}  // namespace
