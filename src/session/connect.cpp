// Connecting a client: options, transport, the host-key check, authentication
// and the start of service, all within one deadline.
#include "session/connect.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <climits>
#include <optional>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <vector>

#include "common/errors.h"
#include "session/algorithms.h"
#include "session/host_key_verdict.h"
#include "session/host_patterns.h"
#include "session/keepalive.h"
#include "session/known_hosts.h"
#include "session/libssh_glue.h"
#include "session/libssh_pinned.h"
#include "session/openssh_base64.h"
#include "session/server_text.h"
#include "session/version_line_watch.h"

namespace session {
namespace {

constexpr int kMaxKeyboardInteractiveRounds = 8;

void set_option(ssh_session s, ssh_options_e option, const void* value) {
  if (ssh_options_set(s, option, value) < 0) raise_ssh_error(s, "cannot set a connection option");
}

void set_timeout_ms(ssh_session s, long ms) {
  const long sec = ms / 1000, usec = (ms % 1000) * 1000;
  set_option(s, SSH_OPTIONS_TIMEOUT, &sec);
  set_option(s, SSH_OPTIONS_TIMEOUT_USEC, &usec);
}

// `name` is the host as messages name it, `stage` the step that ran out.
[[noreturn]] void raise_timeout(const std::string& name, const std::string& stage, const Deadline& deadline) {
  throw common::TimeoutError(name + ": " + stage + " timed out after " + seconds_text(deadline.total_ms()) + " s");
}

// Gives the next blocking step what is left of the deadline.
void bound_step(ssh_session s, const Deadline& deadline, const std::string& name, const std::string& stage) {
  const long left = deadline.remaining_ms();
  if (left <= 0) raise_timeout(name, stage, deadline);
  set_timeout_ms(s, left);
}

// Options: only what is set here counts: no configuration files, no
// known-hosts files of libssh's own, no keys, no agent (neither is ever
// asked for). Returns the host as libssh reaches it, which the host-key
// file knows it by.
std::string set_target(ssh_session s, const Target& target, const std::string& user) {
  const bool no = false;
  set_option(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
  if (ssh_options_set(s, SSH_OPTIONS_HOST, target.host.c_str()) < 0)
    throw common::InvalidArgument("hostname is not a host name or address libssh accepts");
  set_option(s, SSH_OPTIONS_PORT, &target.port);
  set_option(s, SSH_OPTIONS_USER, user.c_str());
  set_option(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
  set_option(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
  char* raw_host = nullptr;
  if (ssh_options_get(s, SSH_OPTIONS_HOST, &raw_host) != SSH_OK) raise_ssh_error(s, "cannot read the host name");
  const CString libssh_host(raw_host);
  return libssh_host.get();
}

// The algorithms: host keys in the order the host-key file asks for `name`.
void set_algorithms(ssh_session s, const std::string& known_hosts_content, const std::string& name) {
  set_option(s, SSH_OPTIONS_HOSTKEYS, host_key_order(known_hosts_content, name).c_str());
  set_option(s, SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, algorithms::kPublicKeys);
  set_option(s, SSH_OPTIONS_KEY_EXCHANGE, algorithms::kKeyExchange);
  set_option(s, SSH_OPTIONS_CIPHERS_C_S, algorithms::kCiphers);
  set_option(s, SSH_OPTIONS_CIPHERS_S_C, algorithms::kCiphers);
  set_option(s, SSH_OPTIONS_HMAC_C_S, algorithms::kMacs);
  set_option(s, SSH_OPTIONS_HMAC_S_C, algorithms::kMacs);
}

// Whether the TCP connection was made. libssh closes the socket after some
// failures; it names the failures of an open socket "Socket error: ...",
// while a failed connect gives the system's message alone.
bool tcp_connected(ssh_session s, const std::string& detail) {
  const socket_t fd = ssh_get_fd(s);
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  if (fd != SSH_INVALID_SOCKET && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0) return true;
  return detail.rfind("Socket error", 0) == 0;
}

// What OpenSSH's sshd sends, and then closes, while its MaxStartups limit
// of connections still logging in is reached.
constexpr const char* kMaxStartupsLine = "Exceeded MaxStartups";
constexpr const char* kMaxStartupsMeaning =
    "an SSH server does so when too many connections are logging in at once (OpenSSH's MaxStartups): connect again "
    "later, or fewer at a time";

// Why ssh_connect failed, by the stage it reached: the TCP connection,
// waiting for the server's version line, or the key exchange. `before` is
// what the peer sent ahead of a version line.
[[noreturn]] void raise_connect_failure(ssh_session s, const std::string& name, const Deadline& deadline,
                                        const BeforeVersionLine& before) {
  const std::string detail = ssh_get_error(s);
  const bool timed_out = deadline.passed() || detail.rfind("Timeout", 0) == 0;
  if (const char* banner = ssh_get_serverbanner(s)) {
    const std::string_view line(banner);
    std::string quoted(1, '"');
    quoted += server_text(line, 100);
    quoted += '"';
    if (!line.starts_with("SSH-2.0-") && !line.starts_with("SSH-1.99-")) {
      if (line.starts_with("SSH-1."))
        throw common::ConnectionError(name + ": the server speaks only SSH-1 (" + quoted + ")");
      throw common::ConnectionError(name + ": not an SSH server: " + quoted + " is no SSH version line");
    }
    if (timed_out) raise_timeout(name, "key exchange", deadline);
    // No packet of the key exchange comes near libssh's limit: a peer whose
    // first "packet" is that long sends something else.
    if (detail.find("Packet len too high") != std::string::npos)
      throw common::ConnectionError(name + ": not an SSH server: no SSH packet follows its version line (" + quoted +
                                    ")");
    raise_ssh_error(s, name + ": key exchange failed");
  }
  if (!tcp_connected(s, detail)) {
    if (timed_out) raise_timeout(name, "TCP connection", deadline);
    throw common::ConnectionError(name + ": TCP connection failed: " + server_text(detail));
  }
  if (before.any_line && before.first_line == kMaxStartupsLine)
    throw common::ConnectionError(name + ": the server closed the connection before its SSH version line, saying \"" +
                                  kMaxStartupsLine + "\"; " + kMaxStartupsMeaning);
  // A server may send lines ahead of its version line, but sends that line
  // right after them: a peer that sends other lines and then closes, or
  // sends nothing more, speaks another protocol (HTTP servers answer the
  // worker's own version line so).
  if (before.any_line) {
    const std::string line = "\"" + server_text(before.first_line, 100) + "\"";
    throw common::ConnectionError(name + ": the peer is not an SSH server: its first line " + line +
                                  " is no SSH version line, and " +
                                  (timed_out ? "none followed in " + seconds_text(deadline.total_ms()) + " s"
                                             : "it closed the connection without one"));
  }
  if (timed_out) raise_timeout(name, "waiting for the server's version line", deadline);
  // libssh skips lines before the version line; a line it cannot take in
  // (256 bytes and more) is what anything but an SSH server sends.
  if (detail.find("too large banner") != std::string::npos)
    throw common::ConnectionError(name + ": not an SSH server: what it sent holds no SSH version line");
  if (before.bytes > 0)
    throw common::ConnectionError(name + ": the peer is not an SSH server: it sent " + std::to_string(before.bytes) +
                                  " bytes and closed the connection before a line ended");
  // Mostly sshd past MaxStartups, its line lost: it closes without reading
  // the worker's version line, which makes the close a reset, and libssh
  // stops on a socket error without reading what is still to be read.
  throw common::ConnectionError(name + ": the server closed the connection before its SSH version line (" +
                                server_text(detail) + "); " + kMaxStartupsMeaning);
}

// Transport: TCP, the server's banner and key exchange.
void open_transport(ssh_session s, const std::string& name, const Deadline& deadline) {
  bound_step(s, deadline, name, "TCP connection");
  BeforeVersionLine before;
  int rc = SSH_ERROR;
  {
    const VersionLineWatch watch;
    rc = ssh_connect(s);
    before = watch.seen();
  }
  if (rc != SSH_OK) raise_connect_failure(s, name, deadline, before);
  // libssh writes its whole output queue in one send() once the socket is
  // writable. On a blocking socket that send() waits for a stalled peer,
  // past every time-out, with the controller unanswered; non-blocking, it
  // writes what fits and keeps the rest queued.
  const int fd = ssh_get_fd(s);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
    throw common::ConnectionError(name + ": cannot set up the connection's socket: " + std::strerror(errno));
}

// The server hung up, or libssh gave the connection up.
bool connection_lost(ssh_session s) {
  return !ssh_is_connected(s) || (ssh_get_status(s) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0;
}

// A server that disconnects says why; libssh keeps that as its last error.
[[noreturn]] void raise_lost_during_auth(ssh_session s, const std::string& name) {
  constexpr std::string_view kDisconnect = "Received SSH_MSG_DISCONNECT: ";
  const std::string_view detail = ssh_get_error(s);
  if (detail.starts_with(kDisconnect)) {
    std::string_view reason = detail.substr(kDisconnect.size());
    reason.remove_prefix(reason.find(':') + 1);  // the reason code before it; none: npos + 1 == 0
    throw common::ConnectionError(name + ": the server disconnected during authentication: \"" + server_text(reason) +
                                  "\"");
  }
  throw common::ConnectionError(name + ": connection lost during authentication: " + server_text(detail));
}

// Runs an authentication call without blocking, waiting on the socket
// between tries. libssh's own wait goes on for its whole time-out after the
// server has hung up (it answers "again" on a closed session); this one
// sees the hang-up at once.
template <typename Call>
int until_answered(ssh_session s, const std::string& name, const Deadline& deadline, Call call) {
  struct BlockingAgain {
    ssh_session s;
    ~BlockingAgain() { ssh_set_blocking(s, 1); }
  } restore{s};
  ssh_set_blocking(s, 0);
  for (;;) {
    const int rc = call();
    if (rc != SSH_AUTH_AGAIN) return rc;
    if (connection_lost(s)) raise_lost_during_auth(s, name);
    const long left = deadline.remaining_ms();
    if (left <= 0) raise_timeout(name, "authentication", deadline);
    const short out = (ssh_get_poll_flags(s) & SSH_WRITE_PENDING) ? POLLOUT : 0;
    pollfd fd{ssh_get_fd(s), static_cast<short>(POLLIN | out), 0};
    ::poll(&fd, 1, static_cast<int>(std::min<long>(left, INT_MAX)));
  }
}

int keyboard_interactive(ssh_session s, const std::string& name, const std::string& password,
                         const Deadline& deadline) {
  for (int round = 0; round < kMaxKeyboardInteractiveRounds; ++round) {
    const int rc = until_answered(s, name, deadline, [&] { return ssh_userauth_kbdint(s, nullptr, nullptr); });
    if (rc != SSH_AUTH_INFO) return rc;
    // Network devices ask for the password under various prompts: answer
    // each prompt with it. A round with no prompts is answered empty.
    const int prompts = ssh_userauth_kbdint_getnprompts(s);
    for (int i = 0; i < prompts; ++i) {
      if (ssh_userauth_kbdint_setanswer(s, static_cast<unsigned>(i), password.c_str()) < 0)
        raise_ssh_error(s, name + ": keyboard-interactive authentication failed");
    }
  }
  return SSH_AUTH_DENIED;
}

void check_auth(ssh_session s, int rc, const std::string& name, const std::string& user) {
  switch (rc) {
    case SSH_AUTH_SUCCESS: return;
    case SSH_AUTH_DENIED: throw common::AuthenticationFailed("the server refused the password of user " + user);
    case SSH_AUTH_PARTIAL:
      throw common::AuthenticationFailed("the server asks for further authentication of user " + user);
    default:
      if (connection_lost(s)) raise_lost_during_auth(s, name);
      raise_ssh_error(s, name + ": authentication failed");
  }
}

void authenticate(ssh_session s, const std::string& name, const Credentials& credentials, const Deadline& deadline) {
  const std::string& user = credentials.user;
  int rc = until_answered(s, name, deadline, [&] { return ssh_userauth_none(s, nullptr); });
  if (rc == SSH_AUTH_SUCCESS) return;
  if (rc != SSH_AUTH_DENIED && rc != SSH_AUTH_PARTIAL) check_auth(s, rc, name, user);
  const int methods = ssh_userauth_list(s, nullptr);
  if (methods & SSH_AUTH_METHOD_PASSWORD) {
    rc = until_answered(s, name, deadline,
                        [&] { return ssh_userauth_password(s, nullptr, credentials.password.c_str()); });
  } else if (methods & SSH_AUTH_METHOD_INTERACTIVE) {
    rc = keyboard_interactive(s, name, credentials.password, deadline);
  } else {
    throw common::AuthenticationFailed("the server offers neither password nor keyboard-interactive authentication");
  }
  check_auth(s, rc, name, user);
}

// Service: the connection is serviced between requests from now on.
void start_service(Connection& client, const Deadline& deadline) {
  // Later blocking steps (opening the shell) are bounded by the same time.
  set_timeout_ms(client.session.get(), deadline.total_ms());
  client.step_timeout_ms = deadline.total_ms();
  client.start_service();
  note_sent(client);
}

// The host key the server presented, handed to the trust-on-first-use check.
PresentedKey presented_key(ssh_session s) {
  ssh_key raw_key = nullptr;
  if (ssh_get_server_publickey(s, &raw_key) != SSH_OK) raise_ssh_error(s, "no host key from the server");
  const Key key(raw_key);
  char* raw_base64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key.get(), &raw_base64) != SSH_OK) raise_ssh_error(s, "cannot read the host key");
  const CString base64(raw_base64);
  std::optional<std::string> blob = openssh_base64_decode(base64.get());
  if (!blob) throw common::SSHError("cannot read the host key");
  std::optional<PublicKey> read = read_key_blob(*blob);
  if (!read) throw common::SSHError("the server presented a host key that cannot be read");
  return {std::move(*read), std::move(*blob)};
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

Connection& new_client(Slots& slots) {
  slots.client = std::make_shared<Connection>();
  return *slots.client;
}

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

std::string connect(Connection& client, const std::string& known_hosts, const std::string& known_hosts_content,
                    const Target& target, const Credentials& credentials, double timeout_seconds) {
  const Deadline deadline(timeout_seconds);
  ssh_session s = client.session.get();
  const std::string host = set_target(s, target, credentials.user);
  client.name = known_hosts_name(host, target.port);  // as the file and messages name it
  set_algorithms(s, known_hosts_content, client.name);
  DisconnectUnlessDone guard{s};
  open_transport(s, client.name, deadline);
  verify_host_key(known_hosts, host, target.port, client.name, presented_key(s));
  if (deadline.passed()) raise_timeout(client.name, "host-key check", deadline);  // waited for the file's lock
  authenticate(s, client.name, credentials, deadline);
  start_service(client, deadline);
  guard.done = true;
  return libssh_runtime_version();
}

void close_client(Slots& slots) {
  if (slots.client) slots.client->close();
}

}  // namespace session
