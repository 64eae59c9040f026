// The interactive shell, end to end: the worker binary driven over its pipes
// against a real OpenSSH server on 127.0.0.1.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/relay.h"
#include "support/session_helpers.h"
#include "support/sshd.h"
#include "support/test_user.h"
#include "support/worker_process.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Polls "recv_ready" (and nothing else) until it answers true.
void wait_ready(WorkerProcess& worker, std::chrono::milliseconds limit = hang_bound()) {
  const auto end = Clock::now() + limit;
  while (worker.request({{"action", "recv_ready"}})["ready"] != true) {
    ASSERT_LT(Clock::now(), end) << "recv_ready never turned true";
    std::this_thread::sleep_for(20ms);
  }
}

// Each test gets its own server, worker and directory, so nothing carries over between tests.
// Opening the shell is left to the test body, because one test needs the state before a shell
// exists. Destruction runs in reverse order: worker, server, then directory.
class Shell : public testing::Test {
 protected:
  // A new channel has no time-out, so a silent shell would block "recv" for good; five seconds
  // bounds each read the helpers make afterwards.
  void open() {
    open_shell(worker, server, dir / "known_hosts");
    ASSERT_EQ(worker.request({{"action", "settimeout"}, {"seconds", 5}})["ok"], true);
  }
  // Consumes output until the shell has printed its prompt after `marker`.
  void sync(const std::string& tag) {
    // The terminal echoes the typed text, so the marker must differ from it: the echo shows
    // sync-$((40+2))-a, and the shell prints sync-42-a. Waiting for the latter proves that the
    // command ran and that everything sent before it was taken up. The carriage return stands for
    // the return key.
    const std::string command = "echo sync-$((40+2))-" + tag + "\r";
    ASSERT_EQ(worker.request({{"action", "send"}, {"data", command}})["ok"], true);
    recv_until(worker, "sync-42-" + tag);
    std::this_thread::sleep_for(300ms);  // let the prompt arrive, then drop it
    // Reads until 0.3 seconds pass without output, which shows as a failed "recv". The shell must
    // still be running: at the end of data "recv" keeps answering ok with empty data, and this
    // loop would not end.
    for (;;) {
      ASSERT_EQ(worker.request({{"action", "settimeout"}, {"seconds", 0.3}})["ok"], true);
      const auto answer = worker.request({{"action", "recv"}});
      if (answer["ok"] != true) break;
    }
    ASSERT_EQ(worker.request({{"action", "settimeout"}, {"seconds", 5}})["ok"], true);
  }

  TempDir dir;
  Sshd server;
  WorkerProcess worker;
};

TEST_F(Shell, TypicalSession) {
  open();
  const std::string line = "echo hello-$((6*7))\r";
  const auto sent = worker.request({{"action", "send"}, {"data", line}});
  EXPECT_EQ(sent, json({{"ok", true}, {"sent", line.size()}}));
  EXPECT_NE(recv_until(worker, "hello-42").find("hello-42"), std::string::npos);
  // The answer is compared as text, so its spacing is checked too, which a comparison of parsed
  // JSON would miss.
  worker.send_line(R"({"action": "close"})");
  EXPECT_EQ(worker.read_line(), R"({"ok": true})");
  EXPECT_EQ(worker.wait_exit(), 0);
  EXPECT_EQ(worker.read_stderr(), "");
}

TEST_F(Shell, RecvReadyTurnsTrueWithoutRecv) {
  open();
  wait_ready(worker);  // the prompt arrived between requests, without any "recv"
  const auto answer = worker.request({{"action", "recv"}});
  ASSERT_EQ(answer["ok"], true);
  EXPECT_FALSE(base64_decode(answer["data"].get<std::string>()).empty());
}

