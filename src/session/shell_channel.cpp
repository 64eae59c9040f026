// A shell channel's creation and release, with its callbacks.
#include "session/shell_channel.h"

#include "session/libssh_glue.h"

namespace session {
namespace {
void note_server_close(ssh_session, ssh_channel, void* userdata) {
  static_cast<Shell*>(userdata)->closed_by_server = true;
}
}  // namespace

Shell::Shell(std::shared_ptr<Connection> owner) : connection(std::move(owner)) {
  channel.reset(ssh_channel_new(connection->session.get()));
  if (channel == nullptr) raise_ssh_error(connection->session.get(), "cannot create a channel");
  ssh_callbacks_init(&callbacks);
  callbacks.userdata = this;
  callbacks.channel_close_function = note_server_close;
  callbacks.channel_data_function = take_channel_data;
  ssh_set_channel_callbacks(channel.get(), &callbacks);
}

Shell::~Shell() {
  // Closing the connection freed every channel on it already. Otherwise the
  // channel may outlive this object inside libssh until the server's close
  // arrives: it must not call back into freed memory.
  if (connection->channels_freed()) {
    (void)channel.release();
    return;
  }
  ssh_remove_channel_callbacks(channel.get(), &callbacks);
}

}  // namespace session
