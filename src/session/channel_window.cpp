// The worker's count of a channel's receive window, packet by packet.
#include "session/channel_window.h"

namespace session {

bool count_arrival(ChannelWindow& window, std::size_t arrived, std::uint32_t now) {
  if (now > 0) {
    // libssh counted the packet within its window: it granted more than
    // this count knew of, so its own count stands.
    window.left = now;
    window.excess = 0;
    return true;
  }
  if (arrived <= window.left) {
    window.left -= static_cast<std::uint32_t>(arrived);
    window.excess = 0;
    return true;
  }
  window.excess += arrived - window.left;
  window.left = 0;
  return window.excess <= ChannelWindow::kGrace;
}

void note_held_after_packet(ChannelWindow& window, std::size_t held_of_stream) {
  if (static_cast<std::uint64_t>(window.left) + held_of_stream < ChannelWindow::kLibsshReopenBelow &&
      window.left < ChannelWindow::kLibsshSize)
    window.left = ChannelWindow::kLibsshSize;
}

void note_read(ChannelWindow& window) {
  if (window.left < ChannelWindow::kLibsshReopenBelow) window.left = ChannelWindow::kLibsshSize;
}

}  // namespace session
