// Keep-alives that ask for an answer ("keepalive" with "count"): a server
// that has gone silent, or a path that has, is noticed; a live one is not
// given up, whatever it answers. End to end, against real OpenSSH servers on
// 127.0.0.1, through the test relay where the path must stall.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>

#include "support/relay.h"
#include "support/session_helpers.h"
#include "support/sshd.h"
#include "support/worker_process.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

void expect_ok(WorkerProcess& worker, const json& request) {
  const auto answer = worker.request(request);
  EXPECT_EQ(answer, json({{"ok", true}})) << request.dump();
}

// Reads everything the shell has said so far: until a read with a short
// time-out finds nothing. Leaves the time-out at `seconds`.
void read_all_output(WorkerProcess& worker, double seconds) {
  expect_ok(worker, {{"action", "settimeout"}, {"seconds", 0.5}});
  for (int i = 0; i < 200; ++i) {
    const auto answer = worker.request({{"action", "recv"}});
    if (answer["ok"] != true) break;
    ASSERT_NE(answer["data"], "") << "the shell ended early";
  }
  expect_ok(worker, {{"action", "settimeout"}, {"seconds", seconds}});
}

// Polls "recv_ready" until it answers true; returns the seconds it took, or
// -1 after `limit` (a hang guard).
double seconds_until_ready(WorkerProcess& worker, std::chrono::milliseconds limit) {
  const auto start = Clock::now();
  while (worker.request({{"action", "recv_ready"}})["ready"] != true) {
    if (Clock::now() - start > limit) return -1;
    std::this_thread::sleep_for(100ms);
  }
  return seconds_since(start);
}

constexpr int kCount = 3;  // intervals of 1 s

// What a connection given up answers: the end of data at once, every time;
// no keep-alive and no new shell on it; and "close" still ends the worker
// normally.
void expect_given_up(WorkerProcess& worker) {
  // The longest time-out there is: a "recv" that waited for it would hang.
  expect_ok(worker, {{"action", "settimeout"}, {"seconds", 2147483}});
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(worker.request({{"action", "recv"}}), json({{"ok", true}, {"data", ""}}));
    EXPECT_EQ(worker.request({{"action", "recv_ready"}}), json({{"ok", true}, {"ready", true}}));
  }
  for (const json& request : {json{{"action", "keepalive"}, {"seconds", 1}, {"count", 3}},
                              json{{"action", "keepalive"}, {"seconds", 0}}, json{{"action", "invoke_shell"}}}) {
    const auto answer = worker.request(request);
    EXPECT_TRUE(starts_with(error_of(answer), "NotConnected: ")) << request.dump() << " -> " << answer.dump();
  }
  const auto sent = worker.request({{"action", "send"}, {"data", "echo\r"}});
  EXPECT_EQ(error_of(sent), "ConnectionError: the connection is broken: the server answered none of the last " +
                                std::to_string(kCount) + " keep-alives")
      << sent.dump();
  expect_clean_close(worker);
}

// A shell whose output so far has been read, straight to the server or
// through the relay. The server logs enough to show what it answers.
class Liveness : public testing::Test {
 protected:
  void open(bool relayed) {
    if (relayed) relay = std::make_unique<Relay>(server.port());
    const auto connected =
        worker.request(connect_request(relayed ? relay->port() : server.port(), dir / "known_hosts"));
    ASSERT_EQ(connected["ok"], true) << connected.dump() << "\n" << server.log();
    expect_ok(worker, {{"action", "invoke_shell"}});
    read_all_output(worker, 5);
  }

  TempDir dir;
  Sshd server{SshdConfig{{"ed25519"}, {"LogLevel DEBUG3"}}};
  std::unique_ptr<Relay> relay;
  WorkerProcess worker;
};

// The path black-holes: nothing arrives any more, and the socket stays open.
TEST_F(Liveness, StalledPathIsNoticed) {
  open(true);
  expect_ok(worker, {{"action", "keepalive"}, {"seconds", 1}, {"count", kCount}});
  std::this_thread::sleep_for(2500ms);
  ASSERT_EQ(worker.request({{"action", "recv_ready"}})["ready"], false) << "given up while the server answers";

  relay->stall(true);
  const double took = seconds_until_ready(worker, hang_bound());
  ASSERT_GE(took, 0) << "not noticed before the hang bound";
  // The server was heard at most one interval before the stall; the
  // connection may be given up only after `count` unanswered intervals.
  EXPECT_GE(took, kCount - 1.0);
  std::printf("stalled path noticed after %.1f s (count %d, interval 1 s)\n", took, kCount);
  expect_given_up(worker);
}

// The bound on unanswered keep-alives, exactly. With the path stalled from
// the moment they are set, the connection is given up an interval after the
// `count`th unanswered one, (count + 1) intervals in all. A "recv" whose
// time-out is half an interval longer ends with the end of data; with one
// keep-alive more before giving up, its own time-out would come first. Both
// times are the worker's own: the test measures nothing.
TEST_F(Liveness, GivenUpAfterExactlyCountUnansweredKeepalives) {
  open(true);
  const int interval = static_cast<int>(std::ceil(2 * time_scale()));
  relay->stall(true);
  expect_ok(worker, {{"action", "keepalive"}, {"seconds", interval}, {"count", kCount}});
  expect_ok(worker, {{"action", "settimeout"}, {"seconds", (kCount + 1.5) * interval}});
  EXPECT_EQ(worker.request({{"action", "recv"}}), json({{"ok", true}, {"data", ""}}));
  expect_given_up(worker);
}

