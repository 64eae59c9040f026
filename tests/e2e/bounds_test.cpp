// Bounded memory and an answer to every request: a shell that never stops
// printing, read at every pace and size a controller may choose, against a
// real OpenSSH server; and servers that break the rules in ways sshd never
// does (misbehaving_sshd.py). The memory ceiling is generous on purpose: it
// catches growth without bound, not a figure (scripts/bench measures those).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/misbehaving_server.h"
#include "support/sanitizer.h"
#include "support/session_helpers.h"
#include "support/sshd.h"
#include "support/worker_process.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr long kMemoryCeilingKiB = 64 * 1024;
const json kEndOfData = {{"ok", true}, {"data", ""}};

// The worker's peak resident memory is below the ceiling; not checked under
// AddressSanitizer, whose own memory says nothing of the worker's use.
void expect_bounded_memory(const WorkerProcess& worker, long peak_kib = -1) {
  if (kAddressSanitizer) return;
  if (peak_kib < 0) peak_kib = worker.peak_rss_kib();
  EXPECT_LT(peak_kib, kMemoryCeilingKiB) << "peak resident memory " << peak_kib / 1024 << " MiB";
}

// Checks a stream of "1\n2\n3\n..." as it arrives in pieces of any size.
class CountingLines {
 public:
  // False at the first byte that is not where it belongs.
  bool feed(std::string_view bytes) {
    for (const char c : bytes) {
      if (pos_ == line_.size()) {
        if (c != '\n') return false;
        line_ = std::to_string(++number_);
        pos_ = 0;
      } else if (c != line_[pos_++]) {
        return false;
      }
      ++bytes_;
    }
    return true;
  }
  std::size_t bytes() const { return bytes_; }
  std::string where() const { return "byte " + std::to_string(bytes_) + ", in line " + line_; }

 private:
  long number_ = 1;
  std::string line_ = "1";
  std::size_t pos_ = 0, bytes_ = 0;
};

// ---------------------------------------------------------------------------
// A shell that prints without pause, read in every way a controller may

struct Pattern {
  const char* name;
  int size;         // "size" of each recv
  int pause_ms;     // between two reads
  int silent_ms;    // no request at all before reading
  int read_for_ms;  // how long to read that way
};

void PrintTo(const Pattern& p, std::ostream* out) { *out << p.name; }

class ReadingPatterns : public testing::TestWithParam<Pattern> {};

// Whatever the pattern, memory stays bounded, and then reading on quickly
// gets the stream on, every byte in order: the window closed while the
// controller lagged and opened again as it read.
TEST_P(ReadingPatterns, MemoryStaysBoundedAndEveryByteArrivesInOrder) {
  const Pattern& p = GetParam();
  TempDir dir;
  Sshd server(SshdConfig{{"ed25519"}, {}});
  WorkerProcess worker;
  open_shell(worker, server, dir / "known_hosts");
  ASSERT_EQ(worker.request({{"action", "settimeout"}, {"seconds", 10}})["ok"], true);
  // No echo and no CR before LF; the marker is typed in two parts so that
  // the echo of the command line cannot match it.
  const std::string command = "stty -echo -opost; printf '%s-%s\\n' BEGIN MARK; seq 1 999999999\r";
  ASSERT_EQ(worker.request({{"action", "send"}, {"data", command}})["ok"], true);
  const std::string head = recv_until(worker, "BEGIN-MARK\n");
  CountingLines lines;
  ASSERT_TRUE(lines.feed(head.substr(head.find("BEGIN-MARK\n") + 11))) << lines.where();

  std::this_thread::sleep_for(std::chrono::milliseconds(p.silent_ms));
  auto read = [&](int size) {
    const json answer = worker.request({{"action", "recv"}, {"size", size}});
    if (answer["ok"] != true) return "recv answered " + answer.dump();
    const std::string bytes = base64_decode(answer["data"].get<std::string>());
    if (bytes.empty()) return std::string("the shell ended");
    if (!lines.feed(bytes)) return "out of order at " + lines.where();
    return std::string();
  };
  for (const auto end = Clock::now() + std::chrono::milliseconds(p.read_for_ms); Clock::now() < end;) {
    const std::string problem = read(p.size);
    ASSERT_EQ(problem, "");
    std::this_thread::sleep_for(std::chrono::milliseconds(p.pause_ms));
  }
  const long peak_while_lagging = worker.peak_rss_kib();

  // Far more than the worker and libssh may hold: the window must reopen.
  const std::size_t target = lines.bytes() + (std::size_t{12} << 20);
  for (const auto end = Clock::now() + hang_bound(); lines.bytes() < target;) {
    ASSERT_LT(Clock::now(), end) << "stalled at " << lines.where();
    const std::string problem = read(1 << 20);
    ASSERT_EQ(problem, "");
  }
  expect_bounded_memory(worker, peak_while_lagging);
  expect_bounded_memory(worker);
  expect_clean_close(worker);
}

