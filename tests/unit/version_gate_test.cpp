/*
 * Checks that the gate yields a message unless the found version equals the required one.
 */
#include "worker/version_gate.h"

#include <gtest/gtest.h>

namespace {

TEST(VersionGate, ComparesExactly) {
  EXPECT_FALSE(worker::version_gate_message("0.10.6", "0.10.6"));
  EXPECT_EQ(worker::version_gate_message("0.10.6", "0.10.5").value(),
            "Legacy worker requires libssh 0.10.6; found 0.10.5.");
  // A shared prefix is not enough: longer, shorter and empty versions each produce a message.
  EXPECT_TRUE(worker::version_gate_message("0.10.6", "0.10.6.1"));
  EXPECT_TRUE(worker::version_gate_message("0.10.6", "0.10"));
  EXPECT_TRUE(worker::version_gate_message("0.10.6", ""));
}

}  // namespace
