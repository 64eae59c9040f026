// Servicing every connection between requests: one poll over their sockets
// and the controller's input.
#include "session/pump.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <poll.h>

#include "session/unsent.h"

namespace session {
namespace {

constexpr std::size_t kMaxConnections = 2;  // the client's and the shell's

// The connections worth watching: at most two, and only live ones.
std::size_t watched(Slots& slots, std::array<Connection*, kMaxConnections>& out) {
  std::size_t n = 0;
  auto add = [&](Connection* c) {
    if (c == nullptr || c->event == nullptr || !c->usable()) return;
    if (n == 1 && out[0] == c) return;
    out[n++] = c;
  };
  add(slots.client.get());
  add(slots.shell ? slots.shell->connection.get() : nullptr);
  return n;
}

// The earliest of `deadline` and the keep-alives due.
std::optional<Clock::time_point> next_wake(Connection* const* conns, std::size_t n,
                                           std::optional<Clock::time_point> deadline) {
  std::optional<Clock::time_point> wake = deadline;
  for (std::size_t i = 0; i < n; ++i) {
    const auto due = keepalive_due(*conns[i]);
    if (due && (!wake || *due < *wake)) wake = due;
    // A connection left unread waits for the server only so long.
    if (const auto& since = conns[i]->stalled_since) {
      const auto end = *since + std::chrono::milliseconds(conns[i]->step_timeout_ms);
      if (!wake || end < *wake) wake = end;
    }
  }
  return wake;
}

}  // namespace

int poll_timeout_ms(std::optional<Clock::time_point> wake, Clock::time_point now) {
  if (!wake) return -1;
  if (*wake <= now) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count();
  return static_cast<int>(std::min<long long>(ms, 1 << 30));
}

Wake pump(Slots& slots, std::optional<Clock::time_point> deadline, Watched watched_fds) {
  std::array<Connection*, kMaxConnections> conns{};
  std::size_t n = watched(slots, conns);
  const auto now = Clock::now();
  bool given_up = false;
  std::array<bool, kMaxConnections> reading{};
  for (std::size_t i = 0; i < n; ++i) {
    service_keepalive(*conns[i], now);
    reading[i] = may_read(*conns[i]);
    given_up = given_up || !conns[i]->usable();
  }
  // A connection given up just now: the caller has news without waiting.
  if (given_up) return Wake::Activity;

  std::array<pollfd, kMaxConnections + 2> fds{};
  std::size_t nfds = 0;
  for (std::size_t i = 0; i < n; ++i) {
    ssh_session s = conns[i]->session.get();
    // Each flush reads the socket too (libssh polls it both ways): a server
    // held back for the controller is not flushed to; a send writes itself.
    const bool flush = !conns[i]->output_backlog && (ssh_get_poll_flags(s) & SSH_WRITE_PENDING);
    const short out = flush ? POLLOUT : 0;
    const short in = reading[i] ? POLLIN : 0;
    fds[nfds++] = {ssh_get_fd(s), static_cast<short>(in | out), 0};
  }
  const std::size_t readable_slot = nfds;
  if (watched_fds.readable >= 0) fds[nfds++] = {watched_fds.readable, POLLIN, 0};
  // Asking for no event still reports POLLERR once a pipe's reader is gone.
  const std::size_t hangup_slot = nfds;
  if (watched_fds.hangup >= 0) fds[nfds++] = {watched_fds.hangup, 0, 0};

  const int timeout = poll_timeout_ms(next_wake(conns.data(), n, deadline), Clock::now());
  const int rc = ::poll(fds.data(), nfds, timeout);
  if (rc < 0) return Wake::Activity;  // EINTR: the caller looks again

  for (std::size_t i = 0; i < n; ++i) {
    if (fds[i].revents == 0) continue;
    Connection& c = *conns[i];
    if (!reading[i] && !(fds[i].revents & (POLLERR | POLLHUP | POLLNVAL))) {
      flush_without_reading(c);
      continue;
    }
    if (ssh_event_dopoll(c.event.get(), 0) == SSH_ERROR || !ssh_is_connected(c.session.get()) ||
        (ssh_get_status(c.session.get()) & (SSH_CLOSED | SSH_CLOSED_ERROR)))
      c.mark_broken();
  }
  if (watched_fds.hangup >= 0 && (fds[hangup_slot].revents & (POLLERR | POLLHUP))) return Wake::HungUp;
  if (watched_fds.readable >= 0 && fds[readable_slot].revents != 0) return Wake::Readable;
  if (deadline && Clock::now() >= *deadline) return Wake::Deadline;
  return Wake::Activity;
}

}  // namespace session
