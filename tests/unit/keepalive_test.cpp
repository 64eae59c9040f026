// Keep-alive timing on a connection with no server behind it: when one
// falls due, and when the server counts as gone.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "session/connection.h"
#include "session/keepalive.h"

namespace {

using namespace std::chrono_literals;
using session::Clock;

TEST(KeepaliveTiming, DueAfterTheIntervalWithoutTraffic) {
  session::Connection client;
  EXPECT_EQ(session::keepalive_due(client), std::nullopt) << "off at first";
  session::set_keepalive(client, 0);
  EXPECT_EQ(session::keepalive_due(client), std::nullopt);
  const auto sent = Clock::now() - 2s;
  client.keepalive.last_sent = sent;
  session::set_keepalive(client, 5);
  EXPECT_EQ(session::keepalive_due(client), sent + 5s);
  session::note_sent(client);
  EXPECT_GE(*session::keepalive_due(client), sent + 7s) << "traffic postpones it";
}

// With a count, silence from the server is what counts: the worker's own
// traffic does not postpone a keep-alive, an answer-asking one does.
TEST(KeepaliveTiming, WithACountDueAfterSilenceFromTheServer) {
  session::Connection client;
  session::set_keepalive(client, 5, 3);
  const auto heard = client.keepalive.last_heard;
  EXPECT_EQ(session::keepalive_due(client), heard + 5s);
  client.keepalive.last_sent = heard + 4s;
  EXPECT_EQ(session::keepalive_due(client), heard + 5s) << "our own traffic is no answer";
  client.keepalive.last_probe = heard + 5s;
  EXPECT_EQ(session::keepalive_due(client), heard + 10s);
  session::set_keepalive(client, 5);
  EXPECT_EQ(session::keepalive_due(client), client.keepalive.last_sent + 5s) << "count 0: as without one";
}

TEST(KeepaliveTiming, GivenUpOnlyOnceCountKeepalivesWentUnanswered) {
  session::Connection client;
  session::set_keepalive(client, 1, 2);
  client.keepalive.unanswered = 2;  // as if two had gone out, with nothing heard since
  const auto due = *session::keepalive_due(client);
  session::service_keepalive(client, due - 1ms);
  EXPECT_NE(client.state(), session::Lifecycle::Unresponsive) << "not before the interval is over";
  session::service_keepalive(client, due);
  EXPECT_EQ(client.state(), session::Lifecycle::Unresponsive);
  EXPECT_EQ(client.reason(), "the connection is broken: the server answered none of the last 2 keep-alives");
  EXPECT_FALSE(client.usable());
}

}  // namespace
