// The slot checks and the answers they give for an empty slot or a
// connection that is no longer open.
#include "session/slots.h"

#include "common/errors.h"

namespace session {

Connection& require_connection(Slots& slots) {
  if (!slots.client) throw common::NotConnected("no connection: send \"connect\" first");
  const Connection& c = *slots.client;
  if (c.state() == Lifecycle::Ended) throw common::ConnectionError(c.reason());
  if (c.state() == Lifecycle::Unresponsive) throw common::NotConnected(c.reason());
  if (!c.usable()) throw common::NotConnected("the connection is not open");
  return *slots.client;
}

Shell& require_shell(Slots& slots) {
  if (!slots.shell) throw common::NotConnected("no shell: send \"invoke_shell\" first");
  return *slots.shell;
}

}  // namespace session
