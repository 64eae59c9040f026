#include "session/keepalive.h"

#include <algorithm>

#include <libssh/server.h>  // ssh_send_keepalive, which clients may use too

#include "session/unsent.h"

namespace session {
namespace {

bool asks_answers(const Connection& c) { return c.keepalive_count > 0; }

// Anything at all from the server counts: an answer to a keep-alive
// (success or failure), output, its own requests.
void note_what_arrived(Connection& c, Clock::time_point now) {
  if (c.packet_counter.in_packets == c.packets_seen) return;
  c.packets_seen = c.packet_counter.in_packets;
  c.last_heard = now;
  c.unanswered = 0;
}

// libssh keeps the state of the last global request it sent. Without
// waiting, ssh_send_keepalive sends one only when no earlier one is
// outstanding; a call that finds the answer to an earlier one just clears
// that state. The second call sends in that case, and is a no-op in the
// others (just sent, or still unanswered).
void ask_for_an_answer(Connection& c) {
  ssh_set_blocking(c.session.get(), 0);
  ssh_send_keepalive(c.session.get());
  ssh_send_keepalive(c.session.get());
  ssh_set_blocking(c.session.get(), 1);
}

}  // namespace

void set_keepalive(Connection& c, int seconds, int count) {
  c.keepalive_seconds = seconds;
  c.keepalive_count = count;
  const auto now = Clock::now();
  c.packets_seen = c.packet_counter.in_packets;
  c.last_heard = now;
  c.last_probe = now;
  c.unanswered = 0;
}

std::optional<Clock::time_point> keepalive_due(const Connection& c) {
  if (c.keepalive_seconds <= 0) return std::nullopt;
  const auto interval = std::chrono::seconds(c.keepalive_seconds);
  // Without a count: after `interval` without traffic to the server. With
  // one: after `interval` without anything from it, or since the last ask.
  if (!asks_answers(c)) return c.last_sent + interval;
  return std::max(c.last_heard, c.last_probe) + interval;
}

void service_keepalive(Connection& c, Clock::time_point now) {
  if (c.output_backlog) {
    // The worker holds the server back itself, and the server has output
    // waiting: it is not silent, and nothing need keep the link busy. No
    // keep-alive is sent either: libssh reads the socket as it sends one.
    c.packets_seen = c.packet_counter.in_packets;
    c.last_heard = c.last_sent = now;
    c.unanswered = 0;
    return;
  }
  if (asks_answers(c)) note_what_arrived(c, now);
  const auto due = keepalive_due(c);
  if (!due || now < *due) return;
  if (!asks_answers(c)) {
    if (ssh_send_ignore(c.session.get(), "") == SSH_ERROR) c.broken = true;
    c.note_sent();
    return;
  }
  if (c.unanswered >= c.keepalive_count) {
    // The answer may sit unread on the socket while the worker was busy:
    // take in what is there before giving up.
    if (c.event != nullptr && may_read(c) && ssh_event_dopoll(c.event.get(), 0) == SSH_ERROR) c.broken = true;
    note_what_arrived(c, now);
    if (c.unanswered >= c.keepalive_count) {
      c.unresponsive = true;
      return;
    }
  }
  ask_for_an_answer(c);
  c.note_sent();
  c.last_probe = now;
  ++c.unanswered;
}

}  // namespace session