TEST_F(Shell, RecvOfOneByteLeavesTheRest) {
  open();
  sync("a");
  ASSERT_EQ(worker.request({{"action", "send"}, {"data", "echo abcdefgh\r"}})["sent"], 14);
  std::this_thread::sleep_for(500ms);
  wait_ready(worker);
  const auto one = worker.request({{"action", "recv"}, {"size", 1}});
  ASSERT_EQ(one["ok"], true) << one.dump();
  const std::string first = base64_decode(one["data"].get<std::string>());
  EXPECT_EQ(first.size(), 1u);
  // The echoed line also ends in abcdefgh and a line end, so this may stop before the command's
  // own output. That is enough: if the first read took "e" and this one starts with "cho", the
  // split lost and repeated nothing.
  const std::string rest = recv_until(worker, "abcdefgh\r\n");
  EXPECT_EQ((first + rest).substr(0, 4), "echo");
}

TEST_F(Shell, SendCountsCharactersAndChecksData) {
  open();
  // A missing "data" counts as empty text, while the loop below shows that a null is refused like
  // a number or an array.
  EXPECT_EQ(worker.request({{"action", "send"}}), json({{"ok", true}, {"sent", 0}}));
  // Nine characters but 15 bytes in UTF-8: the accented letter takes two, the check mark three and
  // the emoji four. An answer of 15 would mean that bytes were counted. The leading # makes the
  // line a shell comment, so it runs nothing.
  EXPECT_EQ(worker.request({{"action", "send"}, {"data", "# h\u00e9 \u2713 \U0001F600\r"}})["sent"], 9);
  for (const json& bad : {json(nullptr), json(5), json::array({"a"})}) {
    const auto answer = worker.request({{"action", "send"}, {"data", bad}});
    EXPECT_TRUE(starts_with(error_of(answer), "InvalidArgument: ")) << answer.dump();
  }
}

TEST_F(Shell, RejectsValuesThatMakeNoSense) {
  open();
  // Numeric text such as "2.5" is accepted as a time-out, so "nan" has to be refused for what it
  // says, not for being a string.
  const json cases[] = {
      {{"action", "settimeout"}, {"seconds", -1}},
      {{"action", "settimeout"}, {"seconds", "nan"}},
      {{"action", "settimeout"}, {"seconds", 1e300}},
      {{"action", "keepalive"}, {"seconds", -5}},
      {{"action", "keepalive"}, {"seconds", 1e12}},
      {{"action", "recv"}, {"size", 0}},
      {{"action", "recv"}, {"size", -3}},
      {{"action", "recv"}, {"size", nullptr}},
  };
  for (const auto& request : cases) {
    const auto answer = worker.request(request);
    EXPECT_TRUE(starts_with(error_of(answer), "InvalidArgument: ")) << request.dump() << " -> " << answer.dump();
  }
  const auto missing = worker.request({{"action", "settimeout"}});
  EXPECT_EQ(error_of(missing), "MissingMember: seconds");
}

TEST_F(Shell, TimeoutsFailTheReadAndKeepTheChannel) {
  open();
  sync("t");
  // Nothing arrives: a "recv" that ignored the time-out would never answer
  // (the request's hang bound catches that); one that honours it fails.
  ASSERT_EQ(worker.request({{"action", "settimeout"}, {"seconds", 0}})["ok"], true);
  EXPECT_TRUE(starts_with(error_of(worker.request({{"action", "recv"}})), "TimeoutError: "));

  ASSERT_EQ(worker.request({{"action", "settimeout"}, {"seconds", "2.5"}})["ok"], true);
  const auto start = Clock::now();
  EXPECT_TRUE(starts_with(error_of(worker.request({{"action", "recv"}})), "TimeoutError: "));
  // The margin of 0.1 seconds below 2.5 absorbs rounding and timer differences. There is no upper
  // limit, since a loaded machine may answer late.
  EXPECT_GE(seconds_since(start), 2.4) << "gave up before its time-out";

  ASSERT_EQ(worker.request({{"action", "send"}, {"data", "echo still-$((1+1))\r"}})["ok"], true);
  EXPECT_NE(recv_until(worker, "still-2").find("still-2"), std::string::npos);
}

