// What libssh holds of a connection's output that the socket has not taken
// yet. libssh's output buffer has no limit of its own: a server that stops
// reading would have it grow with every send and with every answer libssh
// writes by itself (to unknown messages, to global requests). The worker
// bounds it: a send takes only what keeps it under kMaxUnsent, and past
// that mark the server is no longer read (it is left to wait as it leaves
// us waiting) until its reading brings the output back under it.
#pragma once

#include <cstddef>
#include <optional>

#include "session/connection.h"

namespace session {

inline constexpr std::size_t kMaxUnsent = 2u << 20;

// An estimate that never falls short: libssh counts what it packs and what
// the socket takes, in different units (a packet's payload; the bytes on
// the wire, header, padding and MAC included), so every packet since the
// buffer was last empty counts with the largest overhead a packet can have.
std::size_t unsent_bytes(Connection& connection);

// Whether the connection may be read now: false while what waits to go out
// is past kMaxUnsent (a connection that stays so for its step time-out is
// ended, with the reason), and while the shell's output is backlogged
// (Connection::output_backlog: the controller's reading ends that).
bool may_read(Connection& connection);

// Writes out what libssh holds, as far as the socket takes it, reading
// no more than libssh's one chunk.
void flush_without_reading(Connection& connection);

}  // namespace session
