// The shell's output: the buffer's rules, the data callbacks that libssh
// hands output to, the reads of what libssh holds, and the backlog mark
// that holds the server back.
#include "session/channel_output.h"

#include <algorithm>

#include "session/libssh_pinned.h"
#include "session/shell_channel.h"

namespace session {

std::size_t OutputBuffer::keep(std::string_view data) {
  const std::size_t room = kMaxBuffered - std::min(kMaxBuffered, buffered());
  const std::size_t taken = std::min(room, data.size());
  output.append(data.data(), taken);
  held_by_libssh = data.size() - taken;
  return taken;
}

void OutputBuffer::consume(std::size_t n) {
  output_start += n;
  if (output_start == output.size()) {
    output.clear();
    output_start = 0;
  } else if (output_start >= output.size() / 2) {
    output.erase(0, output_start);  // moves at most as much as was consumed
    output_start = 0;
  }
}

namespace {

// Counts a data packet of `arrived` bytes against the channel's window.
// False when the server went beyond it: its connection is ended.
bool within_window(OutputBuffer& output, Connection& connection, std::size_t arrived, std::uint32_t libssh_window) {
  if (count_arrival(output.window, arrived, libssh_window)) return true;
  connection.end_for(connection.name + ": the server sent more data than the channel window allows");
  return false;
}

// What libssh holds of a stream before a packet, to tell the packet's own
// bytes in the callback, which is handed everything libssh holds.
std::size_t new_bytes(const OutputBuffer& output, std::size_t len, bool extended) {
  const std::size_t before = extended ? 0 : output.held_by_libssh;
  return len - std::min(len, before);
}

int hold_channel_data(ssh_session, ssh_channel channel, void*, uint32_t len, int is_stderr, void* userdata) {
  Shell& shell = *static_cast<Shell*>(userdata);
  return static_cast<int>(
      hold_packet(shell, *shell.connection, len, is_stderr != 0, local_window(channel).value_or(0)));
}

}  // namespace

// Standard data goes into the shell's own buffer while it has room. A
// pseudo-terminal merges the streams; anything a server still sends as
// extended data is dropped as it arrives rather than left to fill memory.
std::size_t take_packet(OutputBuffer& output, Connection& connection, std::string_view data, bool extended,
                        std::uint32_t libssh_window) {
  if (connection.ended() || !within_window(output, connection, new_bytes(output, data.size(), extended), libssh_window))
    return data.size();  // once ended, keep nothing
  const std::size_t taken = extended ? data.size() : output.keep(data);
  note_held_after_packet(output.window, data.size() - taken);
  note_backlog(output, connection);
  return taken;
}

// A replaced shell's output stays with libssh, whose window for it then
// closes. Should libssh open it again regardless (after extended data), what
// it holds beyond the bound is let go: nothing will ever read it.
std::size_t hold_packet(OutputBuffer& output, Connection& connection, std::size_t len, bool extended,
                        std::uint32_t libssh_window) {
  if (connection.ended() || !within_window(output, connection, new_bytes(output, len, extended), libssh_window))
    return len;
  if (extended) {
    note_held_after_packet(output.window, 0);
    return len;
  }
  const bool let_go = len + std::size_t{output.window.left} > OutputBuffer::kMaxHeldByLibssh;
  output.held_by_libssh = let_go ? 0 : len;
  note_held_after_packet(output.window, output.held_by_libssh);
  return len - output.held_by_libssh;
}

int take_channel_data(ssh_session, ssh_channel channel, void* data, uint32_t len, int is_stderr, void* userdata) {
  Shell& shell = *static_cast<Shell*>(userdata);
  const std::string_view bytes(static_cast<const char*>(data), len);
  return static_cast<int>(
      take_packet(shell, *shell.connection, bytes, is_stderr != 0, local_window(channel).value_or(0)));
}

void stop_taking_output(Shell& shell) {
  ssh_remove_channel_callbacks(shell.channel.get(), &shell.callbacks);
  shell.callbacks.channel_data_function = hold_channel_data;
  ssh_set_channel_callbacks(shell.channel.get(), &shell.callbacks);
  std::string().swap(shell.output);
  shell.output_start = 0;
  shell.connection->output_backlog = false;  // its output is no longer waited for
}

void note_backlog(const OutputBuffer& output, Connection& connection) {
  connection.output_backlog = output.held_by_libssh + output.window.left > OutputBuffer::kMaxHeldByLibssh;
}

// Moves what libssh holds for the channel into the shell's own buffer, but
// only all of it at once: a read leaves libssh holding nothing, so that the
// window it opens again on every read bounds what it can come to hold (see
// OutputBuffer::kMaxHeldByLibssh). Until it all fits, output waits in libssh
// and the callback hands it over with the next packet. Only when more is
// held than the buffer could ever take (a server beyond the window, below
// the mark where it is cut off) is an empty buffer filled from it, so that
// nothing stalls.
void take_in(Shell& shell) {
  if (!shell.libssh_holds_output() || shell.connection->ended()) return;
  // With data held, this only counts it: libssh reads the socket only when
  // it holds nothing, so no callback runs here or in the read below.
  const int held = ssh_channel_poll(shell.channel.get(), 0);
  if (held <= 0) {
    shell.held_by_libssh = 0;
    note_backlog(shell, *shell.connection);
    return;
  }
  shell.held_by_libssh = static_cast<std::size_t>(held);
  const std::size_t room = Shell::kMaxBuffered - std::min(Shell::kMaxBuffered, shell.buffered());
  const std::size_t want = shell.buffered() == 0 ? std::min<std::size_t>(held, room) : static_cast<std::size_t>(held);
  if (want > room) return;
  const std::size_t end = shell.output.size();
  shell.output.resize(end + want);
  const int got =
      ssh_channel_read_nonblocking(shell.channel.get(), shell.output.data() + end, static_cast<std::uint32_t>(want), 0);
  shell.output.resize(end + (got > 0 ? static_cast<std::size_t>(got) : 0));
  if (got <= 0) return;
  shell.held_by_libssh -= static_cast<std::size_t>(got);
  // The read may have opened the window again.
  if (const auto now = local_window(shell.channel.get())) shell.window.left = *now;
  else note_read(shell.window);
  note_backlog(shell, *shell.connection);
}

}  // namespace session
