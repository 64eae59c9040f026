// Checks that the test helpers do what the end-to-end tests rely on.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <thread>

#include "support/relay.h"
#include "support/session_helpers.h"
#include "support/sshd.h"
#include "support/subprocess.h"
#include "support/test_user.h"
#include "support/worker_process.h"

namespace {

using namespace std::chrono_literals;

// Returns an empty descriptor when the connection fails, which lets a test assert that nothing
// listens on the port any more.
UniqueFd connect_loopback(int port) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return UniqueFd();
  return fd;
}

// Reads what arrives within `wait` (or only the first bytes if `first_only`);
// "<closed>" or "<reset>" marks the end of the stream.
std::string receive(int fd, std::chrono::milliseconds wait, bool first_only = false) {
  // The marker is appended to the data, so "abc" followed by an orderly close gives "abc<closed>".
  // A result without a marker means that the time ran out or, with `first_only`, that data came
  // first.
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n > 0) got.append(buf, n);
    if (n > 0 && first_only) return got;
    if (n == 0) return got + "<closed>";
    if (n < 0) return got + (errno == ECONNRESET ? "<reset>" : "<error>");
  }
  return got;
}

// The condition is tested before the clock, so it runs at least once even with a zero limit, and
// once more after the last sleep.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = hang_bound()) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The base64 blob of an OpenSSH public key line.
std::string key_blob(const std::string& line) {
  // The blob is the second field; a line with fewer fields gives an empty string.
  std::istringstream in(line);
  std::string type, blob;
  in >> type >> blob;
  return blob;
}

std::string scanned_key(int port) {
  CommandResult scan = run_command({"/usr/bin/ssh-keyscan", "-p", std::to_string(port), "-t", "ed25519", "127.0.0.1"});
  // "127.0.0.1 ssh-ed25519 AAAA..." or "[127.0.0.1]:PORT ssh-ed25519 AAAA..."
  std::istringstream in(scan.output);
  std::string line, host, type, blob;
  while (std::getline(in, line)) {
    // run_command() merges stderr into the output, and ssh-keyscan writes its "#" banner lines
    // there. If no key line follows, the result is empty.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream(line) >> host >> type >> blob;
  }
  return blob;
}

CommandResult ssh_echo(int port) {
  const TestUser& user = test_user();
  // Host keys are neither checked nor remembered, because each test server brings its own.
  // LogLevel=ERROR suppresses the notice about a newly added host, which would otherwise be mixed
  // into the output that the caller compares with "hi\n".
  return run_command({"/usr/bin/sshpass", "-p", user.password, "/usr/bin/ssh", "-o", "StrictHostKeyChecking=no", "-o",
                      "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-p", std::to_string(port),
                      user.name + "@127.0.0.1", "echo", "hi"},
                     {});
}

TEST(SupportSmoke, TestUserLogsInByPasswordDirectAndThroughRelay) {
  if (access("/usr/bin/sshpass", X_OK) != 0) GTEST_SKIP() << "sshpass is not installed";
  Sshd sshd;
  // The direct login comes first, so a failure that shows up only in the second login points to
  // the relay and not to the account or the server.
  CommandResult direct = ssh_echo(sshd.port());
  EXPECT_EQ(direct.status, 0) << direct.output << sshd.log();
  EXPECT_EQ(direct.output, "hi\n");

  Relay relay(sshd.port());
  CommandResult relayed = ssh_echo(relay.port());
  EXPECT_EQ(relayed.output, "hi\n") << sshd.log();
  // The key exchange alone moves more than 1000 bytes each way, so these counts show that the
  // session really passed through the relay.
  EXPECT_GT(relay.bytes_to_server(), 1000u);
  EXPECT_GT(relay.bytes_to_client(), 1000u);
  EXPECT_GT(relay.writes_to_server(), 3u);
}

TEST(SupportSmoke, SshdServesItsHostKeyAndRestartsWithANewOne) {
  Sshd sshd;
  std::string before = key_blob(sshd.host_key_pub("ed25519"));
  // scanned_key() returns an empty string when it gets no key, so two empty strings would
  // otherwise compare equal below.
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(scanned_key(sshd.port()), before) << sshd.log();

  sshd.restart_with_new_keys();
  std::string after = key_blob(sshd.host_key_pub("ed25519"));
  EXPECT_NE(after, before);
  EXPECT_EQ(scanned_key(sshd.port()), after) << sshd.log();
}

TEST(SupportSmoke, KillServerDropsOpenConnections) {
  Sshd sshd;
  UniqueFd conn = connect_loopback(sshd.port());
  ASSERT_TRUE(conn);
  // Reading the greeting first proves that the server is handling this connection, and leaves only
  // the end of the stream to be seen after the kill.
  ASSERT_EQ(receive(conn.get(), hang_bound(), true).substr(0, 8), "SSH-2.0-");
  sshd.kill_server();
  // The connection belongs to a per-connection child, which must die too.
  std::string rest = receive(conn.get(), hang_bound(), true);
  EXPECT_TRUE(rest == "<closed>" || rest == "<reset>") << rest;
  EXPECT_FALSE(connect_loopback(sshd.port()));
}

