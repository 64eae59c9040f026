// Faults and load, end to end: a network path that black-holes or breaks, a
// server that ends the shell while a write waits, a controller that goes
// away, hostile request lines, and many workers at once sharing one
// host-key file or streaming through their own shells. Every server is a
// throwaway OpenSSH on 127.0.0.1; every wait is bounded.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/relay.h"
#include "support/sanitizer.h"
#include "support/session_helpers.h"
#include "support/sshd.h"
#include "support/stream_checker.h"
#include "support/subprocess.h"
#include "support/test_user.h"
#include "support/worker_process.h"

namespace {

using nlohmann::json;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

void set_timeout(WorkerProcess& worker, double seconds) {
  const auto answer = worker.request({{"action", "settimeout"}, {"seconds", seconds}});
  ASSERT_EQ(answer["ok"], true) << answer.dump();
}

// Reads until nothing more arrives for a moment (the prompt, echoes), then
// leaves the channel time-out at `timeout` seconds.
void drain(WorkerProcess& worker, double timeout = 5) {
  set_timeout(worker, 0.5);
  for (int i = 0; i < 200; ++i) {
    const auto answer = worker.request({{"action", "recv"}});
    if (answer["ok"] != true) break;
    ASSERT_NE(answer["data"], "") << "the shell ended while draining";
  }
  set_timeout(worker, timeout);
}

// ---------------------------------------------------------------------------
// The network path between worker and server

class NetworkFaults : public testing::Test {
 protected:
  void SetUp() override {
    const auto connected = worker.request(connect_request(relay.port(), dir / "known_hosts"));
    ASSERT_EQ(connected["ok"], true) << connected.dump() << "\n" << server.log();
    ASSERT_EQ(worker.request({{"action", "invoke_shell"}})["ok"], true);
    drain(worker);
  }