TEST_F(Shell, EndOfDataAnswersEmptyEveryTime) {
  open();
  ASSERT_EQ(worker.request({{"action", "send"}, {"data", "exit\r"}})["ok"], true);
  recv_to_end(worker);
  // "recv_ready" is true at the end because a "recv" would answer without waiting. A controller
  // therefore recognises the end by ok with empty data, not by readiness.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(worker.request({{"action", "recv"}}), json({{"ok", true}, {"data", ""}}));
    EXPECT_EQ(worker.request({{"action", "recv_ready"}}), json({{"ok", true}, {"ready", true}}));
  }
  // The shell ended, the connection did not: that is how a controller tells
  // an exit from a break.
  EXPECT_EQ(worker.request({{"action", "keepalive"}, {"seconds", 0}}), json({{"ok", true}}));
  EXPECT_EQ(worker.request({{"action", "close"}}), json({{"ok", true}}));
  EXPECT_EQ(worker.wait_exit(), 0);
}

TEST_F(Shell, SecondShellReplacesTheFirst) {
  open();
  ASSERT_EQ(worker.request({{"action", "send"}, {"data", "export MARK=first\r"}})["ok"], true);
  // The marker proves that the first shell has carried out the export before it is replaced;
  // otherwise an unset MARK would say nothing.
  sync("1");
  ASSERT_EQ(worker.request({{"action", "invoke_shell"}})["ok"], true);
  // A new channel starts without a time-out: set one again for the helpers.
  ASSERT_EQ(worker.request({{"action", "settimeout"}, {"seconds", 5}})["ok"], true);
  ASSERT_EQ(worker.request({{"action", "send"}, {"data", "echo [${MARK:-unset}]\r"}})["ok"], true);
  EXPECT_NE(recv_until(worker, "[unset]").find("[unset]"), std::string::npos);
}

TEST_F(Shell, SecondConnectKeepsTheShellUntilTheNextInvokeShell) {
  open();
  ASSERT_EQ(worker.request({{"action", "send"}, {"data", "export MARK=first\r"}})["ok"], true);
  sync("c");
  // Connecting again on the same worker leaves the channel alone. The next send therefore still
  // reaches the first shell, and no new time-out is needed until "invoke_shell" replaces it.
  const auto again = worker.request(connect_request(server.port(), dir / "known_hosts"));
  ASSERT_EQ(again["ok"], true) << again.dump();
  ASSERT_EQ(worker.request({{"action", "send"}, {"data", "echo [${MARK:-unset}]\r"}})["ok"], true);
  EXPECT_NE(recv_until(worker, "[first]").find("[first]"), std::string::npos);
  ASSERT_EQ(worker.request({{"action", "invoke_shell"}})["ok"], true);
  ASSERT_EQ(worker.request({{"action", "settimeout"}, {"seconds", 5}})["ok"], true);
  ASSERT_EQ(worker.request({{"action", "send"}, {"data", "echo [${MARK:-unset}]\r"}})["ok"], true);
  EXPECT_NE(recv_until(worker, "[unset]").find("[unset]"), std::string::npos);
}

// The pseudo-terminal is libssh's default: an xterm of 80 columns and 24 rows.
TEST_F(Shell, TerminalIsAnXtermOf80By24) {
  open();
  ASSERT_EQ(worker.request({{"action", "send"}, {"data", "echo \"<$TERM $(stty size)>\"\r"}})["ok"], true);
  EXPECT_NE(recv_until(worker, "<xterm 24 80>").find("<xterm 24 80>"), std::string::npos);
}

TEST_F(Shell, NewShellStartsWithoutTimeout) {
  open();
  sync("n");
  ASSERT_EQ(worker.request({{"action", "invoke_shell"}})["ok"], true);
  // Without a time-out this "recv" waits for the new shell's prompt rather
  // than failing at once.
  ASSERT_EQ(worker.request({{"action", "settimeout"}, {"seconds", 0}})["ok"], true);
  // The zero time-out was set on the shell being replaced here. If the new channel inherited it,
  // the "recv" below would fail with TimeoutError before the prompt had time to arrive.
  ASSERT_EQ(worker.request({{"action", "invoke_shell"}})["ok"], true);
  const auto answer = worker.request({{"action", "recv"}});
  EXPECT_EQ(answer["ok"], true) << answer.dump();
}

