#include "session/connect.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

#include "session/algorithms.h"
#include "session/known_hosts.h"
#include "worker/errors.h"
#include "worker/respond.h"

namespace session {
namespace {

using worker::Json;

constexpr double kDefaultTimeoutSeconds = 10;
constexpr double kMaxTimeoutSeconds = 2147483.0;  // what fits in int milliseconds
constexpr int kMaxKeyboardInteractiveRounds = 8;

void set_option(ssh_session s, ssh_options_e option, const void* value) {
  if (ssh_options_set(s, option, value) < 0) raise_ssh_error(s, "cannot set a connection option");
}

// A host name is written into the host-key file as it is: keep out what that
// format reads as separators or patterns.
void check_host_name(const std::string& host) {
  if (host.empty()) throw worker::InvalidArgument("hostname is empty");
  for (const char c : host) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || c == ',' || c == '*' || c == '?' || c == '!')
      throw worker::InvalidArgument("hostname holds a character that no host name has");
  }
}

double seconds_member(const Json& request) {
  const double t = worker::real_member(request, "timeout", kDefaultTimeoutSeconds);
  if (!(t >= 0) || t > kMaxTimeoutSeconds) throw worker::InvalidArgument("timeout is out of range");
  return t;
}

// Host-key algorithms with the types this host is recorded with first, so a
// known host presents the key we can check.
std::string host_key_order(const std::string& file, const std::string& name) {
  const std::string all = algorithms::kHostKeys;
  const std::vector<std::string> recorded_types = recorded_key_types(file, name);
  std::string preferred, rest;
  for (std::size_t pos = 0; pos <= all.size();) {
    std::size_t end = all.find(',', pos);
    if (end == std::string::npos) end = all.size();
    const std::string algo = all.substr(pos, end - pos);
    pos = end + 1;
    const bool recorded = std::find(recorded_types.begin(), recorded_types.end(), algo) != recorded_types.end();
    std::string& list = recorded ? preferred : rest;
    if (!list.empty()) list += ',';
    list += algo;
  }
  return preferred.empty() ? rest : preferred + "," + rest;
}

// Bounds every stage of the connection by one deadline.
class Deadline {
 public:
  explicit Deadline(double seconds)
      : total_ms_(std::max<long>(1, std::lround(seconds * 1000))),
        end_(Clock::now() + std::chrono::milliseconds(total_ms_)) {}

  long remaining_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()).count();
  }
  bool passed() const { return remaining_ms() <= 0; }
  long total_ms() const { return total_ms_; }

 private:
  long total_ms_;
  Clock::time_point end_;
};

void set_timeout_ms(ssh_session s, long ms) {
  const long sec = ms / 1000, usec = (ms % 1000) * 1000;
  set_option(s, SSH_OPTIONS_TIMEOUT, &sec);
  set_option(s, SSH_OPTIONS_TIMEOUT_USEC, &usec);
}

[[noreturn]] void raise_timeout(const std::string& stage, const Deadline& deadline) {
  throw worker::TimeoutError(stage + " timed out after " + seconds_text(deadline.total_ms()) + " s");
}

// Gives the next blocking step what is left of the deadline.
void bound_step(ssh_session s, const Deadline& deadline, const std::string& stage) {
  const long left = deadline.remaining_ms();
  if (left <= 0) raise_timeout(stage, deadline);
  set_timeout_ms(s, left);
}

int keyboard_interactive(ssh_session s, const std::string& password, const Deadline& deadline) {
  for (int round = 0; round < kMaxKeyboardInteractiveRounds; ++round) {
    bound_step(s, deadline, "authentication");
    const int rc = ssh_userauth_kbdint(s, nullptr, nullptr);
    if (rc != SSH_AUTH_INFO) return rc;
    // Network devices ask for the password under various prompts: answer
    // each prompt with it. A round with no prompts is answered empty.
    const int prompts = ssh_userauth_kbdint_getnprompts(s);
    for (int i = 0; i < prompts; ++i) {
      if (ssh_userauth_kbdint_setanswer(s, static_cast<unsigned>(i), password.c_str()) < 0)
        raise_ssh_error(s, "keyboard-interactive authentication failed");
    }
  }
  return SSH_AUTH_DENIED;
}

void check_auth(ssh_session s, int rc, const Deadline& deadline, const std::string& user) {
  switch (rc) {
    case SSH_AUTH_SUCCESS:
      return;
    case SSH_AUTH_DENIED:
      throw worker::AuthenticationFailed("the server refused the password of user " + user);
    case SSH_AUTH_PARTIAL:
      throw worker::AuthenticationFailed("the server asks for further authentication of user " + user);
    case SSH_AUTH_AGAIN:
      raise_timeout("authentication", deadline);
    default:
      if (!ssh_is_connected(s)) throw worker::ConnectionError(std::string("connection lost during authentication: ") + ssh_get_error(s));
      raise_ssh_error(s, "authentication failed");
  }
}

