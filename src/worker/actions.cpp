/*
 * Each handler carries out one request against the session layer and writes its success answer
 * through c.out. Apart from connect and close, a handler first gets the connection or shell it
 * needs from c.slots, and only then reads the request's members. Anything that goes wrong leaves
 * as an exception, so the success answer is written only after the session call has returned. send
 * and recv also pass down a wait callback that keeps the connections serviced while they block.
 */
#include "worker/actions.h"

#include <cstdint>
#include <string>

#include "common/errors.h"
#include "common/number_range.h"
#include "session/connect.h"
#include "session/known_hosts.h"
#include "session/pump.h"
#include "session/shell.h"
#include "worker/shell_options.h"

namespace worker::actions {
namespace {

using common::InvalidArgument;

constexpr double kDefaultTimeoutSeconds = 10;
constexpr std::int64_t kDefaultRecvSize = 65535;

// Services the connections while a session operation waits. A controller
// that stopped reading ends the worker even mid-request: no answer could
// reach it.
session::Wait waiting(Context& c) {
  // The callback holds c by reference, so it must not outlive the request's Context.
  return [&c](std::optional<session::Clock::time_point> deadline) {
    if (session::pump(c.slots, deadline, {.hangup = c.out.fd()}) == session::Wake::HungUp) throw OutputClosed{};
  };
}

int port_member(const Json& request) {
  const std::int64_t port = whole_member(request, "port");
  // Checked at 64 bits, before narrowing: 4294967318 cast to int first would pass as port 22.
  if (port < 1 || port > 65535) throw InvalidArgument("port is out of range");
  return static_cast<int>(port);
}

double timeout_member(const Json& request) {
  const double t = real_member(request, "timeout", kDefaultTimeoutSeconds);
  // Written as a negated comparison so that NaN is refused too; zero is accepted.
  if (!(t >= 0) || t > session::kMaxTimeoutSeconds) throw InvalidArgument("timeout is out of range");
  return t;
}

}  // namespace

void connect(const Json& request, Context& c) {
  const std::string& path = c_text_member(request, "known_hosts");
  // A bad path throws here, before new_client touches c.slots; the members below are checked with
  // the client already made.
  session::prepare_host_key_file(path);
  session::Connection& client = session::new_client(c.slots);
  const std::string file = session::read_host_key_file(path);

  session::Target target;
  target.host = c_text_member(request, "hostname");
  session::check_host_name(target.host);
  target.port = port_member(request);
  const session::Credentials credentials{c_text_member(request, "username"), c_text_member(request, "password")};
  const double timeout = timeout_member(request);
  c.out.ok_text("libssh_version", session::connect(client, path, file, target, credentials, timeout));
}

void invoke_shell(const Json& request, Context& c) {
  // Called only for its check, so that a missing connection is reported before any bad terminal
  // option.
  session::require_connection(c.slots);
  session::open_shell(c.slots, terminal_options(request));
  c.out.ok();
}

void keepalive(const Json& request, Context& c) {
  session::Connection& connection = session::require_connection(c.slots);
  const int seconds = common::non_negative_int(whole_member(request, "seconds"), "seconds");
  const int count = keepalive_count(request);
  // Both members are read by now, so a bad count leaves the keepalive setting as it was.
  session::set_keepalive(connection, seconds, count);
  c.out.ok();
}

void settimeout(const Json& request, Context& c) {
  session::Shell& shell = session::require_shell(c.slots);
  const double seconds =
      common::non_negative_up_to(real_member(request, "seconds"), session::kMaxTimeoutSeconds, "seconds");
  session::set_timeout(shell, seconds);
  c.out.ok();
}

void send(const Json& request, Context& c) {
  session::Shell& shell = session::require_shell(c.slots);
  // c.data has to be looked at first: when it is set, the request's own member holds only the
  // empty text.
  const std::string_view data = c.data ? *c.data : text_member(request, "data", "");
  const std::size_t sent = session::send(shell, data, waiting(c));
  c.out.ok("sent", static_cast<std::int64_t>(sent));
}

void recv_ready(const Json&, Context& c) {
  session::Shell& shell = session::require_shell(c.slots);
  c.out.ok("ready", session::data_ready(shell));
}

void recv(const Json& request, Context& c) {
  session::Shell& shell = session::require_shell(c.slots);
  const std::int64_t size = whole_member(request, "size", kDefaultRecvSize);
  // A negative size must stop here, since the cast to size_t below would turn it into a huge one.
  if (size <= 0) throw InvalidArgument("size must be at least 1");
  const std::string_view bytes = session::receive(shell, static_cast<std::size_t>(size), waiting(c));
  c.out.ok_base64("data", bytes);
  // The answer is encoded from this view of the shell's bytes, so they are consumed only
  // afterwards; if answering throws, they stay.
  shell.consume(bytes.size());
}

// The channel first, then the client; a failure leaves the worker running
// so that a later "close" can try again.
void close(const Json&, Context& c) {
  session::close_shell(c.slots);
  session::close_client(c.slots);
  c.out.ok();
}

}  // namespace worker::actions