  TempDir dir;
  Sshd server{SshdConfig{{"ed25519"}, {}}};
  Relay relay{server.port()};
  WorkerProcess worker;
};

// While the path black-holes, reads time out and nothing is lost: what the
// shell wrote in the meantime arrives once the path carries traffic again.
TEST_F(NetworkFaults, StalledPathTimesOutThenDelivers) {
  relay.stall(true);
  const auto to_client = relay.bytes_to_client();
  const auto sent = worker.request({{"action", "send"}, {"data", "echo late-$((3+4))\r"}});
  ASSERT_EQ(sent["ok"], true) << sent.dump();

  set_timeout(worker, 1);
  for (int i = 0; i < 2; ++i) {
    const auto answer = worker.request({{"action", "recv"}});
    EXPECT_EQ(kind_of(answer), "TimeoutError") << answer.dump();
  }
  EXPECT_EQ(worker.request({{"action", "recv_ready"}}), json({{"ok", true}, {"ready", false}}));
  EXPECT_EQ(relay.bytes_to_client(), to_client);

  relay.stall(false);
  set_timeout(worker, 5);
  EXPECT_NE(recv_until(worker, "late-7").find("late-7"), std::string::npos);
  ASSERT_EQ(worker.request({{"action", "send"}, {"data", "echo again-$((2+2))\r"}})["ok"], true);
  EXPECT_NE(recv_until(worker, "again-4").find("again-4"), std::string::npos);
  expect_clean_close(worker);
}

// A reset connection ends the shell's data; every later request still gets
// its one answer and "close" ends the worker normally.
TEST_F(NetworkFaults, CutPathEndsTheDataAndTheWorkerStillAnswers) {
  ASSERT_EQ(worker.request({{"action", "send"}, {"data", "echo before-$((1+1))\r"}})["ok"], true);
  recv_until(worker, "before-2");
  relay.cut();
  recv_to_end(worker);
  EXPECT_EQ(worker.request({{"action", "recv"}}), json({{"ok", true}, {"data", ""}}));
  EXPECT_EQ(worker.request({{"action", "recv_ready"}}), json({{"ok", true}, {"ready", true}}));
  const std::pair<json, json> later[] = {
      {{{"action", "send"}, {"data", "echo\r"}},
       {{"ok", false}, {"error", "ConnectionError: the shell's channel is closed"}}},
      {{{"action", "settimeout"}, {"seconds", 1}}, {{"ok", true}}},
      {{{"action", "keepalive"}, {"seconds", 1}},
       {{"ok", false}, {"error", "NotConnected: the connection is not open"}}},
      {{{"action", "invoke_shell"}}, {{"ok", false}, {"error", "NotConnected: the connection is not open"}}},
      {{{"action", "recv"}, {"size", 10}}, {{"ok", true}, {"data", ""}}},
  };
  for (const auto& [request, expected] : later) {
    EXPECT_EQ(worker.request(request), expected) << request.dump();
  }
  expect_clean_close(worker);
}

// Output the worker took in before the path broke is still delivered, then
// the end of data: the last lines before a hang-up are often what matters.
TEST_F(NetworkFaults, OutputReceivedBeforeACutIsDelivered) {
  const auto before = relay.bytes_to_client();
  ASSERT_EQ(worker.request({{"action", "send"}, {"data", "echo data-$((6*7))\r"}})["ok"], true);
  // Once the output has passed the relay (nothing more for a second), the
  // worker takes it in while the controller is silent.
  const auto settled_by = Clock::now() + hang_bound();
  for (auto seen = before; Clock::now() < settled_by;) {
    std::this_thread::sleep_for(1000ms);
    const auto now = relay.bytes_to_client();
    if (now > before && now == seen) break;
    seen = now;
  }
  std::this_thread::sleep_for(1500ms);
  relay.cut();
  std::this_thread::sleep_for(500ms);
  EXPECT_NE(recv_to_end(worker).find("data-42"), std::string::npos);
  expect_clean_close(worker);
}

// A device that prints its last output and drops the connection at once,
// read by a controller at its own pace: every byte before the hang-up comes.
TEST(ServerHangsUp, RightAfterItsLastOutput) {
  TempDir dir;
  Sshd server(SshdConfig{{"ed25519"}, {}});
  WorkerProcess worker;
  open_shell(worker, server, dir / "known_hosts");
  drain(worker);
  const std::string command = "stty -echo; seq 1 3000 | tr '\\n' ' '; echo END-$((6*7)); sleep 0.2; kill -9 $PPID\r";
  ASSERT_EQ(worker.request({{"action", "send"}, {"data", command}})["ok"], true);
  set_timeout(worker, 5);
  std::string got;
  for (int i = 0; i < 200; ++i) {
    const auto answer = worker.request({{"action", "recv"}, {"size", 4096}});
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    const std::string bytes = base64_decode(answer["data"].get<std::string>());
    if (bytes.empty()) break;
    got += bytes;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_NE(got.find("2999 3000 END-42"), std::string::npos) << got.substr(got.size() > 200 ? got.size() - 200 : 0);
  EXPECT_EQ(worker.request({{"action", "recv"}}), json({{"ok", true}, {"data", ""}}));
  expect_clean_close(worker);
}

// The remote shell reads nothing and then exits while a "send" with the
// longest time-out there is waits for the shut window: the send must fail
// once the channel is gone, not sit out its time-out (the request's hang
// bound would end the test). The echo of the command is left unread on
// purpose, as a controller busy writing would leave it.
TEST(ShellEnds, WhileSendWaitsOnAShutWindow) {
  TempDir dir;
  Sshd server(SshdConfig{{"ed25519"}, {}});
  WorkerProcess worker;
  open_shell(worker, server, dir / "known_hosts");
  drain(worker);
  ASSERT_EQ(worker.request({{"action", "send"}, {"data", "stty raw -echo; sleep 3; exit\r"}})["ok"], true);
  std::this_thread::sleep_for(500ms);
  set_timeout(worker, 2147483);

  const std::string chunk(1 << 20, 'x');
  std::size_t accepted = 0;
  json last;
  for (int i = 0; i < 64; ++i) {
    last = worker.request({{"action", "send"}, {"data", chunk}});
    if (last["ok"] != true) break;
    accepted += last["sent"].get<std::size_t>();
  }
  EXPECT_NE(last["ok"], true) << "every send succeeded: " << accepted << " bytes";
  EXPECT_EQ(kind_of(last), "ConnectionError") << last.dump();
  EXPECT_GT(accepted, 0u);

  set_timeout(worker, 5);
  recv_to_end(worker);
  expect_clean_close(worker);
}

// ---------------------------------------------------------------------------
// The controller goes away

enum class Stage { Idle, IdleWithShell, RecvWaiting };

struct ControllerCase {
  const char* name;
  Stage stage;
};

void PrintTo(const ControllerCase& c, std::ostream* out) { *out << c.name; }

class ControllerGone : public testing::TestWithParam<ControllerCase> {
 protected:
  // Brings the worker to the stage; the last request may be left unanswered.
  void reach(Stage stage) {
    if (stage == Stage::Idle) return;
    open_shell(worker, server, dir / "known_hosts");
    // The longest time-out there is: the "recv" below waits as long as it
    // takes, and the shell has nothing more to say.
    drain(worker, 2147483);
    if (stage == Stage::RecvWaiting) {
      worker.send_line(R"({"action": "recv"})");
      std::this_thread::sleep_for(300ms);
    }
  }

  TempDir dir;
  Sshd server{SshdConfig{{"ed25519"}, {}}};
  WorkerProcess worker;
};

// Nobody can read the answers any more: the worker ends with status 3 on
// its own (a "recv" without end or a worker that stays would meet the hang
// bound), writes no answer, and is not killed by SIGPIPE.
TEST_P(ControllerGone, ClosedStdoutEndsTheWorker) {
  reach(GetParam().stage);
  worker.close_stdout();
  EXPECT_EQ(worker.wait_exit(), 3) << "128+n means killed by signal n";
  EXPECT_EQ(worker.read_stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(Stages, ControllerGone,
                         testing::Values(ControllerCase{"Idle", Stage::Idle},
                                         ControllerCase{"IdleWithShell", Stage::IdleWithShell},
                                         ControllerCase{"RecvWaiting", Stage::RecvWaiting}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ControllerGoneMidSession, ClosedStdinEndsQuietlyWithStatusZero) {
  TempDir dir;
  Sshd server(SshdConfig{{"ed25519"}, {}});
  WorkerProcess worker;
  open_shell(worker, server, dir / "known_hosts");
  drain(worker);
  ASSERT_EQ(worker.request({{"action", "send"}, {"data", "echo pending output\r"}})["ok"], true);
  worker.close_stdin();
  EXPECT_EQ(worker.read_line(), std::nullopt);
  EXPECT_EQ(worker.wait_exit(), 0);
  EXPECT_EQ(worker.read_stderr(), "");
}

// ---------------------------------------------------------------------------
// Hostile request lines

struct HostileLine {
  const char* name;                   // test name suffix
  std::function<std::string()> make;  // the line, without its line feed
  const char* kind;                   // of the one error answer
};

constexpr std::size_t k64MiB = std::size_t{64} << 20;
constexpr std::size_t kDepth = 100000;

// `item` repeated, comma-separated, in brackets, until 64 MiB.
std::string big_array(const std::string& item) {
  std::string text = "[" + item;
  text.reserve(k64MiB + item.size() + 2);
  while (text.size() < k64MiB) text += "," + item;
  return text + "]";
}

std::string nested_arrays() { return std::string(kDepth, '[') + std::string(kDepth, ']'); }

// An "invoke_shell" whose "env" holds distinct names, each set to `value`,
// until 64 MiB.
std::string big_env(const std::string& value) {
  std::string text = R"({"action":"invoke_shell","env":{)";
  text.reserve(k64MiB + 64);
  for (std::size_t i = 0; text.size() < k64MiB; ++i) {
    if (i > 0) text += ',';
    text += "\"v" + std::to_string(i) + "\":" + value;
  }
  return text + "}}";
}

const HostileLine kHostileLines[] = {
    {"Garbage64MiB", [] { return std::string(k64MiB, 'a'); }, "ParseError"},
    {"TextMember64MiB", [] { return R"({"action":"nothing","pad":")" + std::string(k64MiB, 'a') + "\"}"; },
     "InvalidArgument"},
    {"DataToSend64MiB", [] { return R"({"action":"send","data":")" + std::string(k64MiB, 'a') + "\"}"; },
     "NotConnected"},
    {"Action64MiB", [] { return "{\"action\":\"" + std::string(k64MiB, 'a') + "\"}"; }, "InvalidArgument"},
    {"UnterminatedText64MiB", [] { return R"({"action":"send","data":")" + std::string(k64MiB, 'a'); }, "ParseError"},
    {"ArrayOfNumbers64MiB", [] { return R"({"action":"nothing","pad":)" + big_array("0") + "}"; }, "InvalidArgument"},
    {"ArrayOfEmptyObjects64MiB", [] { return R"({"action":"nothing","pad":)" + big_array("{}") + "}"; },
     "InvalidArgument"},
    {"InvalidUtf8InText", [] { return std::string("{\"action\":\"send\",\"data\":\"\xC3\x28 \xFF \xED\xA0\x80\"}"); },
     "ParseError"},
    {"InvalidUtf8InAction", [] { return std::string("{\"action\":\"clo\xFF\xFEse\"}"); }, "ParseError"},
    {"LoneSurrogateEscape", [] { return std::string(R"({"action":"send","data":"\ud800"})"); }, "ParseError"},
    {"InvalidUtf8AfterTheObject", [] { return std::string("{\"action\":\"close\"}\xC0\xAF"); }, "ParseError"},
    {"NestedArrays100k", nested_arrays, "InvalidRequest"},
    {"NestedArrays100kAsMember", [] { return R"({"action":"nothing","x":)" + nested_arrays() + "}"; },
     "InvalidArgument"},
    {"NestedArrays100kAsAction", [] { return "{\"action\":" + nested_arrays() + "}"; }, "InvalidArgument"},
    {"NestedObjects100k",
     [] {
       std::string text;
       for (std::size_t i = 0; i < kDepth; ++i) text += "{\"a\":";
       return text + "1" + std::string(kDepth, '}');
     },
     "InvalidArgument"},
    {"UnclosedArrays100k", [] { return std::string(kDepth, '['); }, "ParseError"},
    {"EnvOfManyVariables64MiB", [] { return big_env("\"\""); }, "NotConnected"},
    {"EnvOfManyContainers64MiB", [] { return big_env("{}"); }, "NotConnected"},
};

void PrintTo(const HostileLine& c, std::ostream* out) { *out << c.name; }

class HostileLines : public testing::TestWithParam<HostileLine> {};

// One error answer of the expected kind, no crash, memory bounded; the
// worker then answers "close" normally.
TEST_P(HostileLines, OneErrorAndBoundedMemory) {
  constexpr long kMemoryBoundKiB = 1L << 20;  // 1 GiB
  WorkerProcess worker;
  worker.write_raw(GetParam().make());
  worker.write_raw("\n");
  const auto line = worker.read_line();
  const long peak = worker.peak_rss_kib();
  ASSERT_TRUE(line.has_value()) << "no answer; exit status " << worker.wait_exit() << "\n"
                                << worker.read_stderr().substr(0, 4000);
  const json answer = json::parse(*line, nullptr, false);
  ASSERT_TRUE(answer.is_object()) << line->substr(0, 300);
  EXPECT_EQ(kind_of(answer), GetParam().kind) << line->substr(0, 300);
  EXPECT_LT(peak, kMemoryBoundKiB) << "peak resident memory " << peak / 1024 << " MiB";
  expect_clean_close(worker);
}

INSTANTIATE_TEST_SUITE_P(Lines, HostileLines, testing::ValuesIn(kHostileLines),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Shells replaced while they print

// A controller that opens shell after shell on a host whose shells never
// stop printing. A replaced shell is never read again: what it prints must
// stay with libssh, whose window for it then closes, rather than fill a
// buffer of the worker's own for every replaced shell.
TEST(ReplacedShells, KeepNoOutputInTheWorker) {
  // libssh keeps at most a channel window (1.25 MB) for each replaced shell;
  // a buffer of the worker's own would add up to 2 MiB more to each.
  constexpr int kShells = 32;
  constexpr long kCeilingKiB = (16L + 2L * kShells) << 10;
  TempDir dir;
  Sshd server(SshdConfig{{"ed25519"}, {"MaxSessions 100"}});
  WorkerProcess worker;
  open_shell(worker, server, dir / "known_hosts");
  for (int i = 0; i < kShells; ++i) {
    SCOPED_TRACE("shell " + std::to_string(i));
    set_timeout(worker, 10);
    ASSERT_EQ(worker.request({{"action", "send"}, {"data", "M=printing; yes \"$M-$M\"\r"}})["ok"], true);
    recv_until(worker, "printing-printing");
    ASSERT_EQ(worker.request({{"action", "invoke_shell"}})["ok"], true);
  }
  // Between requests the worker takes in what arrives; wait until its
  // memory stops growing.
  const auto end = Clock::now() + hang_bound();
  long peak = worker.peak_rss_kib();
  for (long last = -1; peak != last && Clock::now() < end;) {
    last = peak;
    std::this_thread::sleep_for(2s);
    peak = worker.peak_rss_kib();
  }
  // AddressSanitizer keeps freed memory in quarantine and adds shadow
  // memory: its worker's figure says nothing about the worker's own use.
  if (!kAddressSanitizer) {
    EXPECT_LT(peak, kCeilingKiB) << "peak resident memory " << peak / 1024 << " MiB after " << kShells
                                 << " replaced shells";
  }
  // The newest shell still works.
  set_timeout(worker, 10);
  ASSERT_EQ(worker.request({{"action", "send"}, {"data", "echo fresh-$((5*5))\r"}})["ok"], true);
  recv_until(worker, "fresh-25");
  expect_clean_close(worker);
}

// ---------------------------------------------------------------------------
// Many workers at once

// Fifty workers connect at the same moment to five new hosts through one
// host-key file: each host ends up recorded exactly once, in lines that
// ssh-keygen reads.
TEST(ManyWorkers, ShareOneHostKeyFile) {
  constexpr int kServers = 5, kWorkers = 50;
  std::vector<std::unique_ptr<Sshd>> servers;
  for (int i = 0; i < kServers; ++i) servers.push_back(std::make_unique<Sshd>(SshdConfig{{"ed25519", "ecdsa"}, {}}));
  TempDir dir;
  const std::string kh = dir / "hosts/known_hosts";

  std::vector<std::unique_ptr<WorkerProcess>> workers;
  for (int i = 0; i < kWorkers; ++i) workers.push_back(std::make_unique<WorkerProcess>());
  for (int i = 0; i < kWorkers; ++i) {
    json request = connect_request(servers[i % kServers]->port(), kh);
    request["timeout"] = 60;
    workers[i]->send_line(request.dump());
  }
  for (int i = 0; i < kWorkers; ++i) {
    const auto line = workers[i]->read_line(hang_bound(90s));
    ASSERT_TRUE(line.has_value()) << "worker " << i;
    EXPECT_EQ(kind_of(json::parse(*line)), "ok") << "worker " << i << ": " << *line;
  }

  const std::string content = read_file(kh);
  const auto lines = lines_of(content);
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kServers)) << content;
  for (const auto& server : servers) {
    const std::string name = "[127.0.0.1]:" + std::to_string(server->port());
    int count = 0;
    for (const auto& line : lines)
      if (line.rfind(name + " ", 0) == 0) ++count;
    EXPECT_EQ(count, 1) << name << " in\n" << content;
    const CommandResult found = run_command({"/usr/bin/ssh-keygen", "-F", name, "-f", kh});
    EXPECT_EQ(found.status, 0) << found.output;
  }
  const CommandResult listed = run_command({"/usr/bin/ssh-keygen", "-l", "-f", kh});
  EXPECT_EQ(listed.status, 0) << listed.output;
  EXPECT_EQ(lines_of(listed.output).size(), lines.size()) << listed.output;
  for (auto& worker : workers) {
    worker->close_stdin();
    EXPECT_EQ(worker->wait_exit(), 0);
  }
}

// One stream's worker and checker.
struct Stream {
  std::unique_ptr<WorkerProcess> worker;
  std::unique_ptr<StreamChecker> check;
  std::size_t timeouts = 0;
};

// A hundred workers each stream 10 MiB of random bytes through its own shell
// (a raw terminal, so every byte value passes unchanged); every stream is
// compared byte for byte.
TEST(ManyWorkers, StreamThroughTheirOwnShells) {
  constexpr int kServers = 4, kWorkers = 100;
  constexpr std::size_t kBytes = std::size_t{10} << 20;
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const std::string payload = make_payload(dir / "payload.bin", kBytes, /*binary=*/true);
  std::vector<std::unique_ptr<Sshd>> servers;
  for (int i = 0; i < kServers; ++i) servers.push_back(std::make_unique<Sshd>(SshdConfig{{"ed25519"}, {}}));

  std::vector<Stream> streams(kWorkers);
  for (auto& s : streams) {
    s.worker = std::make_unique<WorkerProcess>();
    s.check = std::make_unique<StreamChecker>(payload);
  }
  // Each phase goes out to every worker before any answer is read.
  auto all = [&](const std::function<json(int)>& request, const char* what) {
    for (int i = 0; i < kWorkers; ++i) streams[i].worker->send_line(request(i).dump());
    for (int i = 0; i < kWorkers; ++i) {
      const auto line = streams[i].worker->read_line(hang_bound(90s));
      ASSERT_TRUE(line.has_value()) << what << ", worker " << i;
      ASSERT_EQ(kind_of(json::parse(*line)), "ok") << what << ", worker " << i << ": " << *line;
    }
  };
  const auto start = Clock::now();
  all(
      [&](int i) {
        json r = connect_request(servers[i % kServers]->port(), dir / "known_hosts");
        r["timeout"] = 60;
        return r;
      },
      "connect");
  all([](int) { return json{{"action", "invoke_shell"}}; }, "invoke_shell");
  all([](int) { return json{{"action", "settimeout"}, {"seconds", 10}}; }, "settimeout");
  const std::string command =
      "stty raw -echo; M=MARK; printf \"BEGIN-$M\\n\"; cat " + (dir / "payload.bin") + "; printf \"END-$M\"\r";
  all([&](int) { return json{{"action", "send"}, {"data", command}}; }, "send");
  const double setup_seconds = seconds_since(start);

  const std::string recv_line = R"({"action": "recv", "size": 1048576})";
  const std::string data_prefix = R"({"ok": true, "data": ")";
  const auto limit = Clock::now() + hang_bound(150s);
  std::string bytes;
  std::size_t recvs = 0;
  for (int open = kWorkers; open > 0 && Clock::now() < limit;) {
    for (auto& s : streams)
      if (!s.check->done()) s.worker->send_line(recv_line);
    for (auto& s : streams) {
      if (s.check->done()) continue;
      const auto line = s.worker->read_line();
      ++recvs;
      if (!line) {
        s.check->fail("output ended");
      } else if (line->rfind(data_prefix, 0) != 0 || line->size() < data_prefix.size() + 2) {
        if (kind_of(json::parse(*line)) == "TimeoutError") {
          ++s.timeouts;
          continue;
        }
        s.check->fail("recv answered " + line->substr(0, 200));
      } else {
        decode_base64_into(std::string_view(*line).substr(data_prefix.size(), line->size() - data_prefix.size() - 2),
                           bytes);
        s.check->feed(bytes);
      }
      if (s.check->done()) --open;
    }
  }
  const double total_seconds = seconds_since(start);

  std::size_t checked = 0, timeouts = 0;
  for (int i = 0; i < kWorkers; ++i) {
    const Stream& s = streams[i];
    EXPECT_TRUE(s.check->done()) << "worker " << i << " stalled at " << s.check->matched() << " bytes";
    EXPECT_EQ(s.check->failure(), "") << "worker " << i;
    EXPECT_EQ(s.check->matched(), kBytes) << "worker " << i;
    checked += s.check->matched();
    timeouts += s.timeouts;
  }
  RecordProperty("bytes_checked", std::to_string(checked));
  std::printf("%d streams, %zu bytes checked, %zu recv requests (%zu timed out), setup %.1f s, total %.1f s\n",
              kWorkers, checked, recvs, timeouts, setup_seconds, total_seconds);
  for (auto& s : streams) {
    s.worker->send_line(R"({"action": "close"})");
  }
  for (auto& s : streams) {
    EXPECT_EQ(s.worker->read_line(), R"({"ok": true})");
    EXPECT_EQ(s.worker->wait_exit(), 0);
  }
}

}  // namespace
