// What libssh holds unsent for a server, and the bound on it.
#include "session/unsent.h"
#include "session/libssh_glue.h"

#include <algorithm>
#include <chrono>

namespace session {
namespace {

// Length field, padding length, padding (at most 255 bytes by the
// protocol, in practice under a cipher block more than 4) and a MAC of up
// to 64 bytes: 4 + 1 + 255 + 64.
constexpr std::uint64_t kMaxPacketOverhead = 324;

}  // namespace

std::size_t unsent_bytes(Connection& c) {
  auto& mark = c.output_mark;
  const std::uint64_t packed = c.packet_counter.out_bytes, packets = c.packet_counter.out_packets;
  const std::uint64_t written = c.socket_counter.out_bytes;
  if (!(ssh_get_status(c.session.get()) & SSH_WRITE_PENDING)) {
    mark = {packed, packets, written};
    return 0;
  }
  const std::uint64_t queued = (packed - mark.packed) + kMaxPacketOverhead * (packets - mark.packets);
  const std::uint64_t taken = written - mark.written;
  return queued > taken ? static_cast<std::size_t>(queued - taken) : 0;
}

bool may_read(Connection& c) {
  if (unsent_bytes(c) <= kMaxUnsent) {
    c.stalled_since.reset();
    return !c.output_backlog;
  }
  const auto now = Clock::now();
  if (!c.stalled_since) c.stalled_since = now;
  if (now - *c.stalled_since >= std::chrono::milliseconds(c.step_timeout_ms))
    c.end_for(c.name + ": the server has read nothing of what waits to go out for " + seconds_text(c.step_timeout_ms) +
              " s");
  return false;
}

void flush_without_reading(Connection& c) {
  // One round of libssh's own poll, no waiting: it writes what the socket
  // takes. It reads at most one chunk (4 KiB) as well if bytes wait:
  // libssh polls its socket both ways, there is no write-only flush.
  (void)ssh_blocking_flush(c.session.get(), 0);
}

}  // namespace session
