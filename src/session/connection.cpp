#include "session/connection.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>

#include <libssh/callbacks.h>
#include <libssh/server.h>  // ssh_set_message_callback, which clients use too

#include "common/errors.h"
#include "session/channel_window.h"
#include "session/server_text.h"

namespace session {

namespace {
void discard_log(int, const char*, const char*, void*) {}
}  // namespace

void silence_libssh() {
  ssh_set_log_callback(discard_log);
  ssh_set_log_level(SSH_LOG_NOLOG);
}

std::string libssh_runtime_version() {
  const std::string full = ssh_version(0) ? ssh_version(0) : "";
  return full.substr(0, full.find('/'));
}

std::string seconds_text(long milliseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(milliseconds) / 1000.0);
  return text;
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

void raise_ssh_error(ssh_session session, std::string_view what) {
  std::string message(what);
  const char* detail = session ? ssh_get_error(session) : nullptr;
  if (detail != nullptr && *detail != '\0') {
    message += ": ";
    message += server_text(detail);  // may quote what the server sent
  }
  throw common::SSHError(message);
}

std::string unresponsive_reason(const Connection& connection) {
  return "the connection is broken: the server answered none of the last " +
         std::to_string(connection.keepalive_count) + " keep-alives";
}

Connection& require_connection(Slots& slots) {
  if (!slots.client) throw common::NotConnected("no connection: send \"connect\" first");
  if (!slots.client->fault.empty()) throw common::ConnectionError(slots.client->fault);
  if (slots.client->unresponsive) throw common::NotConnected(unresponsive_reason(*slots.client));
  if (!slots.client->usable()) throw common::NotConnected("the connection is not open");
  return *slots.client;
}

Shell& require_shell(Slots& slots) {
  if (!slots.shell) throw common::NotConnected("no shell: send \"invoke_shell\" first");
  return *slots.shell;
}

void check_channel_step(const Connection& connection, int rc, std::string_view step, std::string_view refusal) {
  if (rc == SSH_OK) return;
  if (rc == SSH_AGAIN)
    throw common::TimeoutError(connection.name + ": no valid answer to " + std::string(step) + " within " +
                               seconds_text(connection.step_timeout_ms) + " s");
  raise_ssh_error(connection.session.get(), connection.name + ": " + std::string(refusal));
}

Connection::Connection() : session(ssh_new()) {
  if (session == nullptr) throw common::InternalError("cannot create an SSH session");
  int verbosity = SSH_LOG_NOLOG;
  ssh_options_set(session.get(), SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
  ssh_set_counters(session.get(), &socket_counter, &packet_counter);
}

bool Connection::usable() const {
  return authenticated && !closed && !broken && !unresponsive && ssh_is_connected(session.get());
}

namespace {
// libssh reports each finished key exchange as connection progress 1.0. It
// takes a re-key signed with any host key; OpenSSH's client ends the
// connection when the key is not the one checked at connect, and so does
// this, before any packet under the new keys is handed on.
void check_host_key_after_kex(void* userdata, float progress) {
  Connection& c = *static_cast<Connection*>(userdata);
  if (progress < 1.0f || !c.host_key) return;
  ssh_key raw = nullptr;
  if (ssh_get_server_publickey(c.session.get(), &raw) != SSH_OK) return;
  const Key now(raw);
  if (ssh_key_cmp(now.get(), c.host_key.get(), SSH_KEY_CMP_PUBLIC) != 0)
    c.end_for(c.name + ": the server's host key changed during a re-key");
}

// What libssh leaves to the application: channel requests it has no use
// for (unknown ones, "env" from a server), channels the server opens, global
// requests. Queued for the application, they would be kept for ever.
// Refused at once instead, as OpenSSH's client refuses them (a failure
// reply where one is asked for, an open failure), and nothing is kept:
// returning 1 has libssh send its default refusal and free the message.
int refuse_message(ssh_session, ssh_message, void*) { return 1; }
}  // namespace

void Connection::start_service() {
  ssh_key raw = nullptr;
  if (ssh_get_server_publickey(session.get(), &raw) != SSH_OK)
    raise_ssh_error(session.get(), "cannot read the host key");
  host_key.reset(raw);
  ssh_callbacks_init(&callbacks);
  callbacks.userdata = this;
  callbacks.connect_status_function = check_host_key_after_kex;
  ssh_set_callbacks(session.get(), &callbacks);
  ssh_set_message_callback(session.get(), refuse_message, nullptr);
  event.reset(ssh_event_new());
  if (event == nullptr || ssh_event_add_session(event.get(), session.get()) != SSH_OK)
    raise_ssh_error(session.get(), "cannot watch the connection");
}

void Connection::end_for(std::string reason) {
  if (!fault.empty()) return;
  fault = std::move(reason);
  broken = true;
  const socket_t fd = ssh_get_fd(session.get());
  if (fd != SSH_INVALID_SOCKET) ::shutdown(fd, SHUT_RDWR);
}

void Connection::close() {
  if (closed) return;
  event.reset();  // hands the poll handle back first
  if (ssh_is_connected(session.get())) ssh_disconnect(session.get());
  closed = true;
}

namespace {
void note_server_close(ssh_session, ssh_channel, void* userdata) {
  static_cast<Shell*>(userdata)->closed_by_server = true;
}

void end_for_overrun(Connection& connection) {
  connection.end_for(connection.name + ": the server sent more data than the channel window allows");
}

// Counts a data packet of `arrived` bytes against the channel's window.
// False when the server went beyond it: its connection is ended.
bool within_window(Shell& shell, std::size_t arrived) {
  if (count_arrival(shell.window, arrived, local_window(shell.channel.get()).value_or(0))) return true;
  end_for_overrun(*shell.connection);
  return false;
}

// What libssh holds of a stream before a packet, to tell the packet's own
// bytes in the callback, which is handed everything libssh holds.
std::size_t new_bytes(const Shell& shell, std::uint32_t len, int is_stderr) {
  const std::size_t before = is_stderr ? 0 : shell.held_by_libssh;
  return len - std::min<std::size_t>(len, before);
}

// Standard data goes into the shell's own buffer while it has room. A
// pseudo-terminal merges the streams; anything a server still sends as
// extended data is dropped as it arrives rather than left to fill memory.
// `data` is everything libssh holds of the stream, the new packet last.
int take_channel_data(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* userdata) {
  Shell& shell = *static_cast<Shell*>(userdata);
  if (!shell.connection->fault.empty() || !within_window(shell, new_bytes(shell, len, is_stderr)))
    return static_cast<int>(len);  // once ended, keep nothing
  std::size_t taken = len;
  if (!is_stderr) {
    taken = shell.keep(std::string_view(static_cast<const char*>(data), len));
    shell.held_by_libssh = len - taken;
  }
  note_held_after_packet(shell.window, len - taken);
  note_backlog(shell);
  return static_cast<int>(taken);
}

// A replaced shell's output stays with libssh, whose window for it then
// closes. Should libssh open it again regardless (after extended data), what
// it holds beyond the bound is let go: nothing will ever read it.
int hold_channel_data(ssh_session, ssh_channel, void*, uint32_t len, int is_stderr, void* userdata) {
  Shell& shell = *static_cast<Shell*>(userdata);
  if (!shell.connection->fault.empty() || !within_window(shell, new_bytes(shell, len, is_stderr)))
    return static_cast<int>(len);
  if (is_stderr) {
    note_held_after_packet(shell.window, 0);
    return static_cast<int>(len);
  }
  const bool let_go = len + std::size_t{shell.window.left} > Shell::kMaxHeldByLibssh;
  shell.held_by_libssh = let_go ? 0 : len;
  note_held_after_packet(shell.window, shell.held_by_libssh);
  return static_cast<int>(len - shell.held_by_libssh);
}
}  // namespace

void note_backlog(Shell& shell) {
  shell.connection->output_backlog = shell.held_by_libssh + shell.window.left > Shell::kMaxHeldByLibssh;
}

Shell::Shell(std::shared_ptr<Connection> owner) : connection(std::move(owner)) {
  channel.reset(ssh_channel_new(connection->session.get()));
  if (channel == nullptr) raise_ssh_error(connection->session.get(), "cannot create a channel");
  ssh_callbacks_init(&callbacks);
  callbacks.userdata = this;
  callbacks.channel_close_function = note_server_close;
  callbacks.channel_data_function = take_channel_data;
  ssh_set_channel_callbacks(channel.get(), &callbacks);
}

std::size_t OutputBuffer::keep(std::string_view data) {
  const std::size_t room = kMaxBuffered - std::min(kMaxBuffered, buffered());
  const std::size_t taken = std::min(room, data.size());
  output.append(data.data(), taken);
  libssh_holds_output = taken < data.size();
  return taken;
}

void OutputBuffer::consume(std::size_t n) {
  output_start += n;
  if (output_start == output.size()) {
    output.clear();
    output_start = 0;
  } else if (output_start >= output.size() / 2) {
    output.erase(0, output_start);  // moves at most as much as was consumed
    output_start = 0;
  }
}

void Shell::stop_taking_output() {
  ssh_remove_channel_callbacks(channel.get(), &callbacks);
  callbacks.channel_data_function = hold_channel_data;
  ssh_set_channel_callbacks(channel.get(), &callbacks);
  std::string().swap(output);
  output_start = 0;
  libssh_holds_output = false;
  connection->output_backlog = false;  // its output is no longer waited for
}

Shell::~Shell() {
  // Closing the connection freed every channel on it already. Otherwise the
  // channel may outlive this object inside libssh until the server's close
  // arrives: it must not call back into freed memory.
  if (connection->closed) {
    (void)channel.release();
    return;
  }
  ssh_remove_channel_callbacks(channel.get(), &callbacks);
}

}  // namespace session
