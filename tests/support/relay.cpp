/*
 * Forwards loopback TCP traffic on a background thread; a second class accepts connections on its
 * own thread and just holds them. The relay thread alone touches the connection list. A test
 * thread posts a change under the mutex, writes a byte to the wake pipe and sleeps until the relay
 * thread publishes that change's number. Each pass of the relay loop takes over posted changes,
 * polls, accepts new clients and then, unless stalled, pumps each connection once. Both classes
 * share the listening socket and wake pipe helpers.
 */
#include "support/relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <stdexcept>
#include <string>

#include "support/loopback.h"
#include "support/subprocess.h"

namespace {

UniqueFd listen_on_loopback(int& port) {
  // Non-blocking, because the accept loops below run until accept4 fails with nothing left to
  // take.
  UniqueFd fd = bind_loopback(SOCK_NONBLOCK, port);
  if (listen(fd.get(), 128) != 0) throw_errno("listen");
  return fd;
}

void make_wake_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  // Non-blocking at both ends: drain_wake reads until the pipe is empty, and wake must not hang on
  // a full one.
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw_errno("pipe2");
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
}

// A failed write can be ignored: if the pipe is full, the bytes already in it will wake the poll.
void wake(const UniqueFd& write_end) { (void)!write(write_end.get(), "x", 1); }

void drain_wake(const UniqueFd& read_end) {
  char buf[64];
  while (read(read_end.get(), buf, sizeof buf) > 0) {
  }
}

// Closes with a RST instead of a FIN.
void reset_socket(UniqueFd& fd) {
  if (!fd) return;
  // Lingering on with a time of zero makes close drop unsent data and send the RST.
  linger lg{1, 0};
  setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  fd.reset();
}

UniqueFd connect_to_loopback(int port) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return UniqueFd();
  // Switched only after connect, which thus blocks and gives a final result instead of
  // EINPROGRESS.
  fcntl(fd.get(), F_SETFL, O_NONBLOCK);
  return fd;
}

}  // namespace

// One direction is "from" -> "to"; `pending` holds bytes read from "from" that
// "to" has not taken yet. Reading stops while anything is pending.
struct Relay::Connection {
  struct Direction {
    std::string pending;
    bool eof = false;        // "from" will send nothing more
    bool shut_down = false;  // and "to" has been told so
  };
  UniqueFd client, server;
  Direction up, down;  // up: client -> server
};

Relay::Relay(int target_port) : target_port_(target_port) {
  listener_ = listen_on_loopback(port_);
  make_wake_pipe(wake_read_, wake_write_);
  // Started last, since run() uses the listener and the wake pipe at once.
  thread_ = std::thread([this] { run(); });
}

Relay::~Relay() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  // The thread may be in a poll without a time limit, so setting stop_ alone would leave join
  // waiting.
  wake(wake_write_);
  thread_.join();
}

void Relay::stall(bool on) { change(on, false); }

void Relay::cut() { change(std::nullopt, true); }

void Relay::change(std::optional<bool> stall, bool cut) {
  std::unique_lock lock(mutex_);
  if (stall) stalled_ = *stall;
  if (cut) cut_pending_ = true;
  // Numbers this change. If requested_ was 4, the change is 5 and the wait ends once applied_
  // reaches 5; a pass that published 4 does not count. The wait releases the mutex, which lets the
  // relay thread pick the change up.
  uint64_t generation = ++requested_;
  wake(wake_write_);
  applied_cv_.wait(lock, [&] { return applied_ >= generation; });
}

