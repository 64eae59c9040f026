// The session layer in-process: what it decides without a server (the
// host-key algorithms it offers, the connect deadline, keep-alive timing,
// the shell's output buffer) and the algorithm names it hands to libssh.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/errors.h"
#include "session/algorithms.h"
#include "session/connect.h"
#include "session/connection.h"
#include "session/deadline.h"
#include "session/pump.h"
#include "session/shell.h"

namespace {

using namespace std::chrono_literals;
using session::Clock;

std::vector<std::string> split(const std::string& list) {
  std::vector<std::string> names;
  std::stringstream in(list);
  for (std::string name; std::getline(in, name, ',');) names.push_back(name);
  return names;
}

// ---------------------------------------------------------------------------
// Algorithms

// libssh drops a name it does not know without a word: every name offered
// must be one this build takes on its own.
TEST(Algorithms, EveryOfferedNameIsKnownToThisLibssh) {
  struct List {
    const char* name;
    ssh_options_e option;
    const char* names;
  };
  const List lists[] = {
      {"host keys", SSH_OPTIONS_HOSTKEYS, session::algorithms::kHostKeys},
      {"public keys", SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, session::algorithms::kPublicKeys},
      {"key exchange", SSH_OPTIONS_KEY_EXCHANGE, session::algorithms::kKeyExchange},
      {"ciphers", SSH_OPTIONS_CIPHERS_C_S, session::algorithms::kCiphers},
      {"MACs", SSH_OPTIONS_HMAC_C_S, session::algorithms::kMacs},
  };
  for (const List& list : lists) {
    for (const std::string& name : split(list.names)) {
      session::Connection client;
      EXPECT_EQ(ssh_options_set(client.session.get(), list.option, name.c_str()), SSH_OK) << list.name << ": " << name;
    }
  }
}

TEST(Algorithms, NoRsaSignatureWithSha2IsOffered) {
  for (const char* list : {session::algorithms::kHostKeys, session::algorithms::kPublicKeys}) {
    for (const std::string& name : split(list)) {
      EXPECT_NE(name, "rsa-sha2-256");
      EXPECT_NE(name, "rsa-sha2-512");
    }
  }
}

// DSA host keys come last, after ssh-rsa, and only where this libssh has
// them (it refuses a list that holds nothing it knows).
TEST(Algorithms, DsaHostKeysAreOfferedLastExactlyWhereThisLibsshHasThem) {
  session::Connection client;
  const bool has_dsa = ssh_options_set(client.session.get(), SSH_OPTIONS_HOSTKEYS, "ssh-dss") == SSH_OK;
  EXPECT_EQ(has_dsa, static_cast<bool>(WORKER_LIBSSH_HAS_DSA));
  const std::vector<std::string> names = split(session::algorithms::kHostKeys);
  ASSERT_GE(names.size(), 2U);
  if (has_dsa) {
    EXPECT_EQ(names[names.size() - 2], "ssh-rsa");
    EXPECT_EQ(names.back(), "ssh-dss");
  } else {
    EXPECT_EQ(names.back(), "ssh-rsa");
  }
}

// A known host is asked first for the key types it is recorded with: else
// it may present another key, and a key the file cannot vouch for is refused.
TEST(HostKeyOrder, RecordedTypesComeFirst) {
  const std::string ed25519 = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAx/VBk6nRjBM2xURNtgUCR8RG5WvbOEQj8w8tZ588yJ";
  const std::string p256 =
      "ecdsa-sha2-nistp256 "
      "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBPHrqLIIrRUfPhPLA8LEypm+CF2VmG5AGWvYdNy0V"
      "hKFRRSWM5Rv46lPIPUwXD4ywyS+QobOBTC/wJ1g+rVxAYs=";
  const std::string p384 =
      "ecdsa-sha2-nistp384 "
      "AAAAE2VjZHNhLXNoYTItbmlzdHAzODQAAAAIbmlzdHAzODQAAABhBMaLYWrhCGW0gwt8jSfCfj2TjPBVsZ9jE9Ra35Pmv"
      "vNLwL/4dNxYqNEi3m/SdfWLXvWeaL3YeeOBHDb6En65lS2Fo9q3wo/KarDNbOVSweUb2IrYZdAndAF0lnk26O+alg==";
  const std::string all = session::algorithms::kHostKeys;
  const std::string dss = WORKER_LIBSSH_HAS_DSA ? ",ssh-dss" : "";
  struct Case {
    const char* name;
    std::string file;
    std::string expected;
  };
  const Case cases[] = {
      {"empty file", "", all},
      {"only other hosts", "[127.0.0.1]:2222 " + p256 + "\nexample.org " + p384 + "\n", all},
      {"recorded with ecdsa P-256",
       "# hosts\n[127.0.0.1]:2222 " + ed25519 + "\n[127.0.0.1]:22 " + p256 + "\n127.0.0.1 " + p256 + "\n",
       "ecdsa-sha2-nistp256,ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,sk-ssh-ed25519@openssh.com,"
       "sk-ecdsa-sha2-nistp256@openssh.com,ssh-rsa" +
           dss},
      {"recorded with two types, in the offered order whatever the file's",
       "127.0.0.1 " + p384 + "\nlocalhost,127.0.0.1 " + ed25519 + "\n",
       "ssh-ed25519,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,ecdsa-sha2-nistp256,sk-ssh-ed25519@openssh.com,"
       "sk-ecdsa-sha2-nistp256@openssh.com,ssh-rsa" +
           dss},
      {"a revoked key is no recorded type", "@revoked 127.0.0.1 " + p256 + "\n", all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string order = session::host_key_order(c.file, "127.0.0.1");
    EXPECT_EQ(order, c.expected);
    auto sorted = [](std::vector<std::string> v) {
      std::sort(v.begin(), v.end());
      return v;
    };
    EXPECT_EQ(sorted(split(order)), sorted(split(all))) << "the same algorithms, only reordered";
  }
}

// ---------------------------------------------------------------------------
// The connect deadline

TEST(ConnectDeadline, CountsWholeMillisecondsAndAtLeastOne) {
  EXPECT_EQ(session::Deadline(2.5).total_ms(), 2500);
  EXPECT_EQ(session::Deadline(0).total_ms(), 1);
  EXPECT_EQ(session::Deadline(0.0004).total_ms(), 1);
  EXPECT_EQ(session::Deadline(0.0016).total_ms(), 2);
  EXPECT_EQ(session::Deadline(session::kMaxTimeoutSeconds).total_ms(), INT_MAX);
  // A busy machine may stall this thread for a while: only a far deadline
  // is sure not to have passed yet.
  const session::Deadline later(600);
  EXPECT_FALSE(later.passed());
  EXPECT_LE(later.remaining_ms(), 600000);
  const session::Deadline soon(0.05);
  EXPECT_LE(soon.remaining_ms(), 50);
  std::this_thread::sleep_for(60ms);
  EXPECT_TRUE(soon.passed());
}

// A server that accepts the connection and then says nothing: the whole
// connect ends at its deadline, not at a time-out of libssh's own.
TEST(ConnectDeadline, BoundsASilentServer) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(::listen(listener, 4), 0);  // the kernel completes the handshake; nobody ever answers
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);

