#include "session/shell.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>
#include <string>
#include <unistd.h>

#include "session/pump.h"
#include "worker/errors.h"
#include "worker/respond.h"
#include "worker/utf8.h"

namespace session {
namespace {

using worker::Json;

constexpr std::int64_t kDefaultRecvSize = 65535;
constexpr int kMaxPullRounds = 64;
constexpr double kMaxTimeoutSeconds = INT_MAX / 1000.0;

Connection& require_connection(Slots& slots) {
  if (!slots.client) throw worker::NotConnected("no connection: send \"connect\" first");
  if (!slots.client->usable()) throw worker::NotConnected("the connection is not open");
  return *slots.client;
}

Shell& require_shell(Slots& slots) {
  if (!slots.shell) throw worker::NotConnected("no shell: send \"invoke_shell\" first");
  return *slots.shell;
}

std::optional<Clock::time_point> deadline_of(const Shell& shell) {
  if (shell.timeout_ms < 0) return std::nullopt;
  return Clock::now() + std::chrono::milliseconds(shell.timeout_ms);
}

bool passed(const std::optional<Clock::time_point>& deadline) {
  return deadline && Clock::now() >= *deadline;
}

void check_channel_step(ssh_session s, int rc, const char* what) {
  if (rc == SSH_OK) return;
  if (rc == SSH_AGAIN) throw worker::TimeoutError(std::string(what) + ": no answer from the server in time");
  raise_ssh_error(s, what);
}

// Services the connections while a handler waits. A controller that stopped
// reading ends the worker even mid-request: no answer could reach it.
void wait_on_connections(Slots& slots, std::optional<Clock::time_point> deadline) {
  if (pump(slots, -1, deadline, STDOUT_FILENO) == Wake::OutputClosed) throw worker::OutputClosed{};
}

// Moves what libssh holds for the channel into the shell's own buffer, as
// far as it has room. libssh holds data only after that buffer was full;
// reading it also lets libssh open the channel window again.
void take_in(Shell& shell) {
  while (shell.libssh_holds_output && shell.buffered() < Shell::kMaxBuffered) {
    const int held = ssh_channel_poll(shell.channel, 0);
    if (held <= 0) {
      shell.libssh_holds_output = false;
      return;
    }
    const std::size_t want = std::min<std::size_t>(held, Shell::kMaxBuffered - shell.buffered());
    const std::size_t end = shell.output.size();
    shell.output.resize(end + want);
    const int got = ssh_channel_read_nonblocking(shell.channel, shell.output.data() + end,
                                                 static_cast<std::uint32_t>(want), 0);
    shell.output.resize(end + (got > 0 ? static_cast<std::size_t>(got) : 0));
    if (got <= 0) return;
  }
}

}  // namespace

void handle_invoke_shell(const Json&, Slots& slots) {
  Connection& connection = require_connection(slots);
  ssh_session s = connection.session;
  auto shell = std::make_unique<Shell>(slots.client);
  check_channel_step(s, ssh_channel_open_session(shell->channel), "the server refused a session channel");
  check_channel_step(s, ssh_channel_request_pty(shell->channel), "the server refused a pseudo-terminal");
  check_channel_step(s, ssh_channel_request_shell(shell->channel), "the server refused a shell");
  connection.note_sent();
  if (slots.shell) slots.replaced_shells.push_back(std::move(slots.shell));
  slots.shell = std::move(shell);
  worker::respond();
}

void handle_keepalive(const Json& request, Slots& slots) {
  Connection& connection = require_connection(slots);
  const std::int64_t seconds = worker::whole_member(request, "seconds");
  if (seconds < 0) throw worker::InvalidArgument("seconds must not be negative");
  if (seconds > INT_MAX) throw worker::InvalidArgument("seconds is out of range");
  connection.keepalive_seconds = static_cast<int>(seconds);
  worker::respond();
}

void handle_settimeout(const Json& request, Slots& slots) {
  Shell& shell = require_shell(slots);
  const double seconds = worker::real_member(request, "seconds");
  if (!(seconds >= 0)) throw worker::InvalidArgument("seconds must not be negative");
  if (seconds > kMaxTimeoutSeconds) throw worker::InvalidArgument("seconds is out of range");
  shell.timeout_ms = static_cast<int>(std::lround(seconds * 1000));
  worker::respond();
}

void handle_send(const Json& request, Slots& slots) {
  Shell& shell = require_shell(slots);
  const Json* member = worker::find_member(request, "data");
  if (member != nullptr && !member->is_string()) throw worker::InvalidArgument("data must be text");
  const std::string_view data = member ? std::string_view(member->get_ref<const std::string&>()) : "";
  if (data.empty()) return worker::respond("sent", std::int64_t{0});

  ssh_session s = shell.connection->session;
  const auto deadline = deadline_of(shell);
  for (;;) {
    if (shell.closed_by_server || !shell.connection->usable() || ssh_channel_is_closed(shell.channel))
      throw worker::ConnectionError("the shell's channel is closed");
    // Take what the window allows now, never part of a character.
    const std::size_t n = worker::utf8_prefix(data, ssh_channel_window_size(shell.channel));
    if (n > 0) {
      ssh_set_blocking(s, 0);  // queue the packets; the pump flushes the rest
      const int written = ssh_channel_write(shell.channel, data.data(), static_cast<std::uint32_t>(n));
      ssh_set_blocking(s, 1);
      if (written < 0) raise_ssh_error(s, "cannot write to the shell");
      if (written > 0) {
        shell.connection->note_sent();
        return worker::respond("sent", static_cast<std::int64_t>(worker::utf8_count(data.substr(0, written))));
      }
    }
    if (shell.timeout_ms == 0 || passed(deadline))
      throw worker::TimeoutError("the channel accepted nothing within " + seconds_text(shell.timeout_ms) + " s");
    wait_on_connections(slots, deadline);
  }
}

void handle_recv_ready(const Json&, Slots& slots) {
  Shell& shell = require_shell(slots);
  // Data waiting, or the end of data: either way a "recv" answers at once.
  take_in(shell);
  bool ready = shell.buffered() > 0;
  if (!ready) {
    // libssh reads the socket here; new output arrives through the callback.
    const int held = ssh_channel_poll(shell.channel, 0);
    ready = shell.buffered() > 0 || held != 0 || !shell.connection->usable();
  }
  worker::respond("ready", ready);
}

void handle_recv(const Json& request, Slots& slots) {
  Shell& shell = require_shell(slots);
  const std::int64_t size = worker::whole_member(request, "size", kDefaultRecvSize);
  if (size <= 0) throw worker::InvalidArgument("size must be at least 1");

  const auto deadline = deadline_of(shell);
  const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(size, Shell::kMaxBuffered));
  for (;;) {
    take_in(shell);
    if (shell.buffered() == 0) {
      // libssh reads the socket here; new output arrives through the callback.
      const int held = ssh_channel_poll(shell.channel, 0);
      if (shell.buffered() == 0) {
        // End of data, a closed channel or a broken connection: no bytes, at once.
        if (held != 0 || !shell.connection->usable()) return worker::respond_base64("data", "");
        if (shell.timeout_ms == 0 || passed(deadline))
          throw worker::TimeoutError("no data arrived within " + seconds_text(shell.timeout_ms) + " s");
        wait_on_connections(slots, deadline);
        continue;
      }
    }
    // Take in what already sits on the socket too: fewer, larger answers
    // when output streams. libssh reads 4 KiB per round; none of these waits.
    for (int round = 0; round < kMaxPullRounds && shell.buffered() < wanted && shell.connection->event != nullptr;
         ++round) {
      if (ssh_event_dopoll(shell.connection->event, 0) != SSH_OK) break;
    }
    const std::size_t n = std::min(wanted, shell.buffered());
    worker::respond_base64("data", shell.pending(n));
    shell.consume(n);
    return;
  }
}

void close_shell(Slots& slots) {
  if (!slots.shell || !slots.shell->connection->usable()) return;
  if (ssh_channel_close(slots.shell->channel) == SSH_ERROR)
    raise_ssh_error(slots.shell->connection->session, "cannot close the shell");
}

}  // namespace session
