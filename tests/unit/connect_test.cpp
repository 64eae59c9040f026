// Connecting without a real server: the deadline against a server that
// never answers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <string>

#include "common/errors.h"
#include "session/connect.h"
#include "session/connection.h"
#include "session/slots.h"
#include "session/libssh_glue.h"

namespace {

using session::Clock;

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

}  // namespace
