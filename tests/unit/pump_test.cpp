// The pump's waits: how long a poll may sleep before the next thing due.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "session/pump.h"

namespace {

using namespace std::chrono_literals;
using session::Clock;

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

}  // namespace