// The server's processes stop: its machine hangs, its sockets stay open.
// A "recv" waiting without a time-out ends with the end of data, after the
// output that arrived before the server froze.
TEST_F(Liveness, FrozenServerIsNoticedAndEarlierOutputKept) {
  open(false);
  expect_ok(worker, {{"action", "keepalive"}, {"seconds", 1}, {"count", kCount}});
  ASSERT_EQ(worker.request({{"action", "send"}, {"data", "echo before-$((6*7))\r"}})["ok"], true);
  std::this_thread::sleep_for(1500ms);  // taken in while the controller is silent

  server.freeze();
  expect_ok(worker, {{"action", "settimeout"}, {"seconds", 2147483}});
  const auto start = Clock::now();
  std::string seen;
  for (int i = 0; i < 100; ++i) {
    const auto answer = worker.request({{"action", "recv"}});
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    const std::string bytes = base64_decode(answer["data"].get<std::string>());
    if (bytes.empty()) break;
    seen += bytes;
  }
  const double took = seconds_since(start);
  EXPECT_NE(seen.find("before-42"), std::string::npos) << seen;
  std::printf("frozen server noticed after %.1f s (count %d, interval 1 s)\n", took, kCount);
  expect_given_up(worker);
  server.thaw();
}

// An idle shell on a live server stays up: OpenSSH's server answers
// "keepalive@openssh.com" with a failure (SSH_MSG_REQUEST_FAILURE, type 82,
// read live from its log here), and any answer counts.
TEST_F(Liveness, IdleShellOfAServerThatRefusesKeepalivesStaysUp) {
  open(false);
  expect_ok(worker, {{"action", "keepalive"}, {"seconds", 1}, {"count", kCount}});
  std::this_thread::sleep_for(20s);
  EXPECT_EQ(worker.request({{"action", "recv_ready"}}), json({{"ok", true}, {"ready", false}}));
  ASSERT_EQ(worker.request({{"action", "send"}, {"data", "echo alive-$((6*7))\r"}})["ok"], true);
  EXPECT_NE(recv_until(worker, "alive-42").find("alive-42"), std::string::npos);

  // Each keep-alive asked for an answer, and the server answered each with a failure.
  const std::string log = server.log();
  const std::string request = "rtype keepalive@openssh.com want_reply 1";
  int asked = 0, refused = 0;
  for (auto at = log.find(request); at != std::string::npos; at = log.find(request, at + 1)) {
    ++asked;
    const auto reply = log.find("send packet: type ", at);
    if (reply != std::string::npos && log.compare(reply, 20, "send packet: type 82") == 0) ++refused;
  }
  EXPECT_GE(asked, 10) << "too few keep-alives in 20 s";
  EXPECT_EQ(refused, asked);
  expect_clean_close(worker);
}

// Without a count nothing is given up: the keep-alives ask for no answer,
// a stall is borne, and the output comes once the path carries it again.
TEST_F(Liveness, WithoutCountAStallIsBorne) {
  open(true);
  expect_ok(worker, {{"action", "keepalive"}, {"seconds", 1}});

  relay->stall(true);
  ASSERT_EQ(worker.request({{"action", "send"}, {"data", "echo late-$((6*7))\r"}})["ok"], true);
  std::this_thread::sleep_for(6s);
  EXPECT_EQ(worker.request({{"action", "recv_ready"}}), json({{"ok", true}, {"ready", false}}));
  expect_ok(worker, {{"action", "keepalive"}, {"seconds", 1}});
  relay->stall(false);
  EXPECT_NE(recv_until(worker, "late-42").find("late-42"), std::string::npos);
  expect_clean_close(worker);
}

// Setting keep-alives again starts the count afresh; "count" 0 goes back to
// keep-alives that ask for nothing.
TEST_F(Liveness, CountReadsAsAWholeNumber) {
  open(false);
  for (const json& count : {json(0), json(2), json("3"), json(4.9), json(2147483647)})
    expect_ok(worker, {{"action", "keepalive"}, {"seconds", 1}, {"count", count}});
  for (const json& count : {json(-1), json(2147483648.0), json("many"), json(nullptr), json::array()}) {
    const auto answer = worker.request({{"action", "keepalive"}, {"seconds", 1}, {"count", count}});
    EXPECT_TRUE(starts_with(error_of(answer), "InvalidArgument: ")) << count.dump() << " -> " << answer.dump();
  }
  const auto missing = worker.request({{"action", "keepalive"}, {"count", 1}});
  EXPECT_EQ(error_of(missing), "MissingMember: seconds");
}

// The slot comes first: without a connection, bad members do not matter.
TEST(KeepaliveWithoutConnection, SaysSoWhateverTheCount) {
  WorkerProcess worker;
  const auto answer = worker.request({{"action", "keepalive"}, {"seconds", -1}, {"count", "many"}});
  EXPECT_TRUE(starts_with(error_of(answer), "NotConnected: ")) << answer.dump();
}

}  // namespace