TEST_F(Shell, ShellActionsNeedAShell) {
  const auto connected = worker.request(connect_request(server.port(), dir / "known_hosts"));
  ASSERT_EQ(connected["ok"], true) << connected.dump();
  // None of these requests carries further members. "settimeout" without "seconds" is
  // MissingMember once a shell exists, so NotConnected here shows that the shell is looked for
  // before the members are checked.
  for (const char* action : {"settimeout", "send", "recv_ready", "recv"}) {
    const auto answer = worker.request({{"action", action}});
    EXPECT_TRUE(starts_with(error_of(answer), "NotConnected: ")) << action << ": " << answer.dump();
  }
}

TEST_F(Shell, SendTimesOutWhileTheWindowStaysShut) {
  open();
  // The remote shell reads nothing while it sleeps, so the raw terminal
  // (which throttles rather than discards), sshd's buffers and then the
  // channel window fill up and stay full.
  ASSERT_EQ(worker.request({{"action", "send"}, {"data", "stty raw -echo; sleep 60\r"}})["ok"], true);
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(worker.request({{"action", "settimeout"}, {"seconds", 1}})["ok"], true);
  const std::string chunk(1 << 20, 'x');
  std::size_t accepted = 0;
  std::string last_error;
  // At most 64 chunks of 1 MiB are offered, so a worker that took everything would end the loop
  // with an empty error and fail the check below.
  for (int i = 0; i < 64 && last_error.empty(); ++i) {
    const auto answer = worker.request({{"action", "send"}, {"data", chunk}});
    if (answer["ok"] == true) {
      // A send may take part of a chunk and still succeed, with "sent" saying how much; a full
      // window has to show as an error, not as zero.
      EXPECT_GT(answer["sent"].get<std::size_t>(), 0u);
      accepted += answer["sent"].get<std::size_t>();
    } else {
      last_error = error_of(answer);
    }
  }
  EXPECT_TRUE(starts_with(last_error, "TimeoutError: ")) << last_error << " after " << accepted << " bytes";
  EXPECT_GT(accepted, 0u);
}

TEST(ShellServer, SilentControllerIsNotDroppedByServerKeepalives) {
  TempDir dir;
  // With these settings sshd disconnects a client that leaves two probes in a row unanswered. That
  // takes a few seconds, so a worker that answered only while handling a request would not last
  // the silence below.
  Sshd server(SshdConfig{{"ed25519"}, {"ClientAliveInterval 1", "ClientAliveCountMax 2"}});
  WorkerProcess worker;
  open_shell(worker, server, dir / "known_hosts");
  ASSERT_EQ(worker.request({{"action", "settimeout"}, {"seconds", 5}})["ok"], true);
  std::this_thread::sleep_for(10s);  // the server asks every second; the worker must answer unprompted
  const auto sent = worker.request({{"action", "send"}, {"data", "echo alive-$((2*3))\r"}});
  ASSERT_EQ(sent["ok"], true) << sent.dump() << "\n" << server.log();
  EXPECT_NE(recv_until(worker, "alive-6").find("alive-6"), std::string::npos);
}

TEST(ShellServer, KeepalivesGoOutWhileTheControllerIsSilent) {
  TempDir dir;
  Sshd server(SshdConfig{{"ed25519"}, {}});
  Relay relay(server.port());
  WorkerProcess worker;
  ASSERT_EQ(worker.request(connect_request(relay.port(), dir / "known_hosts"))["ok"], true);
  ASSERT_EQ(worker.request({{"action", "invoke_shell"}})["ok"], true);
  ASSERT_EQ(worker.request({{"action", "settimeout"}, {"seconds", 5}})["ok"], true);
  recv_until(worker, "$ ");
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(worker.request({{"action", "keepalive"}, {"seconds", 1}})["ok"], true);

  // Two writes while the controller says nothing: keep-alives, however late
  // a busy machine lets them out.
  auto before = relay.writes_to_server();
  const auto end = Clock::now() + hang_bound();
  while (relay.writes_to_server() - before < 2 && Clock::now() < end) std::this_thread::sleep_for(100ms);
  EXPECT_GE(relay.writes_to_server() - before, 2u) << "no keep-alive reached the server";

  ASSERT_EQ(worker.request({{"action", "keepalive"}, {"seconds", 0}})["ok"], true);
  // Let a keep-alive that left just before pass the relay, then watch three
  // intervals go by in silence.
  const auto settled_by = Clock::now() + hang_bound();
  // A round ends the loop when 1.5 seconds pass without a write. That is longer than the
  // one-second interval, so keep-alives still running would show up. If they never stop, the
  // deadline ends the loop and the final check fails.
  do {
    before = relay.writes_to_server();
    std::this_thread::sleep_for(1500ms);
  } while (relay.writes_to_server() != before && Clock::now() < settled_by);
  before = relay.writes_to_server();
  std::this_thread::sleep_for(3000ms);
  EXPECT_EQ(relay.writes_to_server() - before, 0u) << "keep-alives after they were turned off";
}

