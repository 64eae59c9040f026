// The thin RAII layer over libssh: a connection (session plus the poll
// context that lets it be serviced between requests), a shell channel that
// keeps its connection alive for as long as it exists, and the two slots
// that hold them for the worker.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include "session/channel_window.h"
#include "session/deadline.h"
#include "session/handles.h"

namespace session {

struct Connection {
  Connection();  // a new, unconnected client with logging and config files off
  ~Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // True once authenticated, until closed or the link is found broken
  // (by libssh, or by keep-alives that the server left unanswered).
  bool usable() const;

  // After authentication: makes the connection serviceable between requests.
  void start_service();

  // Sends SSH_MSG_DISCONNECT and closes the socket. Frees libssh's channels.
  void close();

  void note_sent() { last_sent = Clock::now(); }

  // Ends a connection whose server broke the protocol in a way that would
  // cost unbounded memory: records `reason` (the answer every later request
  // on it gets) and shuts the socket down, so nothing more is taken in.
  // Safe inside libssh's callbacks: nothing of libssh's is freed.
  void end_for(std::string reason);

  SessionHandle session;
  EventHandle event;  // owns the socket's poll handle once serviced; freed first
  Key host_key;       // the server's, as checked at connect
  ssh_callbacks_struct callbacks{};
  bool authenticated = false;
  bool closed = false;        // closed by us: libssh has freed its channels
  bool broken = false;        // the socket failed while being serviced
  std::string fault;          // why end_for() ended it; empty otherwise
  std::string name;           // the host as messages name it ("[host]:port")
  long step_timeout_ms = 0;   // bounds each blocking step after connecting
  bool unresponsive = false;  // the server stopped answering keep-alives
  int keepalive_seconds = 0;  // 0: off
  // Intervals in a row without a packet from the server after which the
  // connection counts as broken; 0: never, and keep-alives ask no answer.
  int keepalive_count = 0;
  Clock::time_point last_sent = Clock::now();

  // libssh counts every packet it takes in from the server here (and the
  // bytes read from the socket in the other counter): whoever reads the
  // socket, the pump or a channel call, this sees that the server spoke.
  ssh_counter_struct packet_counter{};
  ssh_counter_struct socket_counter{};
  // What the keep-alives last saw of `packet_counter`, and since when.
  std::uint64_t packets_seen = 0;
  Clock::time_point last_heard = Clock::now();
  Clock::time_point last_probe = Clock::now();  // the last answer-asking keep-alive
  int unanswered = 0;                           // such keep-alives since last_heard

  // libssh's counters when its output buffer was last seen empty (see
  // unsent.h), and since when the output has been past its bound.
  struct OutputMark {
    std::uint64_t packed = 0, packets = 0, written = 0;
  } output_mark;
  std::optional<Clock::time_point> stalled_since;
  // A shell's output waits in libssh, and libssh has granted the server
  // more than it may hold besides: the server is not read (nor counted
  // silent) until the controller takes some of that output.
  bool output_backlog = false;
};

// The shell's output not yet received, in order from `output_start`.
struct OutputBuffer {
  std::size_t buffered() const { return output.size() - output_start; }
  std::string_view pending(std::size_t n) const { return std::string_view(output).substr(output_start, n); }
  void consume(std::size_t n);

  // Appends as much of `data` (everything libssh holds of the stream) as the
  // buffer has room for; notes whether some had to stay with libssh.
  // Returns how much was taken.
  std::size_t keep(std::string_view data);

  // The shell's output is taken out of libssh as it arrives, up to this
  // much: libssh refuses to hand over what it holds once the connection has
  // failed, and the last output before a device hangs up must not be lost.
  // Past it, libssh holds the data until all of it fits here at once.
  static constexpr std::size_t kMaxBuffered = 2u << 20;

  // libssh 0.10.6 keeps a channel's window at 1,280,000 bytes: after each
  // data packet it opens the window to that size again if window plus the
  // data it holds of that packet's stream has fallen below 640,000, and a
  // read (ssh_channel_read*) does so whenever the window alone is below
  // 640,000, however much it holds. Reads are therefore made only when they
  // leave libssh holding nothing (see take_in), and then a server that keeps
  // to the window can never make libssh hold more than 1,280,000 + 640,000
  // bytes. Extended data is the exception: after it libssh opens the window
  // looking at the extended stream alone, however much output it holds.
  // Whenever what libssh holds plus what the server may still send passes
  // this mark, the server is not read until the controller takes output
  // (see Connection::output_backlog).
  static constexpr std::size_t kMaxHeldByLibssh = 2 * ChannelWindow::kLibsshSize;

  std::string output;
  std::size_t output_start = 0;
  bool libssh_holds_output = false;  // some output stays with libssh
  std::size_t held_by_libssh = 0;    // how much, as last seen
};

struct Shell : OutputBuffer {
  // A new channel on `connection` (not yet opened); throws if libssh has none.
  explicit Shell(std::shared_ptr<Connection> connection);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // For a shell that a later one replaced: nothing will read it again, so
  // its output is no longer taken in (libssh keeps what comes, and the
  // channel window closes; a server beyond the window is cut off as for
  // the shell in use) and what was taken in is let go.
  void stop_taking_output();

  std::shared_ptr<Connection> connection;  // declared first: outlives the channel
  ChannelHandle channel;
  int timeout_ms = -1;  // -1: reads and writes wait as long as they need
  // The largest packet the server takes on the channel, as it announced it
  // when the channel opened (nullopt if it could not be read).
  std::optional<std::uint32_t> max_packet;
  // Set when the server closes the channel. libssh keeps such a channel open
  // while unread data remains, but nothing may be written to it any more.
  bool closed_by_server = false;
  ssh_channel_callbacks_struct callbacks{};
  ChannelWindow window;  // the worker's count of what the server may still send
};

// Holds the server back (Connection::output_backlog) while libssh could come
// to hold more of the shell's output than kMaxHeldByLibssh; lets it go again.
void note_backlog(Shell& shell);

// The worker's whole state: the client slot and the shell slot.
struct Slots {
  std::shared_ptr<Connection> client;
  std::unique_ptr<Shell> shell;
  // Channels that a later open_shell replaced: left open, never used again.
  std::vector<std::unique_ptr<Shell>> replaced_shells;
};

// The slot checks, made before anything else of a request is looked at:
// NotConnected when the slot is empty (or its connection is not open);
// ConnectionError with the reason for a connection the worker ended.
Connection& require_connection(Slots& slots);
Shell& require_shell(Slots& slots);

// Why a connection that keep-alives gave up (`unresponsive`) is no longer used.
std::string unresponsive_reason(const Connection& connection);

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

// libssh's runtime version up to its first "/" ("0.10.6/openssl/zlib").
std::string libssh_runtime_version();

// "2.5" for 2500: how time-outs are named in messages.
std::string seconds_text(long milliseconds);

// Throws SSHError with `what` and libssh's own message (as server text).
[[noreturn]] void raise_ssh_error(ssh_session session, std::string_view what);

// For a blocking channel step: SSH_AGAIN (the connection's time-out passed)
// throws TimeoutError naming `step`, any other failure SSHError with
// `refusal` and libssh's message; both name the host.
void check_channel_step(const Connection& connection, int rc, std::string_view step, std::string_view refusal);

// Silences libssh process-wide: no log output anywhere, whatever the level.
void silence_libssh();

}  // namespace session
