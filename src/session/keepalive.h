// Keep-alives on a connection that has been quiet. With no count they are
// SSH_MSG_IGNORE, which needs no reply, so devices that answer no global
// request are kept alive too. With a count they ask the server for an answer
// ("keepalive@openssh.com" with want-reply, as OpenSSH's client sends), and
// a server that says nothing at all for that many intervals in a row is
// given up: the connection then counts as broken. The keep-alive state
// (Connection::keepalive) is written here alone.
#pragma once

#include <optional>

#include "session/connection.h"

namespace session {

// `seconds` 0 turns keep-alives off; `count` 0 asks for no answers.
void set_keepalive(Connection& connection, int seconds, int count = 0);

// When the next keep-alive falls due on a connection in service, if ever.
std::optional<Clock::time_point> keepalive_due(const Connection& connection);

// Notes traffic to the server: a keep-alive without a count falls due an
// interval after it.
void note_sent(Connection& connection);

// Notes whether the server has spoken, then sends the keep-alive that is due
// at `now`, or gives the connection up when the server has let `count` of
// them pass unanswered.
void service_keepalive(Connection& connection, Clock::time_point now);

}  // namespace session
