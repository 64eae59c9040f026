// The interactive shell: opening it, its time-out, and carrying the
// terminal's traffic both ways.
#include "session/shell.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "common/errors.h"
#include "common/utf8.h"
#include "session/libssh_glue.h"
#include "session/libssh_pinned.h"
#include "session/unsent.h"

namespace session {
namespace {

constexpr int kMaxPullRounds = 64;
// libssh queues a whole non-blocking write at once, packet by packet: a
// server that takes tiny packets must not turn one send into millions.
constexpr std::size_t kMaxPacketsPerSend = 256;
// How long "close" tries to get the shell's close (and what was queued
// before it) to the server.
constexpr int kCloseFlushMs = 2000;

std::optional<Clock::time_point> deadline_of(const Shell& shell) {
  if (shell.timeout_ms < 0) return std::nullopt;
  return Clock::now() + std::chrono::milliseconds(shell.timeout_ms);
}

bool passed(const std::optional<Clock::time_point>& deadline) { return deadline && Clock::now() >= *deadline; }

// How much one write may take now: what the window allows, in no more than
// kMaxPacketsPerSend packets.
std::size_t sendable_now(const Shell& shell) {
  std::size_t n = ssh_channel_window_size(shell.channel.get());
  if (shell.max_packet) n = std::min(n, (*shell.max_packet - kLibsshPacketOverhead) * kMaxPacketsPerSend);
  return n;
}

// libssh takes a second confirmation of an open channel and puts its
// packet size in place of the first, unchecked: one of 10 makes its write
// loop spin for ever. Only a confirmation changes the packet size, and
// OpenSSH's client ends the connection on a second one; so does this.
void check_packet_size(Shell& shell) {
  const auto now = remote_max_packet(shell.channel.get());
  if (!shell.max_packet || now == shell.max_packet) return;
  shell.connection->end_for(shell.connection->name + ": the server confirmed the open channel again (maximum packet " +
                            (now ? std::to_string(*now) : std::string("unreadable")) + " instead of " +
                            std::to_string(*shell.max_packet) + ")");
}

// The answer for a connection the worker ended itself or gave up for silence.
void check_ended(const Connection& connection) {
  const Lifecycle state = connection.state();
  if (state == Lifecycle::Ended || state == Lifecycle::Unresponsive) throw common::ConnectionError(connection.reason());
}

// Data waiting, or the end of data: either way a receive answers at once.
bool answers_at_once(Shell& shell) {
  take_in(shell);
  if (shell.buffered() > 0) return true;
  // A connection that is broken or was given up is read no more: what came
  // before stays, nothing comes after.
  if (!shell.connection->usable()) return true;
  // A server that reads nothing of what waits for it is not read either.
  if (!may_read(*shell.connection)) return !shell.connection->usable();
  // libssh reads the socket here; new output arrives through the callback.
  const int held = ssh_channel_poll(shell.channel.get(), 0);
  // End of data, a closed channel or a broken connection count too.
  return shell.buffered() > 0 || held != 0 || !shell.connection->usable();
}

}  // namespace

void open_shell(Slots& slots, const TerminalOptions& terminal) {
  Connection& connection = require_connection(slots);
  auto shell = std::make_unique<Shell>(slots.client);
  check_channel_step(connection, ssh_channel_open_session(shell->channel.get()), "opening a session channel",
                     "the server refused a session channel");
  shell->window.left = local_window(shell->channel.get()).value_or(ChannelWindow::kLibsshInitial);
  // A channel whose packets can carry no data would make every write spin.
  shell->max_packet = remote_max_packet(shell->channel.get());
  if (shell->max_packet && *shell->max_packet <= kLibsshPacketOverhead)
    throw common::SSHError(connection.name + ": the server allows packets of at most " +
                           std::to_string(*shell->max_packet) + " bytes on the new channel, too few to carry any data");
  request_terminal(connection, shell->channel.get(), terminal);
  check_channel_step(connection, ssh_channel_request_shell(shell->channel.get()), "the shell request",
                     "the server refused a shell");
  note_sent(connection);
  if (slots.shell) {
    stop_taking_output(*slots.shell);
    slots.replaced_shells.push_back(std::move(slots.shell));
  }
  slots.shell = std::move(shell);
}

void set_timeout(Shell& shell, double seconds) { shell.timeout_ms = static_cast<int>(std::lround(seconds * 1000)); }

std::size_t send(Shell& shell, std::string_view data, const Wait& wait) {
  if (data.empty()) return 0;
  ssh_session s = shell.connection->session.get();
  const auto deadline = deadline_of(shell);
  for (;;) {
    check_packet_size(shell);
    check_ended(*shell.connection);
    if (shell.closed_by_server || !shell.connection->usable() || ssh_channel_is_closed(shell.channel.get()))
      throw common::ConnectionError("the shell's channel is closed");
    // Take what the window allows now, never part of a character, and no
    // more than keeps libssh's unsent output within its bound.
    const std::size_t unsent = unsent_bytes(*shell.connection);
    const std::size_t room = unsent < kMaxUnsent ? kMaxUnsent - unsent : 0;
    const std::size_t n = common::utf8_prefix(data, std::min(sendable_now(shell), room));
    if (n > 0) {
      ssh_set_blocking(s, 0);  // queue the packets; the pump flushes the rest
      const int written = ssh_channel_write(shell.channel.get(), data.data(), static_cast<std::uint32_t>(n));
      ssh_set_blocking(s, 1);
      if (written < 0) raise_ssh_error(s, "cannot write to the shell");
      if (written > 0) {
        note_sent(*shell.connection);
        return common::utf8_count(data.substr(0, written));
      }
    }
    if (shell.timeout_ms == 0 || passed(deadline)) {
      if (room == 0)
        throw common::TimeoutError("the server read nothing of what waits to go out within " +
                                   seconds_text(shell.timeout_ms) + " s");
      throw common::TimeoutError("the channel accepted nothing within " + seconds_text(shell.timeout_ms) + " s");
    }
    wait(deadline);
  }
}

bool data_ready(Shell& shell) { return answers_at_once(shell); }

std::string_view receive(Shell& shell, std::size_t max, const Wait& wait) {
  const auto deadline = deadline_of(shell);
  const std::size_t wanted = std::min(max, Shell::kMaxBuffered);
  while (!answers_at_once(shell)) {
    if (shell.timeout_ms == 0 || passed(deadline))
      throw common::TimeoutError("no data arrived within " + seconds_text(shell.timeout_ms) + " s");
    wait(deadline);
  }
  // The end of data, or of a connection that broke or was ended: no bytes,
  // at once. Why it was ended is told by the requests that need it.
  if (shell.buffered() == 0) return {};
  // Take in what already sits on the socket too: fewer, larger answers
  // when output streams. libssh reads 4 KiB per round; none of these waits.
  for (int round = 0; round < kMaxPullRounds && shell.buffered() < wanted && shell.connection->usable() &&
                      shell.connection->event != nullptr && may_read(*shell.connection);
       ++round) {
    if (ssh_event_dopoll(shell.connection->event.get(), 0) != SSH_OK) break;
  }
  return shell.pending(std::min(wanted, shell.buffered()));
}

void close_shell(Slots& slots) {
  if (!slots.shell || !slots.shell->connection->usable()) return;
  ssh_session s = slots.shell->connection->session.get();
  // Queued without waiting: libssh would wait for each of its packets (EOF,
  // then close) as long as a connect may take.
  ssh_set_blocking(s, 0);
  int rc = ssh_channel_close(slots.shell->channel.get());
  // "Again" from the first call: the end-of-file is queued, not yet the close.
  if (rc == SSH_AGAIN) rc = ssh_channel_close(slots.shell->channel.get());
  ssh_set_blocking(s, 1);
  if (rc == SSH_ERROR) raise_ssh_error(s, "cannot close the shell");
  // What a server that reads nothing leaves unsent is given up: the
  // connection's close follows.
  (void)ssh_blocking_flush(s, kCloseFlushMs);
}

}  // namespace session
