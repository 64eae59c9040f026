// The one deadline that bounds every stage of a connect.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <thread>

#include "session/deadline.h"

namespace {

using namespace std::chrono_literals;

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

}  // namespace
