// Keep-alives: when they fall due, what they send, and when the server
// counts as gone. The only writer of a connection's keep-alive state.
#include "session/keepalive.h"

#include <algorithm>
#include <string>

#include <libssh/server.h>  // ssh_send_keepalive, which clients may use too

#include "session/unsent.h"

namespace session {
namespace {

bool asks_answers(const Connection& c) { return c.keepalive.count > 0; }

// Anything at all from the server counts: an answer to a keep-alive
// (success or failure), output, its own requests.
void note_what_arrived(Connection& c, Clock::time_point now) {
  KeepaliveState& k = c.keepalive;
  if (c.packet_counter.in_packets == k.packets_seen) return;
  k.packets_seen = c.packet_counter.in_packets;
  k.last_heard = now;
  k.unanswered = 0;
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
  KeepaliveState& k = c.keepalive;
  k.seconds = seconds;
  k.count = count;
  const auto now = Clock::now();
  k.packets_seen = c.packet_counter.in_packets;
  k.last_heard = now;
  k.last_probe = now;
  k.unanswered = 0;
}

std::optional<Clock::time_point> keepalive_due(const Connection& c) {
  const KeepaliveState& k = c.keepalive;
  if (k.seconds <= 0) return std::nullopt;
  const auto interval = std::chrono::seconds(k.seconds);
  // Without a count: after `interval` without traffic to the server. With
  // one: after `interval` without anything from it, or since the last ask.
  if (!asks_answers(c)) return k.last_sent + interval;
  return std::max(k.last_heard, k.last_probe) + interval;
}

void service_keepalive(Connection& c, Clock::time_point now) {
  KeepaliveState& k = c.keepalive;
  if (c.output_backlog) {
    // The worker holds the server back itself, and the server has output
    // waiting: it is not silent, and nothing need keep the link busy. No
    // keep-alive is sent either: libssh reads the socket as it sends one.
    k.packets_seen = c.packet_counter.in_packets;
    k.last_heard = k.last_sent = now;
    k.unanswered = 0;
    return;
  }
  if (asks_answers(c)) note_what_arrived(c, now);
  const auto due = keepalive_due(c);
  if (!due || now < *due) return;
  if (!asks_answers(c)) {
    if (ssh_send_ignore(c.session.get(), "") == SSH_ERROR) c.mark_broken();
    note_sent(c);
    return;
  }
  if (k.unanswered >= k.count) {
    // The answer may sit unread on the socket while the worker was busy:
    // take in what is there before giving up.
    if (c.event != nullptr && may_read(c) && ssh_event_dopoll(c.event.get(), 0) == SSH_ERROR) c.mark_broken();
    note_what_arrived(c, now);
    if (k.unanswered >= k.count) {
      c.give_up("the connection is broken: the server answered none of the last " + std::to_string(k.count) +
                " keep-alives");
      return;
    }
  }
  ask_for_an_answer(c);
  note_sent(c);
  k.last_probe = now;
  ++k.unanswered;
}

void note_sent(Connection& c) { c.keepalive.last_sent = Clock::now(); }

}  // namespace session