TEST(ShellServer, KeepaliveNeedsAConnection) {
  WorkerProcess worker;
  EXPECT_TRUE(starts_with(error_of(worker.request({{"action", "keepalive"}})), "NotConnected: "));
}

TEST(ShellTransfer, EveryByteArrivesOnceInOrder) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const std::string text = make_payload(dir / "payload.txt", 24u << 20, /*binary=*/false);
  Sshd server(SshdConfig{{"ed25519"}, {}});
  WorkerProcess worker;
  open_shell(worker, server, dir / "known_hosts");
  ASSERT_EQ(worker.request({{"action", "settimeout"}, {"seconds", 10}})["ok"], true);
  // A raw terminal passes the bytes unchanged; the markers are assembled by
  // the shell so that the echoed command line cannot contain them.
  const std::string command =
      "stty raw -echo; M=MARK; printf \"BEGIN-$M\\n\"; cat " + (dir / "payload.txt") + "; printf \"END-$M\"\r";
  ASSERT_EQ(worker.request({{"action", "send"}, {"data", command}})["ok"], true);
  const std::string stream = recv_until(worker, "END-MARK", hang_bound(120s));
  const auto begin = stream.find("BEGIN-MARK\n");
  ASSERT_NE(begin, std::string::npos);
  // 11 is the length of BEGIN-MARK with its newline, which raw mode leaves as one byte. With the
  // begin marker at 40, the payload starts at 51 and must end 25165824 bytes later, where END-MARK
  // stands.
  const std::string received = stream.substr(begin + 11, stream.rfind("END-MARK") - begin - 11);
  ASSERT_EQ(received.size(), text.size());
  // EXPECT_TRUE on the comparison keeps 24 MiB of text out of the failure message, which EXPECT_EQ
  // would print.
  EXPECT_TRUE(received == text) << "the bytes differ";
}

TEST(ShellFaults, ServerKilledMidSession) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  make_payload(dir / "big.txt", 64u << 20, /*binary=*/false);
  Sshd server(SshdConfig{{"ed25519"}, {}});
  WorkerProcess worker;
  open_shell(worker, server, dir / "known_hosts");
  ASSERT_EQ(worker.request({{"action", "settimeout"}, {"seconds", 5}})["ok"], true);
  ASSERT_EQ(worker.request({{"action", "send"}, {"data", "cat " + (dir / "big.txt") + "\r"}})["ok"], true);
  recv_until(worker, "ABC");
  server.kill_server();
  recv_to_end(worker);  // what was buffered, then the end of data
  // To a reader the break looks just like a shell that exited: ok with empty data, and ready.
  // "close" must still succeed and the worker exit with 0, although the server is gone.
  EXPECT_EQ(worker.request({{"action", "recv"}}), json({{"ok", true}, {"data", ""}}));
  EXPECT_EQ(worker.request({{"action", "recv_ready"}}), json({{"ok", true}, {"ready", true}}));
  // The connection is gone: nothing more can be written.
  EXPECT_EQ(worker.request({{"action", "send"}, {"data", "echo\r"}}),
            json({{"ok", false}, {"error", "ConnectionError: the shell's channel is closed"}}));
  EXPECT_EQ(worker.request({{"action", "close"}}), json({{"ok", true}}));
  EXPECT_EQ(worker.wait_exit(), 0);
  EXPECT_EQ(worker.read_stderr(), "");
}

}  // namespace
