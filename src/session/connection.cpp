// A client connection's life: its creation, its service between requests
// (the host-key check after every re-key, refusals of what nobody asked
// for), and how it stops being usable.
#include "session/connection.h"

#include <sys/socket.h>

#include <libssh/server.h>  // ssh_set_message_callback, which clients use too

#include "common/errors.h"
#include "session/libssh_glue.h"

namespace session {

Connection::Connection() : session(ssh_new()) {
  if (session == nullptr) throw common::InternalError("cannot create an SSH session");
  int verbosity = SSH_LOG_NOLOG;
  ssh_options_set(session.get(), SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
  ssh_set_counters(session.get(), &socket_counter, &packet_counter);
}

bool Connection::usable() const { return state_ == Lifecycle::Open && ssh_is_connected(session.get()); }

void Connection::move_to(Lifecycle next) {
  if (next > state_) state_ = next;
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
  move_to(Lifecycle::Open);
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

void Connection::mark_broken() { move_to(Lifecycle::Broken); }

void Connection::give_up(std::string reason) {
  if (state_ >= Lifecycle::Unresponsive) return;
  move_to(Lifecycle::Unresponsive);
  reason_ = std::move(reason);
}

void Connection::end_for(std::string reason) {
  if (ended()) return;
  state_ = Lifecycle::Ended;
  reason_ = std::move(reason);
  const socket_t fd = ssh_get_fd(session.get());
  if (fd != SSH_INVALID_SOCKET) ::shutdown(fd, SHUT_RDWR);
}

void Connection::close() {
  if (channels_freed_) return;
  event.reset();  // hands the poll handle back first
  if (ssh_is_connected(session.get())) ssh_disconnect(session.get());
  channels_freed_ = true;
  move_to(Lifecycle::Closed);
}

}  // namespace session
