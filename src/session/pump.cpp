#include "session/pump.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <poll.h>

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

void send_due_keepalives(Connection* const* conns, std::size_t n, Clock::time_point now) {
  for (std::size_t i = 0; i < n; ++i) {
    Connection& c = *conns[i];
    if (c.keepalive_seconds > 0 && now - c.last_sent >= std::chrono::seconds(c.keepalive_seconds)) {
      // SSH_MSG_IGNORE needs no reply, so devices that answer no global
      // requests are kept alive too.
      if (ssh_send_ignore(c.session, "") == SSH_ERROR) c.broken = true;
      c.note_sent();
    }
  }
}

int poll_timeout_ms(Connection* const* conns, std::size_t n, std::optional<Clock::time_point> deadline,
                    Clock::time_point now) {
  std::optional<Clock::time_point> wake = deadline;
  for (std::size_t i = 0; i < n; ++i) {
    if (conns[i]->keepalive_seconds <= 0) continue;
    const auto due = conns[i]->last_sent + std::chrono::seconds(conns[i]->keepalive_seconds);
    if (!wake || due < *wake) wake = due;
  }
  if (!wake) return -1;
  if (*wake <= now) return 0;
  // Round up so that a wait never ends just before the moment it waits for.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count();
  return static_cast<int>(std::min<long long>(ms, 1 << 30));
}

}  // namespace

Wake pump(Slots& slots, int input_fd, std::optional<Clock::time_point> deadline, int output_fd) {
  std::array<Connection*, kMaxConnections> conns{};
  std::size_t n = watched(slots, conns);
  send_due_keepalives(conns.data(), n, Clock::now());

  std::array<pollfd, kMaxConnections + 2> fds{};
  std::size_t nfds = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const short out = (ssh_get_poll_flags(conns[i]->session) & SSH_WRITE_PENDING) ? POLLOUT : 0;
    fds[nfds++] = {ssh_get_fd(conns[i]->session), static_cast<short>(POLLIN | out), 0};
  }
  const std::size_t input_slot = nfds;
  if (input_fd >= 0) fds[nfds++] = {input_fd, POLLIN, 0};
  // Asking for no event still reports POLLERR once a pipe's reader is gone.
  const std::size_t output_slot = nfds;
  if (output_fd >= 0) fds[nfds++] = {output_fd, 0, 0};

  const int timeout = poll_timeout_ms(conns.data(), n, deadline, Clock::now());
  const int rc = ::poll(fds.data(), nfds, timeout);
  if (rc < 0) return Wake::Activity;  // EINTR: the caller looks again

  for (std::size_t i = 0; i < n; ++i) {
    if (fds[i].revents == 0) continue;
    Connection& c = *conns[i];
    if (ssh_event_dopoll(c.event, 0) == SSH_ERROR || !ssh_is_connected(c.session) ||
        (ssh_get_status(c.session) & (SSH_CLOSED | SSH_CLOSED_ERROR)))
      c.broken = true;
  }
  if (output_fd >= 0 && (fds[output_slot].revents & (POLLERR | POLLHUP))) return Wake::OutputClosed;
  if (input_fd >= 0 && fds[input_slot].revents != 0) return Wake::Input;
  if (deadline && Clock::now() >= *deadline) return Wake::Deadline;
  return Wake::Activity;
}

}  // namespace session