void authenticate(ssh_session s, const std::string& user, const std::string& password, const Deadline& deadline) {
  bound_step(s, deadline, "authentication");
  int rc = ssh_userauth_none(s, nullptr);
  if (rc == SSH_AUTH_SUCCESS) return;
  if (rc != SSH_AUTH_DENIED && rc != SSH_AUTH_PARTIAL) check_auth(s, rc, deadline, user);
  const int methods = ssh_userauth_list(s, nullptr);
  if (methods & SSH_AUTH_METHOD_PASSWORD) {
    bound_step(s, deadline, "authentication");
    rc = ssh_userauth_password(s, nullptr, password.c_str());
  } else if (methods & SSH_AUTH_METHOD_INTERACTIVE) {
    rc = keyboard_interactive(s, password, deadline);
  } else {
    throw worker::AuthenticationFailed("the server offers neither password nor keyboard-interactive authentication");
  }
  check_auth(s, rc, deadline, user);
}

// Leaves a session that failed part-way disconnected.
struct DisconnectUnlessDone {
  ssh_session s;
  bool done = false;
  ~DisconnectUnlessDone() {
    if (!done && ssh_is_connected(s)) ssh_disconnect(s);
  }
};

}  // namespace

void handle_connect(const Json& request, Slots& slots) {
  const std::string& path = worker::c_text_member(request, "known_hosts");
  prepare_host_key_file(path);

  auto connection = std::make_shared<Connection>();
  slots.client = connection;
  ssh_session s = connection->session;
  const std::string file = read_host_key_file(path);

  const std::string& host = worker::c_text_member(request, "hostname");
  check_host_name(host);
  const std::int64_t port = worker::whole_member(request, "port");
  if (port < 1 || port > 65535) throw worker::InvalidArgument("port is out of range");
  const std::string& user = worker::c_text_member(request, "username");
  const std::string& password = worker::c_text_member(request, "password");
  const Deadline deadline(seconds_member(request));

  // Only what is set here counts: no configuration files, no known-hosts
  // files of libssh's own, no keys, no agent (neither is ever asked for).
  const bool no = false;
  set_option(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
  if (ssh_options_set(s, SSH_OPTIONS_HOST, host.c_str()) < 0)
    throw worker::InvalidArgument("hostname is not a host name or address libssh accepts");
  const int port_number = static_cast<int>(port);
  set_option(s, SSH_OPTIONS_PORT, &port_number);
  set_option(s, SSH_OPTIONS_USER, user.c_str());
  set_option(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
  set_option(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
  char* libssh_host = nullptr;
  if (ssh_options_get(s, SSH_OPTIONS_HOST, &libssh_host) != SSH_OK) raise_ssh_error(s, "cannot read the host name");
  const std::string name = known_hosts_name(libssh_host, port_number);
  ssh_string_free_char(libssh_host);

  set_option(s, SSH_OPTIONS_HOSTKEYS, host_key_order(file, name).c_str());
  set_option(s, SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, algorithms::kPublicKeys);
  set_option(s, SSH_OPTIONS_KEY_EXCHANGE, algorithms::kKeyExchange);
  set_option(s, SSH_OPTIONS_CIPHERS_C_S, algorithms::kCiphers);
  set_option(s, SSH_OPTIONS_CIPHERS_S_C, algorithms::kCiphers);
  set_option(s, SSH_OPTIONS_HMAC_C_S, algorithms::kMacs);
  set_option(s, SSH_OPTIONS_HMAC_S_C, algorithms::kMacs);

  DisconnectUnlessDone guard{s};
  bound_step(s, deadline, "connecting to " + name);
  if (ssh_connect(s) != SSH_OK) {
    const std::string detail = ssh_get_error(s);
    if (deadline.passed() || detail.rfind("Timeout", 0) == 0) raise_timeout("connecting to " + name, deadline);
    if (ssh_get_serverbanner(s) == nullptr) throw worker::ConnectionError(detail);
    raise_ssh_error(s, "cannot establish an SSH session with " + name);
  }
  // libssh writes its whole output queue in one send() once the socket is
  // writable. On a blocking socket that send() waits for a stalled peer,
  // past every time-out, with the controller unanswered; non-blocking, it
  // writes what fits and keeps the rest queued.
  const int fd = ssh_get_fd(s);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
    throw worker::ConnectionError(std::string("cannot set up the connection's socket: ") + std::strerror(errno));
  verify_host_key(path, name, s);
  authenticate(s, user, password, deadline);

  // Later blocking steps (opening the shell) are bounded by the same time.
  set_timeout_ms(s, deadline.total_ms());
  connection->authenticated = true;
  connection->start_service();
  connection->note_sent();
  guard.done = true;
  worker::respond_text("libssh_version", libssh_runtime_version());
}

void close_client(Slots& slots) {
  if (slots.client) slots.client->close();
}

}  // namespace session
