// The thin RAII layer over libssh: a connection (session plus the poll
// context that lets it be serviced between requests) and a shell channel
// that keeps its connection alive for as long as it exists.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

namespace session {

using Clock = std::chrono::steady_clock;

struct Connection {
  Connection();  // a new, unconnected client with logging and config files off
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // True once authenticated, until closed or the link is found broken.
  bool usable() const;

  // After authentication: makes the connection serviceable between requests.
  void start_service();

  // Sends SSH_MSG_DISCONNECT and closes the socket. Frees libssh's channels.
  void close();

  void note_sent() { last_sent = Clock::now(); }

  ssh_session session = nullptr;
  ssh_event event = nullptr;   // owns the socket's poll handle once serviced
  bool authenticated = false;
  bool closed = false;         // closed by us: libssh has freed its channels
  bool broken = false;         // the socket failed while being serviced
  int keepalive_seconds = 0;   // 0: off
  Clock::time_point last_sent = Clock::now();
};

struct Shell {
  // A new channel on `connection` (not yet opened); throws if libssh has none.
  explicit Shell(std::shared_ptr<Connection> connection);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Output not yet taken by "recv", in order from `output_start`.
  std::size_t buffered() const { return output.size() - output_start; }
  std::string_view pending(std::size_t n) const { return std::string_view(output).substr(output_start, n); }
  void consume(std::size_t n);

  // The shell's output is taken out of libssh as it arrives, up to this
  // much: libssh refuses to hand over what it holds once the connection has
  // failed, and the last output before a device hangs up must not be lost.
  // Past it, libssh holds the data and the channel window closes.
  static constexpr std::size_t kMaxBuffered = 2u << 20;

  std::shared_ptr<Connection> connection;  // declared first: outlives the channel
  ssh_channel channel = nullptr;
  int timeout_ms = -1;  // -1: reads and writes wait as long as they need
  std::string output;
  std::size_t output_start = 0;
  bool libssh_holds_output = false;  // the buffer was full when data came
  // Set when the server closes the channel. libssh keeps such a channel open
  // while unread data remains, but nothing may be written to it any more.
  bool closed_by_server = false;
  ssh_channel_callbacks_struct callbacks{};
};

// The worker's whole state.
struct Slots {
  std::shared_ptr<Connection> client;
  std::unique_ptr<Shell> shell;
  // Channels that a later "invoke_shell" replaced: left open, never used again.
  std::vector<std::unique_ptr<Shell>> replaced_shells;
};

// libssh's runtime version up to its first "/" ("0.10.6/openssl/zlib").
std::string libssh_runtime_version();

// "2.5" for 2500: how time-outs are named in messages.
std::string seconds_text(long milliseconds);

// Throws SSHError with `what` and libssh's own message.
[[noreturn]] void raise_ssh_error(ssh_session session, std::string_view what);

// Silences libssh process-wide: no log output anywhere, whatever the level.
void silence_libssh();

}  // namespace session