  session::silence_libssh();
  for (const double seconds : {0.3, 1.2}) {
    SCOPED_TRACE(seconds);
    session::Slots slots;
    session::Connection& client = session::new_client(slots);
    const auto start = Clock::now();
    try {
      session::connect(client, "/nonexistent/known_hosts", "", {"127.0.0.1", ntohs(addr.sin_port)},
                       {"nobody", "secret"}, seconds);
      ADD_FAILURE() << "connected to a silent server";
    } catch (const common::TimeoutError& e) {
      EXPECT_NE(
          std::string(e.what()).find("timed out after " + session::seconds_text(std::lround(seconds * 1000)) + " s"),
          std::string::npos)
          << e.what();
    }
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    // Not sooner than asked; no upper bound here, on a shared machine. That
    // the given time and not libssh's default of 10 s is the one used is
    // shown end to end with 12.5 s (Unreachable.SilentServerTimesOutAfterTheGivenTime).
    EXPECT_GE(took, seconds * 0.9);
    EXPECT_FALSE(client.usable());
  }
  ::close(listener);
}

// ---------------------------------------------------------------------------
// Keep-alive timing

TEST(KeepaliveTiming, DueAfterTheIntervalWithoutTraffic) {
  session::Connection client;
  EXPECT_EQ(session::keepalive_due(client), std::nullopt) << "off at first";
  session::set_keepalive(client, 0);
  EXPECT_EQ(session::keepalive_due(client), std::nullopt);
  const auto sent = Clock::now() - 2s;
  client.last_sent = sent;
  session::set_keepalive(client, 5);
  EXPECT_EQ(session::keepalive_due(client), sent + 5s);
  client.note_sent();
  EXPECT_GE(*session::keepalive_due(client), sent + 7s) << "traffic postpones it";
}