bool Relay::pump(Connection& c) {
  struct Side {
    UniqueFd& from;
    UniqueFd& to;
    Connection::Direction& dir;
    std::atomic<uint64_t>& bytes;
    // Null for the server side, as only reads from the client are counted.
    std::atomic<size_t>* reads;
  };
  Side sides[2] = {{c.client, c.server, c.up, bytes_to_server_, &writes_to_server_},
                   {c.server, c.client, c.down, bytes_to_client_, nullptr}};
  for (Side& s : sides) {
    // At most one buffer of 65536 bytes is held per direction, so a slow receiver makes the
    // sender's data back up in the kernel.
    if (s.dir.pending.empty() && !s.dir.eof) {
      char buf[65536];
      ssize_t n = recv(s.from.get(), buf, sizeof buf, 0);
      if (n > 0) {
        s.dir.pending.assign(buf, n);
        s.bytes += n;
        if (s.reads) ++*s.reads;
      } else if (n == 0) {
        s.dir.eof = true;
      } else if (errno != EAGAIN && errno != EINTR) {
        return false;
      }
    }
    if (!s.dir.pending.empty()) {
      // May take only part of the data. The rest stays pending, and run() then polls this socket
      // for POLLOUT.
      ssize_t n = send(s.to.get(), s.dir.pending.data(), s.dir.pending.size(), MSG_NOSIGNAL);
      if (n > 0) {
        s.dir.pending.erase(0, n);
      } else if (errno != EAGAIN && errno != EINTR) {
        return false;
      }
    }
    // The half-close is passed on only after the last pending byte, and the other direction keeps
    // flowing.
    if (s.dir.eof && s.dir.pending.empty() && !s.dir.shut_down) {
      shutdown(s.to.get(), SHUT_WR);
      s.dir.shut_down = true;
    }
  }
  return !(c.up.shut_down && c.down.shut_down);
}

void Relay::run() {
  for (;;) {
    bool stalled;
    {
      std::lock_guard lock(mutex_);
      if (stop_) break;
      if (cut_pending_) {
        for (Connection& c : connections_) {
          reset_socket(c.client);
          reset_socket(c.server);
        }
        connections_.clear();
        cut_pending_ = false;
      }
      stalled = stalled_;
      // Published in the same locked section that did the cut and read the stall flag, so a woken
      // caller finds its change in effect.
      applied_ = requested_;
    }
    applied_cv_.notify_all();

    std::vector<pollfd> fds = {{wake_read_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
    // While stalled, only the wake pipe and the listener are polled: new clients are still
    // accepted, but their bytes wait.
    if (!stalled) {
      for (Connection& c : connections_) {
        auto events = [](const Connection::Direction& in, const Connection::Direction& out) {
          short e = 0;
          if (in.pending.empty() && !in.eof) e |= POLLIN;
          if (!out.pending.empty()) e |= POLLOUT;
          return e;
        };
        // An fd with nothing to wait for would still report POLLHUP and spin.
        if (short e = events(c.up, c.down)) fds.push_back({c.client.get(), e, 0});
        if (short e = events(c.down, c.up)) fds.push_back({c.server.get(), e, 0});
      }
    }
    if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
    drain_wake(wake_read_);

    if (fds[1].revents) {
      while (true) {
        UniqueFd client(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!client) break;
        UniqueFd server = connect_to_loopback(target_port_);
        if (!server) {
          // A target that cannot be reached shows up at the client as a reset.
          reset_socket(client);
          continue;
        }
        connections_.emplace_back();
        connections_.back().client = std::move(client);
        connections_.back().server = std::move(server);
      }
    }
    if (stalled) continue;
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (pump(*it)) {
        ++it;
        continue;
      }
      // Finished cleanly, or one side failed: the other side sees a reset.
      bool clean = it->up.shut_down && it->down.shut_down;
      if (!clean) {
        reset_socket(it->client);
        reset_socket(it->server);
      }
      it = connections_.erase(it);
    }
  }
  std::lock_guard lock(mutex_);
  applied_ = UINT64_MAX;  // nobody may wait forever on a relay that has stopped
  applied_cv_.notify_all();
}

SilentListener::SilentListener() {
  listener_ = listen_on_loopback(port_);
  make_wake_pipe(wake_read_, wake_write_);
  thread_ = std::thread([this] { run(); });
}

SilentListener::~SilentListener() {
  wake_write_.reset();  // the thread sees EOF on the wake pipe and stops
  thread_.join();
}

void SilentListener::run() {
  for (;;) {
    pollfd fds[2] = {{wake_read_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    // A closed write end is reported as POLLHUP, which poll delivers without being asked, so a
    // test for POLLIN alone would miss it.
    if (fds[0].revents) return;
    while (true) {
      UniqueFd fd(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!fd) break;
      held_.push_back(std::move(fd));
      ++accepted_;
    }
  }
}
