// libssh 0.10.6's runtime version, and the channel fields it has no getter
// for, read at that release's byte offsets.
#include "session/libssh_pinned.h"

#include <cstddef>
#include <cstring>

namespace session {

std::string libssh_runtime_version() {
  const std::string full = ssh_version(0) ? ssh_version(0) : "";
  return full.substr(0, full.find('/'));
}

namespace {
// libssh 0.10.6 has no getters for these. The version gate admits that one
// release only, whose struct ssh_channel_struct begins: ssh_session
// session; uint32_t local_channel, local_window; int local_eof; uint32_t
// local_maxpacket, remote_channel, remote_window; int remote_eof; uint32_t
// remote_maxpacket. Checked against OpenSSH (32768) and servers announcing
// 10 and 11. The remote window is compared with what
// ssh_channel_window_size() reports first, so a build laid out otherwise
// yields nothing rather than a wrong number.
std::optional<std::uint32_t> channel_field(ssh_channel channel, std::size_t at) {
  constexpr std::size_t kRemoteWindowAt = 28;
  const auto* raw = reinterpret_cast<const unsigned char*>(channel);
  std::uint32_t window = 0, field = 0;
  std::memcpy(&window, raw + kRemoteWindowAt, sizeof window);
  if (window != ssh_channel_window_size(channel)) return std::nullopt;
  std::memcpy(&field, raw + at, sizeof field);
  return field;
}
}  // namespace

std::optional<std::uint32_t> remote_max_packet(ssh_channel channel) { return channel_field(channel, 36); }

std::optional<std::uint32_t> local_window(ssh_channel channel) { return channel_field(channel, 12); }

}  // namespace session
