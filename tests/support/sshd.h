#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/loopback.h"

struct SshdConfig {
  std::vector<std::string> key_types = {"ed25519", "ecdsa", "rsa"};  // host keys to use
  // Extra sshd_config lines, placed before the defaults; sshd keeps the first
  // value it reads for most keywords, so these override them (MaxStartups too).
  std::vector<std::string> extra;
};

// A throwaway OpenSSH server on 127.0.0.1 with its own temp dir, config and
// host keys. Throws if it cannot be started.
class Sshd {
 public:
  explicit Sshd(SshdConfig config = {});
  ~Sshd();  // kills the server and every process it forked, removes the temp dir
  Sshd(const Sshd&) = delete;
  Sshd& operator=(const Sshd&) = delete;

  int port() const { return port_; }
  std::string dir() const { return dir_; }
  std::string host_key_pub(const std::string& type) const;  // contents of that host key's .pub

  // SIGKILLs the listening sshd and all its descendants (per-connection
  // processes and their shells) at once, as in a server crash.
  void kill_server();
  // SIGSTOPs (SIGCONTs) the listening sshd and all its descendants: a server
  // whose machine hangs while its sockets stay open.
  void freeze();
  void thaw();
  // kill_server(), then fresh host keys, then the server again on the same port.
  void restart_with_new_keys();

  std::string log() const;  // sshd's log plus anything it wrote to stdout/stderr

 private:
  void write_config() const;
  void signal_all(int signal);
  bool start();  // false if the port was taken
  std::string key_path(const std::string& type) const;

  SshdConfig config_;
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};
