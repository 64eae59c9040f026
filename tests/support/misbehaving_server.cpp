/*
 * Starts a Python server as a child process, learns its port from the first line it prints, and
 * kills it on destruction. The two pipes also carry the signs of life: closing the child's input
 * tells it to end, and the end of its output tells the constructor that it has died.
 */
#include "support/misbehaving_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "support/hang_bound.h"
#include "support/subprocess.h"

MisbehavingServer::MisbehavingServer(const std::vector<std::string>& behaviour) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw_errno("pipe2");
  UniqueFd in_read(in[0]), out_read(out[0]), out_write(out[1]);
  stdin_.reset(in[1]);

  SpawnOptions options;
  options.argv = {"/usr/bin/python3", MISBEHAVING_SSHD};
  options.argv.insert(options.argv.end(), behaviour.begin(), behaviour.end());
  options.stdin_fd = in_read.get();
  options.stdout_fd = out_write.get();
  pid_ = spawn_process(options);
  // The parent's copy must go, or the read below would never see end of file when the child dies.
  out_write.reset();

  // Its first line is the port; a server that cannot start closes its output.
  std::string line;
  // One deadline for the whole line, so output arriving in small pieces cannot extend the wait.
  const auto end = std::chrono::steady_clock::now() + hang_bound();
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd fd{out_read.get(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0)
      throw std::runtime_error("misbehaving_sshd.py printed no port");
    char chunk[64];
    const ssize_t n = ::read(out_read.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("misbehaving_sshd.py ended without a port: " + line);
    line.append(chunk, static_cast<std::size_t>(n));
  }
  // stoi() stops at the line feed.
  port_ = std::stoi(line);
}

MisbehavingServer::~MisbehavingServer() {
  stdin_.reset();
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    // Reaps the child so that no zombie remains, trying again when a signal interrupts the wait.
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}
