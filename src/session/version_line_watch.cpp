// What a peer sent before its SSH version line, as libssh's log tells of it.
#include "session/version_line_watch.h"

#include <charconv>
#include <string_view>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include "session/connection.h"
#include "session/libssh_glue.h"

namespace session {
namespace {

// libssh 0.10.6 hands its callback "FUNCTION: MESSAGE". The version gate
// admits that release only; these are its messages while it waits for the
// version line.
constexpr std::string_view kSkippedLine = "callback_receive_banner: ssh_protocol_version_exchange: ";
constexpr std::string_view kVersionLine = "callback_receive_banner: Received banner: ";
constexpr std::string_view kRead = "ssh_socket_unbuffered_read: read ";

}  // namespace

VersionLineWatch::VersionLineWatch() {
  ssh_set_log_userdata(this);
  ssh_set_log_callback(&VersionLineWatch::take);
  ssh_set_log_level(SSH_LOG_TRACE);  // the level of the reads' messages
}

VersionLineWatch::~VersionLineWatch() {
  silence_libssh();
  ssh_set_log_userdata(nullptr);
}

void VersionLineWatch::take(int, const char*, const char* message, void* watch) {
  BeforeVersionLine& seen = static_cast<VersionLineWatch*>(watch)->seen_;
  const std::string_view text(message);
  if (text.starts_with(kRead)) {
    std::size_t n = 0;
    const std::string_view count = text.substr(kRead.size());
    if (std::from_chars(count.data(), count.data() + count.size(), n).ec == std::errc()) seen.bytes += n;
  } else if (text.starts_with(kSkippedLine) && !seen.any_line) {
    seen.any_line = true;
    seen.first_line = text.substr(kSkippedLine.size());
  } else if (text.starts_with(kVersionLine)) {
    // The key exchange that follows is nothing to watch: no more messages.
    ssh_set_log_level(SSH_LOG_NOLOG);
  }
}

}  // namespace session
