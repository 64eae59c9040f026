// The worker's count of a channel's window, packet by packet, as libssh's
// callbacks and reads report it.
#include <gtest/gtest.h>

#include "session/channel_window.h"

namespace {

using session::ChannelWindow;
using session::count_arrival;
using session::note_held_after_packet;
using session::note_read;

constexpr std::uint32_t kSize = ChannelWindow::kLibsshSize;

// A server that keeps to what was granted, as libssh grants it: its packets
// always fit, whether libssh's own count is readable or not (then it reads 0).
TEST(ChannelWindow, AServerWithinTheWindowIsNeverCutOff) {
  for (const bool libssh_readable : {true, false}) {
    ChannelWindow window;
    std::uint32_t libssh = ChannelWindow::kLibsshInitial;
    std::size_t held = 0;
    for (int packet = 0; packet < 2000; ++packet) {
      const bool stderr_packet = packet % 7 == 0;
      const std::size_t n = std::min<std::size_t>(32000, libssh);
      libssh -= static_cast<std::uint32_t>(n);
      ASSERT_TRUE(count_arrival(window, n, libssh_readable ? libssh : 0)) << "packet " << packet;
      if (!stderr_packet) held += n;
      // libssh's reopening after the packet, as the count expects it.
      const std::size_t held_of_stream = stderr_packet ? 0 : held;
      if (libssh + held_of_stream < ChannelWindow::kLibsshReopenBelow) libssh = kSize;
      note_held_after_packet(window, held_of_stream);
      ASSERT_EQ(window.left, libssh) << "packet " << packet;
      if (packet % 50 == 49) {  // the controller takes everything in
        held = 0;
        if (libssh < ChannelWindow::kLibsshReopenBelow) libssh = kSize;
        note_read(window);
        ASSERT_EQ(window.left, libssh);
      }
    }
  }
}

struct Overrun {
  const char* name;
  std::uint32_t left;   // the window before
  std::size_t packet;   // the packet's size
  std::size_t repeats;  // sent this often with libssh's count at 0
  bool cut_off;
};

void PrintTo(const Overrun& c, std::ostream* out) { *out << c.name; }

class ChannelWindowOverrun : public testing::TestWithParam<Overrun> {};

// libssh's count stops at 0; beyond it the worker's count decides, with a
// grace of a tenth of the window.
TEST_P(ChannelWindowOverrun, IsCutOffPastTheGrace) {
  const Overrun& c = GetParam();
  ChannelWindow window;
  window.left = c.left;
  bool kept = true;
  for (std::size_t i = 0; i < c.repeats && kept; ++i) kept = count_arrival(window, c.packet, 0);
  EXPECT_EQ(!kept, c.cut_off);
  EXPECT_EQ(window.left, 0u);
}

INSTANTIATE_TEST_SUITE_P(Packets, ChannelWindowOverrun,
                         testing::Values(Overrun{"ExactlyFillsTheWindow", 32000, 32000, 1, false},
                                         Overrun{"OneByteOver", 32000, 32001, 1, false},
                                         Overrun{"GraceExactlyUsed", 0, ChannelWindow::kGrace, 1, false},
                                         Overrun{"OneByteBeyondTheGrace", 0, ChannelWindow::kGrace + 1, 1, true},
                                         Overrun{"FloodOnAClosedWindow", 0, 32768, 100, true},
                                         Overrun{"FloodAfterTheWindow", kSize, 32768, 100, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A packet that fits again forgives what came before.
TEST(ChannelWindow, APacketThatFitsEndsTheExcess) {
  ChannelWindow window;
  window.left = 0;
  ASSERT_TRUE(count_arrival(window, ChannelWindow::kGrace, 0));
  window.left = kSize;  // libssh opened the window again
  ASSERT_TRUE(count_arrival(window, 1000, kSize - 1000));
  EXPECT_EQ(window.excess, 0u);
  window.left = 0;
  EXPECT_TRUE(count_arrival(window, ChannelWindow::kGrace, 0));
}

}  // namespace
