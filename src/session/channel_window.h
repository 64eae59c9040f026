// The worker's own count of what a server may still send on a channel: its
// receive window. libssh keeps one too, but it opens the window again after
// extended data without counting the standard output it still holds, and it
// takes packets beyond the window without a word. This count tells a server
// that keeps to the window, whatever libssh granted it, from one that does not.
#pragma once

#include <cstddef>
#include <cstdint>

namespace session {

struct ChannelWindow {
  // libssh 0.10.6's window: it opens the window to this size again whenever
  // the window plus what it holds of a stream falls below half of it.
  static constexpr std::uint32_t kLibsshSize = 1'280'000;
  static constexpr std::uint32_t kLibsshReopenBelow = kLibsshSize / 2;
  // How far beyond the window a server may go before it is cut off: a tenth
  // of it, the grace OpenSSH gives peers whose count is a little off.
  static constexpr std::uint64_t kGrace = kLibsshSize / 10;
  // What libssh grants a session channel when it opens it.
  static constexpr std::uint32_t kLibsshInitial = 64'000;

  std::uint32_t left = kLibsshInitial;  // what the server may still send
  std::uint64_t excess = 0;             // sent beyond the window since it last kept to it
};

// Counts a packet of `arrived` bytes (standard or extended data). `now` is
// libssh's own count just after it (0 when it cannot be read): above 0 it
// is the truth, as libssh granted it (the window was large enough); at 0,
// libssh no longer tells a packet that just filled the window from one
// beyond it, and the worker's count decides. False once the server has gone beyond the window by more than
// the grace.
bool count_arrival(ChannelWindow& window, std::size_t arrived, std::uint32_t now);

// After a data packet: libssh opens the window again when the window plus
// what it still holds of that packet's stream has fallen below the mark.
void note_held_after_packet(ChannelWindow& window, std::size_t held_of_stream);

// After a read from the channel: libssh opens the window again when it has
// fallen below the mark, whatever it holds.
void note_read(ChannelWindow& window);

}  // namespace session
