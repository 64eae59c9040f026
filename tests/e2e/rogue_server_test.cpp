// Servers that misbehave after the key exchange in ways OpenSSH's sshd never
// does (misbehaving_sshd.py): every request still gets its answer in good
// time, memory stays bounded, and what came before the misbehaviour arrives.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/misbehaving_server.h"
#include "support/sanitizer.h"
#include "support/session_helpers.h"
#include "support/worker_process.h"

namespace {

using nlohmann::json;

// A connect time-out no answer in these tests may wait for: an answer that
// comes at all (within the hang bound) did not wait for it.
constexpr int kUnreachedTimeoutSeconds = 3600;

// The peak resident memory below a ceiling far above the worker's bound;
// not checked under AddressSanitizer, whose own memory says nothing of the
// worker's use.
void expect_bounded_memory(const WorkerProcess& worker, long ceiling_kib = 64 * 1024) {
  if (kAddressSanitizer) return;
  EXPECT_LT(worker.peak_rss_kib(), ceiling_kib) << "peak resident memory " << worker.peak_rss_kib() / 1024 << " MiB";
}

// Connected with a time-out no request here may wait for (unless given),
// a shell open.
void open_shell_on(WorkerProcess& worker, const MisbehavingServer& server, const TempDir& dir,
                   int connect_timeout = kUnreachedTimeoutSeconds) {
  json connect = connect_request(server.port(), dir / "known_hosts");
  connect["timeout"] = connect_timeout;
  ASSERT_EQ(worker.request(connect)["ok"], true);
  ASSERT_EQ(worker.request({{"action", "invoke_shell"}})["ok"], true);
  ASSERT_EQ(worker.request({{"action", "settimeout"}, {"seconds", 2}})["ok"], true);
}

// ---------------------------------------------------------------------------
// A server that hangs up during authentication

struct HangUp {
  const char* how;   // misbehaving_sshd.py auth-disconnect HOW
  const char* gist;  // in the answer's message
};

void PrintTo(const HangUp& c, std::ostream* out) { *out << c.how; }

class HangUpDuringAuthentication : public testing::TestWithParam<HangUp> {};

// The connect answers as soon as the server has gone, not when its time-out
// runs out, with the server's reason when it gave one: quoted without its
// control characters and cut short.
TEST_P(HangUpDuringAuthentication, ConnectAnswersAtOnceWithTheReason) {
  const HangUp& c = GetParam();
  MisbehavingServer server({"auth-disconnect", c.how});
  TempDir dir;
  WorkerProcess worker;
  json connect = connect_request(server.port(), dir / "known_hosts");
  connect["timeout"] = kUnreachedTimeoutSeconds;
  const json answer = worker.request(connect);
  ASSERT_EQ(kind_of(answer), "ConnectionError") << answer.dump();
  const std::string message = error_of(answer);
  EXPECT_NE(message.find(host_name(server.port())), std::string::npos) << message;
  EXPECT_NE(message.find(c.gist), std::string::npos) << message;
  EXPECT_EQ(message.find('\x1b'), std::string::npos) << message;
  EXPECT_LT(message.size(), 500u) << message;
  EXPECT_EQ(kind_of(worker.request({{"action", "invoke_shell"}})), "NotConnected");
  expect_clean_close(worker);
}

// Each reason quoted is the server's: "Too many?[2J authentication failures; go away go away ...".
constexpr const char* kQuotedReason = "disconnected during authentication: \"Too many?[2J authentication failures; go";

INSTANTIATE_TEST_SUITE_P(Servers, HangUpDuringAuthentication,
                         testing::Values(HangUp{"message", kQuotedReason},
                                         HangUp{"hang-up", "connection lost during authentication"},
                                         HangUp{"banner", "during authentication"},
                                         HangUp{"password-change", "during authentication"},
                                         HangUp{"prompts", kQuotedReason}),
                         [](const auto& info) {
                           std::string name = info.param.how;
                           std::erase(name, '-');
                           return name;
                         });

// ---------------------------------------------------------------------------
// A server that confirms the open shell's channel a second time

class SecondConfirmation : public testing::TestWithParam<int> {};

// The echo of what was sent before arrives; the next send ends the
// connection as OpenSSH's client does, whatever packet size the second
// confirmation announced (10 left libssh writing empty packets for ever).
TEST_P(SecondConfirmation, EndsTheConnectionAtTheNextSend) {
  MisbehavingServer server({"reconfirm", std::to_string(GetParam())});
  TempDir dir;
  WorkerProcess worker;
  open_shell_on(worker, server, dir);
  ASSERT_EQ(worker.request({{"action", "send"}, {"data", "before"}}), json({{"ok", true}, {"sent", 6}}));
  EXPECT_EQ(recv_until(worker, "before"), "before");
  const json sent = worker.request({{"action", "send"}, {"data", std::string(1 << 20, 'x')}});
  ASSERT_EQ(kind_of(sent), "ConnectionError") << sent.dump();
  EXPECT_NE(error_of(sent).find("confirmed the open channel again"), std::string::npos) << sent.dump();
  EXPECT_EQ(worker.request({{"action", "keepalive"}, {"seconds", 0}}), sent);
  EXPECT_EQ(worker.request({{"action", "recv"}}), json({{"ok", true}, {"data", ""}}));
  expect_bounded_memory(worker);
  expect_clean_close(worker);
}

INSTANTIATE_TEST_SUITE_P(MaximumPacket, SecondConfirmation, testing::Values(10, 11, 65536));

// ---------------------------------------------------------------------------
// A re-key signed with another host key

// Polls as a controller that only polls does until a request that needs the
// connection fails, or the hang bound passes; returns that answer.
json poll_until_the_connection_ends(WorkerProcess& worker, std::chrono::milliseconds limit = hang_bound()) {
  json probe;
  for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    EXPECT_EQ(worker.request({{"action", "recv_ready"}})["ok"], true);
    probe = worker.request({{"action", "keepalive"}, {"seconds", 0}});
    if (probe["ok"] != true) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return probe;
}

// What was echoed before the re-key arrives; then the connection ends, as
// OpenSSH's client ends it, naming the host key.
TEST(Rekey, WithAnotherHostKeyEndsTheConnection) {
  MisbehavingServer server({"rekey", "other"});
  TempDir dir;
  WorkerProcess worker;
  open_shell_on(worker, server, dir);
  ASSERT_EQ(worker.request({{"action", "send"}, {"data", "before"}})["ok"], true);
  EXPECT_EQ(recv_until(worker, "before"), "before");
  const json probe = poll_until_the_connection_ends(worker);
  ASSERT_EQ(kind_of(probe), "ConnectionError") << probe.dump();
  EXPECT_NE(error_of(probe).find("host key changed during a re-key"), std::string::npos) << probe.dump();
  EXPECT_EQ(worker.request({{"action", "send"}, {"data", "after"}}), probe);
  EXPECT_EQ(worker.request({{"action", "recv"}}), json({{"ok", true}, {"data", ""}}));
  expect_clean_close(worker);
}

// The same server re-keying with its own key is served on.
TEST(Rekey, WithTheSameHostKeyGoesOn) {
  MisbehavingServer server({"rekey", "same"});
  TempDir dir;
  WorkerProcess worker;
  open_shell_on(worker, server, dir);
  ASSERT_EQ(worker.request({{"action", "send"}, {"data", "before"}})["ok"], true);
  EXPECT_EQ(recv_until(worker, "before"), "before");
  ASSERT_EQ(worker.request({{"action", "send"}, {"data", "after"}})["ok"], true);
  EXPECT_EQ(recv_until(worker, "after"), "after");
  EXPECT_EQ(worker.request({{"action", "keepalive"}, {"seconds", 0}}), json({{"ok", true}}));
  expect_clean_close(worker);
}

// ---------------------------------------------------------------------------
// Requests and channels nobody asked for

// Every unknown channel request, "env" request, global request and channel
// open from the server is refused at once and nothing of it kept (queued,
// the env requests alone would hold 32 MB, twice the worker's bound); the
// data sent before is echoed after the server has seen every refusal.
TEST(UnaskedMessages, AreRefusedAndNothingIsKept) {
  constexpr int kEach = 1000;  // of unknown, env and global requests; four kinds of opens
  MisbehavingServer server({"unasked", std::to_string(kEach)});
  TempDir dir;
  WorkerProcess worker;
  open_shell_on(worker, server, dir);
  ASSERT_EQ(worker.request({{"action", "send"}, {"data", "before"}})["ok"], true);
  const std::string expected = "before refused " + std::to_string(7 * kEach) + "\n";
  EXPECT_EQ(recv_until(worker, expected), expected);
  expect_bounded_memory(worker, 32 * 1024);
  EXPECT_EQ(worker.request({{"action", "keepalive"}, {"seconds", 0}}), json({{"ok", true}}));
  expect_clean_close(worker);
}

// ---------------------------------------------------------------------------
// A server that stops reading

// "close" gives up on the output the server never takes after a short try
// instead of waiting for as long as a connect may take.
TEST(DeafServer, CloseAnswersAndTheWorkerEnds) {
  MisbehavingServer server({"deaf", std::to_string(64 << 20)});
  TempDir dir;
  WorkerProcess worker;
  open_shell_on(worker, server, dir);
  // More than the sockets' buffers hold between the two ends.
  for (int i = 0; i < 3; ++i) {
    const json sent = worker.request({{"action", "send"}, {"data", std::string(8 << 20, 'x')}});
    ASSERT_TRUE(sent["ok"] == true || kind_of(sent) == "TimeoutError") << sent.dump();
  }
  expect_clean_close(worker);
}

// A server that offers a window of 4 GiB and reads nothing: each send takes
// only what keeps libssh's unsent output within its bound, then sends time
// out saying why, and memory stays bounded (all of each send was held
// before).
TEST(DeafServer, SendsStopAtTheBoundOfWhatWaitsToGoOut) {
  MisbehavingServer server({"deaf", "4294967295"});
  TempDir dir;
  WorkerProcess worker;
  open_shell_on(worker, server, dir);
  json last;
  for (int i = 0; i < 4; ++i) {
    last = worker.request({{"action", "send"}, {"data", std::string(8 << 20, 'x')}});
    ASSERT_TRUE(last["ok"] == true || kind_of(last) == "TimeoutError") << last.dump();
  }
  ASSERT_EQ(kind_of(last), "TimeoutError") << last.dump();
  EXPECT_NE(error_of(last).find("read nothing of what waits to go out"), std::string::npos) << last.dump();
  expect_bounded_memory(worker, 32 * 1024);
  expect_clean_close(worker);
}

// A server that reads nothing while it sends what libssh answers by itself
// (unimplemented messages, global requests): once the answers waiting pass
// the bound the server is read no more, and when they have not drained
// within the connection's time-out the connection ends, saying why.
TEST(ChatteringServer, IsLeftUnreadThenEnded) {
  MisbehavingServer server({"chatter"});
  TempDir dir;
  WorkerProcess worker;
  open_shell_on(worker, server, dir, 2);
  // The test server sends slowly (its cipher is Python's): the answers take
  // a while to pile up.
  const json probe = poll_until_the_connection_ends(worker, hang_bound(std::chrono::minutes(3)));
  ASSERT_EQ(kind_of(probe), "ConnectionError") << probe.dump();
  EXPECT_NE(error_of(probe).find("read nothing of what waits to go out"), std::string::npos) << probe.dump();
  expect_bounded_memory(worker, 32 * 1024);
  expect_clean_close(worker);
}

}  // namespace
