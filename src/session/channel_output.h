// The shell's output on its way to the controller, and the whole bound on
// the memory it may take: the worker's own buffer, what libssh holds for the
// channel, and the window the server is held to. libssh hands output over
// through the data callbacks; take_in moves across what libssh still holds
// once all of it fits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <libssh/libssh.h>

#include "session/channel_window.h"

namespace session {

// The shell's output not yet received, in order from `output_start`.
struct OutputBuffer {
  std::size_t buffered() const { return output.size() - output_start; }
  std::string_view pending(std::size_t n) const { return std::string_view(output).substr(output_start, n); }
  void consume(std::size_t n);

  // Appends as much of `data` (everything libssh holds of the stream) as the
  // buffer has room for; notes how much had to stay with libssh.
  // Returns how much was taken.
  std::size_t keep(std::string_view data);

  bool libssh_holds_output() const { return held_by_libssh > 0; }

  // The shell's output is taken out of libssh as it arrives, up to this
  // much: libssh refuses to hand over what it holds once the connection has
  // failed, and the last output before a device hangs up must not be lost.
  // Past it, libssh holds the data until all of it fits here at once.
  static constexpr std::size_t kMaxBuffered = 2u << 20;

  // libssh 0.10.6 keeps a channel's window at 1,280,000 bytes: after each
  // data packet it opens the window to that size again if window plus the
  // data it holds of that packet's stream has fallen below 640,000, and a
  // read (ssh_channel_read*) does so whenever the window alone is below
  // 640,000, however much it holds. Reads are therefore made only when they
  // leave libssh holding nothing (see take_in), and then a server that keeps
  // to the window can never make libssh hold more than 1,280,000 + 640,000
  // bytes. Extended data is the exception: after it libssh opens the window
  // looking at the extended stream alone, however much output it holds.
  // Whenever what libssh holds plus what the server may still send passes
  // this mark, the server is not read until the controller takes output
  // (see Connection::output_backlog).
  static constexpr std::size_t kMaxHeldByLibssh = 2 * ChannelWindow::kLibsshSize;

  std::string output;
  std::size_t output_start = 0;
  std::size_t held_by_libssh = 0;  // output left with libssh, as last seen
  ChannelWindow window;            // the worker's count of what the server may still send
};

struct Connection;
struct Shell;

// What the data callbacks do with one call, apart from libssh: `data` is
// everything libssh holds of the stream (standard output, or `extended`
// data), the new packet last; `libssh_window` libssh's own window count
// just after it (0 when unreadable). Each returns how much libssh may let
// go of. A server beyond the window ends `connection`, after which nothing
// is kept.
//  - take_packet, for the shell in use: standard output goes into `output`
//    while it has room, extended data is dropped.
//  - hold_packet, for a replaced shell: output stays with libssh, unread,
//    and is let go once libssh could come to hold more than kMaxHeldByLibssh.
std::size_t take_packet(OutputBuffer& output, Connection& connection, std::string_view data, bool extended,
                        std::uint32_t libssh_window);
std::size_t hold_packet(OutputBuffer& output, Connection& connection, std::size_t len, bool extended,
                        std::uint32_t libssh_window);

// The data callback of the shell in use (`userdata` is the Shell): take_packet.
int take_channel_data(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* userdata);

// For a shell that a later one replaced: nothing will read it again, so
// its output is no longer taken in (libssh keeps what comes, and the
// channel window closes; a server beyond the window is cut off as for the
// shell in use) and what was taken in is let go.
void stop_taking_output(Shell& shell);

// Moves what libssh holds for the channel into the shell's buffer, all of
// it at once, when it fits.
void take_in(Shell& shell);

// Holds the server back (Connection::output_backlog) while libssh could come
// to hold more of the shell's output than kMaxHeldByLibssh; lets it go again.
void note_backlog(const OutputBuffer& output, Connection& connection);

}  // namespace session
