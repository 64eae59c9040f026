// What holds for libssh 0.10.6 alone, the one release the version gate lets
// the worker run with: its version as it reports it at run time, and what
// that release leaves without a getter, read from its private channel struct.
// Nothing here may be trusted under another release; the gate sees to that.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <libssh/libssh.h>

namespace session {

// libssh's runtime version up to its first "/" ("0.10.6/openssl/zlib").
std::string libssh_runtime_version();

// The largest packet the server accepts on `channel` (its maximum packet
// size), or nullopt when it cannot be read.
std::optional<std::uint32_t> remote_max_packet(ssh_channel channel);

// libssh's own count of what the server may still send on `channel` (its
// local window), or nullopt when it cannot be read.
std::optional<std::uint32_t> local_window(ssh_channel channel);

// libssh 0.10.6 puts at most the channel's maximum packet size less this
// much of data into one packet. With no more than this, its write loop
// sends empty packets for ever.
constexpr std::uint32_t kLibsshPacketOverhead = 10;

}  // namespace session
