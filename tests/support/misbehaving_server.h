#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/unique_fd.h"

// The SSH server of misbehaving_sshd.py, for what OpenSSH's sshd never does
// (a server beyond the channel window, absurd packet limits). It runs as a
// child process on 127.0.0.1 for as long as this object lives, and ends by
// itself if the test process dies. `behaviour` is its command line, e.g.
// {"flood"} or {"max-packet", "10"}. Throws if it does not start.
class MisbehavingServer {
 public:
  explicit MisbehavingServer(const std::vector<std::string>& behaviour);
  ~MisbehavingServer();  // kills and reaps it
  MisbehavingServer(const MisbehavingServer&) = delete;
  MisbehavingServer& operator=(const MisbehavingServer&) = delete;

  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  UniqueFd stdin_;  // its end of the test: closing it ends the server
  int port_ = 0;
};