INSTANTIATE_TEST_SUITE_P(Controllers, ReadingPatterns,
                         // Long enough that a worker growing at the pace the shell prints would
                         // pass the ceiling by far.
                         testing::Values(Pattern{"OneByteAtATime", 1, 0, 0, 5000},
                                         Pattern{"SmallReadsSlowly", 100, 20, 0, 8000},
                                         Pattern{"DefaultSizeWithPauses", 65535, 20, 0, 8000},
                                         Pattern{"LargestReadsSlowly", 16 << 20, 200, 0, 3000},
                                         Pattern{"SilentThenSmallReads", 1000, 0, 3000, 6000}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Servers that break the rules

// Polls as a controller that only polls does, until a request that needs
// the connection fails (or a hang bound passes); returns that answer, which
// must name the window and the host.
json poll_until_the_connection_ends(WorkerProcess& worker) {
  json probe;
  for (const auto end = Clock::now() + hang_bound(); Clock::now() < end;) {
    EXPECT_EQ(worker.request({{"action", "recv_ready"}})["ok"], true);
    probe = worker.request({{"action", "keepalive"}, {"seconds", 0}});
    if (probe["ok"] != true) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(kind_of(probe), "ConnectionError") << probe.dump();
  EXPECT_NE(error_of(probe).find("window"), std::string::npos) << probe.dump();
  EXPECT_NE(error_of(probe).find("127.0.0.1"), std::string::npos) << probe.dump();
  return probe;
}

// The misbehaving server's numbered stream, its first `size` bytes: lines
// of eight bytes, "0000000\n0000001\n...".
std::string numbered_stream(std::size_t size) {
  std::string stream;
  for (std::size_t line = 0; stream.size() < size; ++line) {
    const std::string number = std::to_string(line);
    stream += std::string(7 - number.size(), '0') + number + "\n";
  }
  return stream.substr(0, size);
}

// A server that sends regardless of the window is cut off: the output taken
// in before is delivered, in order, then every request on the connection
// fails with the reason, and "close" still ends the worker normally.
TEST(WindowOverrun, EndsTheConnectionAfterDeliveringWhatCameBefore) {
  MisbehavingServer server({"flood"});
  TempDir dir;
  WorkerProcess worker;
  ASSERT_EQ(worker.request(connect_request(server.port(), dir / "known_hosts"))["ok"], true);
  ASSERT_EQ(worker.request({{"action", "invoke_shell"}})["ok"], true);
  // The connection's end shows on any request that needs it.
  const json probe = poll_until_the_connection_ends(worker);
  ASSERT_EQ(kind_of(probe), "ConnectionError");
  expect_bounded_memory(worker);

  std::string got;
  json answer;
  for (int i = 0; i < 100; ++i) {
    answer = worker.request({{"action", "recv"}, {"size", 1 << 20}});
    if (answer["ok"] != true || answer["data"] == "") break;
    got += base64_decode(answer["data"].get<std::string>());
  }
  // Then the end of data, as for any connection that has gone.
  EXPECT_EQ(answer, kEndOfData);
  EXPECT_GE(got.size(), std::size_t{64000}) << "not even the first window was delivered";
  EXPECT_TRUE(got == numbered_stream(got.size())) << "the delivered output is not the stream's beginning";
  EXPECT_EQ(worker.request({{"action", "recv"}}), kEndOfData);
  EXPECT_EQ(worker.request({{"action", "send"}, {"data", "x"}}), probe);
  EXPECT_EQ(worker.request({{"action", "invoke_shell"}}), probe);
  EXPECT_EQ(worker.request({{"action", "recv_ready"}}), json({{"ok", true}, {"ready", true}}));
  expect_clean_close(worker);
}

// The same on a shell that a later one replaced, whose output nobody reads.
TEST(WindowOverrun, OnAReplacedShellEndsTheConnectionToo) {
  MisbehavingServer server({"flood-replaced"});
  TempDir dir;
  WorkerProcess worker;
  ASSERT_EQ(worker.request(connect_request(server.port(), dir / "known_hosts"))["ok"], true);
  ASSERT_EQ(worker.request({{"action", "invoke_shell"}})["ok"], true);
  ASSERT_EQ(worker.request({{"action", "invoke_shell"}})["ok"], true);
  const json probe = poll_until_the_connection_ends(worker);
  ASSERT_EQ(kind_of(probe), "ConnectionError");
  EXPECT_EQ(worker.request({{"action", "recv"}}), kEndOfData);
  EXPECT_EQ(worker.request({{"action", "send"}, {"data", "x"}}), probe);
  expect_bounded_memory(worker);
  expect_clean_close(worker);
}

// A server that keeps to the window but sends extended data between its
// output: libssh opens the window again after each such packet, however
// much output it holds. While the controller reads nothing the output waits
// (the server is held back, not cut off); then all of it arrives, in order.
TEST(WindowKept, ExtendedDataBetweenOutputIsServedToTheEnd) {
  constexpr std::size_t kTotal = 6'000'000;  // well past what the worker and libssh hold
  MisbehavingServer server({"interleave", std::to_string(kTotal)});
  TempDir dir;
  WorkerProcess worker;
  ASSERT_EQ(worker.request(connect_request(server.port(), dir / "known_hosts"))["ok"], true);
  ASSERT_EQ(worker.request({{"action", "invoke_shell"}})["ok"], true);
  ASSERT_EQ(worker.request({{"action", "settimeout"}, {"seconds", 5}})["ok"], true);
  // Keep-alives that ask for answers: a server held back is not silent. (The
  // server answers them when it is read: only a starved one stays silent for
  // the six seconds and more these give up after.)
  ASSERT_EQ(worker.request({{"action", "keepalive"}, {"seconds", 2}, {"count", 3}})["ok"], true);
  std::this_thread::sleep_for(10s);  // output piles up as far as the worker lets it

  std::string got;
  json answer;
  for (const auto end = Clock::now() + hang_bound(); Clock::now() < end;) {
    answer = worker.request({{"action", "recv"}, {"size", 1 << 20}});
    if (kind_of(answer) == "TimeoutError") continue;
    if (answer["ok"] != true || answer["data"] == "") break;
    got += base64_decode(answer["data"].get<std::string>());
  }
  EXPECT_EQ(answer, kEndOfData);
  EXPECT_EQ(got.size(), kTotal);
  EXPECT_TRUE(got == numbered_stream(got.size())) << "the delivered output is not the stream's beginning";
  const json alive = worker.request({{"action", "keepalive"}, {"seconds", 0}});
  EXPECT_EQ(alive["ok"], true) << alive.dump();
  expect_bounded_memory(worker);
  expect_clean_close(worker);
}

struct PacketLimit {
  const char* name;
  int max_packet;     // announced for the channel
  const char* shell;  // kind of the answer to "invoke_shell"
};

void PrintTo(const PacketLimit& c, std::ostream* out) { *out << c.name; }

class PacketLimits : public testing::TestWithParam<PacketLimit> {};

// Whatever maximum packet size a server announces, "invoke_shell" and
// "send" answer within their time-outs, memory stays bounded, and the
// worker still closes normally. A channel no packet of data fits refused.
TEST_P(PacketLimits, EveryRequestIsAnsweredInTime) {
  const PacketLimit& c = GetParam();
  MisbehavingServer server({"max-packet", std::to_string(c.max_packet)});
  TempDir dir;
  WorkerProcess worker;
  json connect = connect_request(server.port(), dir / "known_hosts");
  connect["timeout"] = 2;  // also bounds opening the shell
  ASSERT_EQ(worker.request(connect)["ok"], true);
  const json shell = worker.request({{"action", "invoke_shell"}});
  ASSERT_EQ(kind_of(shell), c.shell) << shell.dump();
  if (c.max_packet == 10) {
    EXPECT_NE(error_of(shell).find("at most 10 bytes"), std::string::npos) << shell.dump();
  }
  if (kind_of(shell) == "ok") {
    ASSERT_EQ(worker.request({{"action", "settimeout"}, {"seconds", 5}})["ok"], true);
    const std::string data(1 << 20, 'p');
    const json sent = worker.request({{"action", "send"}, {"data", data}});
    ASSERT_EQ(sent["ok"], true) << sent.dump();
    const auto count = sent["sent"].get<std::size_t>();
    EXPECT_GT(count, 0u);
    // The echo comes back: the packets were well formed.
    EXPECT_EQ(recv_until(worker, std::string(count, 'p')).size(), count);
  }
  expect_bounded_memory(worker);
  expect_clean_close(worker);
}

INSTANTIATE_TEST_SUITE_P(Servers, PacketLimits,
                         testing::Values(PacketLimit{"TenBytesNoRoomForData", 10, "SSHError"},
                                         PacketLimit{"ZeroWhichLibsshRejects", 0, "TimeoutError"},
                                         PacketLimit{"ElevenBytesOneDataByteEach", 11, "ok"},
                                         PacketLimit{"Ordinary", 32768, "ok"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A large send

// A line of 64 MiB is held about once: the peak stays well below two copies
// of it (four were made before), and the memory goes back once the answer
// is out. What the window took arrives intact, escapes read.
TEST(LargeSend, HoldsTheLineOnceAndGivesItBack) {
  MisbehavingServer server({"max-packet", "32768"});  // echoes what it gets
  TempDir dir;
  WorkerProcess worker;
  ASSERT_EQ(worker.request(connect_request(server.port(), dir / "known_hosts"))["ok"], true);
  ASSERT_EQ(worker.request({{"action", "invoke_shell"}})["ok"], true);
  ASSERT_EQ(worker.request({{"action", "settimeout"}, {"seconds", 10}})["ok"], true);
  // Each piece reads as 19 characters: 16 digits, a tab, an e acute, a backslash.
  const std::string piece = R"(0123456789abcdef\t\u00e9\\)";
  const std::vector<std::string> characters = {"0", "1", "2", "3", "4", "5", "6",  "7",        "8", "9",
                                               "a", "b", "c", "d", "e", "f", "\t", "\xc3\xa9", "\\"};
  std::string line = R"({"action": "send", "data": ")";
  constexpr long kLineMiB = 64;
  while (line.size() < (std::size_t{kLineMiB} << 20)) line += piece;
  line += "\"}";
  worker.send_line(line);
  std::string().swap(line);
  const json sent = json::parse(worker.read_line().value());
  ASSERT_EQ(sent["ok"], true) << sent.dump();
  const auto count = sent["sent"].get<std::size_t>();
  EXPECT_GT(count, 0u);
  // By the answer to the next request the worker has gone back to waiting
  // for a line at least once: the long one's room is given back then.
  ASSERT_EQ(worker.request({{"action", "recv_ready"}})["ok"], true);
  if (!kAddressSanitizer) {
    EXPECT_LT(worker.peak_rss_kib(), 2 * kLineMiB * 1024) << "peak " << worker.peak_rss_kib() / 1024 << " MiB";
    EXPECT_LT(worker.rss_kib(), kMemoryCeilingKiB / 2) << "after the answer " << worker.rss_kib() / 1024 << " MiB";
  }
  std::string expected;  // the first `count` characters
  for (std::size_t i = 0; i < count; ++i) expected += characters[i % characters.size()];
  std::string echoed;
  for (const auto end = Clock::now() + hang_bound(); echoed.size() < expected.size() && Clock::now() < end;) {
    const json answer = worker.request({{"action", "recv"}, {"size", 1 << 20}});
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    echoed += base64_decode(answer["data"].get<std::string>());
  }
  EXPECT_TRUE(echoed == expected) << "the echo is not the data sent (" << echoed.size() << " of " << expected.size()
                                  << " bytes)";
  expect_clean_close(worker);
}

}  // namespace