TEST(SupportSmoke, RelayStallsResumesAndCuts) {
  Sshd sshd;
  Relay relay(sshd.port());
  UniqueFd conn = connect_loopback(relay.port());
  ASSERT_TRUE(conn);
  // The greeting shows that the relay has reached the server, so the stall below acts on an
  // established connection.
  ASSERT_EQ(receive(conn.get(), hang_bound(), true).substr(0, 8), "SSH-2.0-");

  relay.stall(true);
  const std::string hello = "SSH-2.0-probe\r\n";
  ASSERT_EQ(send(conn.get(), hello.data(), hello.size(), 0), static_cast<ssize_t>(hello.size()));
  // Gives the relay time to forward the bytes if it were going to; checking at once would pass
  // even without a stall.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(relay.bytes_to_server(), 0u);

  relay.stall(false);
  // All 15 bytes of the probe must arrive after the stall, and as a single write, as they were
  // sent.
  EXPECT_TRUE(eventually([&] { return relay.bytes_to_server() == hello.size(); }));
  EXPECT_EQ(relay.writes_to_server(), 1u);

  relay.cut();
  std::string rest = receive(conn.get(), hang_bound());
  // The server may have sent more data before the cut, so only the end of the received text is
  // compared.
  EXPECT_TRUE(rest.ends_with("<reset>") || rest.ends_with("<closed>")) << rest;
}

TEST(SupportSmoke, SilentListenerAcceptsAndSaysNothing) {
  SilentListener listener;
  UniqueFd conn = connect_loopback(listener.port());
  ASSERT_TRUE(conn);
  EXPECT_TRUE(eventually([&] { return listener.accepted() == 1; }));
  // An empty result after the full 300 ms means neither data nor a close: the listener keeps the
  // connection open.
  EXPECT_EQ(receive(conn.get(), 300ms), "");
}

TEST(SupportSmoke, WorkerProcessRoundTripsLinesAndReportsExit) {
  WorkerProcess cat({}, {}, "/bin/cat");
  cat.send_line("hello");
  EXPECT_EQ(cat.read_line(), "hello");
  // Bigger than any pipe buffer in both directions at once.
  std::string big(8 << 20, 'x');
  cat.send_line(big);
  EXPECT_EQ(cat.read_line(), big);
  // cat returns the request unchanged, so the parsed answer must equal it.
  EXPECT_EQ(cat.request({{"action", "ping"}, {"n", 1}}), (nlohmann::json{{"action", "ping"}, {"n", 1}}));
  // No output is pending, so this has to time out. The object stays usable afterwards, as the next
  // steps show.
  EXPECT_THROW(cat.read_line(100ms), std::runtime_error);
  // End-of-file on stdin makes cat exit, which ends stdout: read_line() then returns nullopt and
  // the exit code is 0.
  cat.close_stdin();
  EXPECT_EQ(cat.read_line(), std::nullopt);
  EXPECT_EQ(cat.wait_exit(), 0);

  WorkerProcess sh({"SMOKE_VAR=from-env"}, "/tmp", "/bin/sh");
  // The shell reads its script from stdin, so this one line checks the environment, the working
  // directory, stderr and the exit code.
  sh.send_line("echo \"$SMOKE_VAR\"; pwd; echo oops >&2; exit 3");
  EXPECT_EQ(sh.read_line(), "from-env");
  EXPECT_EQ(sh.read_line(), "/tmp");
  EXPECT_EQ(sh.wait_exit(), 3);
  EXPECT_EQ(sh.read_stderr(), "oops\n");

  WorkerProcess killed({}, {}, "/bin/sh");
  // $$ is the shell's own pid, so it kills itself with signal 9 and the expected result is 137.
  killed.send_line("kill -9 $$");
  EXPECT_EQ(killed.wait_exit(), 128 + 9);
}

// The tests read every "recv" answer through this decoder: it takes only
// the one canonical encoding, so a wrong padding or stray bits in the
// worker's Base64 fail the test that reads them.
TEST(SupportSmoke, Base64DecoderIsStrict) {
  const std::pair<std::string, std::string> canonical[] = {
      {"", ""},         {"Zg==", "f"},        {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"Zm9vYg==", "foob"},
      {"/w==", "\xff"}, {"+/8=", "\xfb\xff"},
  };
  for (const auto& [text, bytes] : canonical) EXPECT_EQ(base64_decode(text), bytes) << text;
  // Covers missing, misplaced and excess padding, whitespace, the URL-safe alphabet and stray
  // bits. "Zh==" is such a case: Z is 011001 and h is 100001, which gives the byte 01100110 ("f")
  // and leaves 0001, where the canonical "Zg==" leaves 0000.
  for (const char* text :
       {"Zg", "Zg=", "Zh==", "Zm9=", "Zg==Zg==", "Zg=A", "Z===", "Zm9vYg", "Zm 9v", "Zm9v\n", "Zm-_"}) {
    EXPECT_THROW(base64_decode(text), std::runtime_error) << text;
  }
}

}  // namespace