// With a count, silence from the server is what counts: the worker's own
// traffic does not postpone a keep-alive, an answer-asking one does.
TEST(KeepaliveTiming, WithACountDueAfterSilenceFromTheServer) {
  session::Connection client;
  session::set_keepalive(client, 5, 3);
  const auto heard = client.last_heard;
  EXPECT_EQ(session::keepalive_due(client), heard + 5s);
  client.last_sent = heard + 4s;
  EXPECT_EQ(session::keepalive_due(client), heard + 5s) << "our own traffic is no answer";
  client.last_probe = heard + 5s;
  EXPECT_EQ(session::keepalive_due(client), heard + 10s);
  session::set_keepalive(client, 5);
  EXPECT_EQ(session::keepalive_due(client), client.last_sent + 5s) << "count 0: as without one";
}

TEST(KeepaliveTiming, GivenUpOnlyOnceCountKeepalivesWentUnanswered) {
  session::Connection client;
  session::set_keepalive(client, 1, 2);
  client.unanswered = 2;  // as if two had gone out, with nothing heard since
  const auto due = *session::keepalive_due(client);
  session::service_keepalive(client, due - 1ms);
  EXPECT_FALSE(client.unresponsive) << "not before the interval is over";
  session::service_keepalive(client, due);
  EXPECT_TRUE(client.unresponsive);
  EXPECT_FALSE(client.usable());
}

TEST(KeepaliveTiming, WaitsNeverEndEarly) {
  const auto now = Clock::now();
  EXPECT_EQ(session::poll_timeout_ms(std::nullopt, now), -1) << "nothing to wake for: no limit";
  EXPECT_EQ(session::poll_timeout_ms(now, now), 0);
  EXPECT_EQ(session::poll_timeout_ms(now - 1s, now), 0);
  EXPECT_EQ(session::poll_timeout_ms(now + 5s, now), 5000);
  EXPECT_EQ(session::poll_timeout_ms(now + 1us, now), 1) << "rounded up, never a busy 0";
  EXPECT_EQ(session::poll_timeout_ms(now + 1001us, now), 2);
  EXPECT_EQ(session::poll_timeout_ms(now + std::chrono::hours(24 * 365 * 100), now), 1 << 30);
}

// ---------------------------------------------------------------------------
// The shell's output buffer

class OutputBuffer : public testing::Test {
 protected:
  session::OutputBuffer shell;
};

TEST_F(OutputBuffer, HandsOutBytesInOrderOnce) {
  EXPECT_EQ(shell.keep("abcdef"), 6u);
  EXPECT_EQ(shell.pending(2), "ab");
  shell.consume(2);
  EXPECT_EQ(shell.buffered(), 4u);
  EXPECT_EQ(shell.keep("gh"), 2u);
  EXPECT_EQ(shell.pending(100), "cdefgh");
  shell.consume(1);  // past half of what is stored: the rest moves to the front
  EXPECT_EQ(shell.pending(100), "defgh");
  shell.consume(5);
  EXPECT_EQ(shell.buffered(), 0u);
  EXPECT_EQ(shell.pending(10), "");
  EXPECT_EQ(shell.output.size(), 0u) << "nothing kept once all is consumed";
}

TEST_F(OutputBuffer, ManySmallReceivesKeepTheStreamIntact) {
  std::string sent, received;
  for (int i = 0; i < 2000; ++i) {
    const std::string piece = std::to_string(i) + ",";
    sent += piece;
    shell.keep(piece);
    if (i % 3 == 0) {
      const std::size_t n = std::min<std::size_t>(shell.buffered(), 1 + i % 7);
      received += shell.pending(n);
      shell.consume(n);
    }
  }
  received += shell.pending(shell.buffered());
  shell.consume(shell.buffered());
  EXPECT_EQ(received, sent);
  EXPECT_LE(shell.output.size(), 2 * sent.size());
}

// Past the limit the rest stays with libssh (whose window then closes) and
// is taken in later: nothing is dropped and the buffer does not grow.
TEST_F(OutputBuffer, TakesNoMoreThanItsLimit) {
  const std::string big(session::OutputBuffer::kMaxBuffered - 10, 'x');
  EXPECT_EQ(shell.keep(big), big.size());
  EXPECT_FALSE(shell.libssh_holds_output);
  EXPECT_EQ(shell.keep(std::string(25, 'y')), 10u);
  EXPECT_TRUE(shell.libssh_holds_output);
  EXPECT_EQ(shell.buffered(), session::OutputBuffer::kMaxBuffered);
  EXPECT_EQ(shell.keep("z"), 0u);
  shell.consume(100);
  EXPECT_EQ(shell.keep(std::string(150, 'y')), 100u);
  EXPECT_EQ(shell.buffered(), session::OutputBuffer::kMaxBuffered);
}

}  // namespace
