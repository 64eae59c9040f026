#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "support/unique_fd.h"

// TCP relay on 127.0.0.1 for fault tests: each connection accepted on port()
// is forwarded to 127.0.0.1:target_port by a background thread, and the test
// can black-hole or cut the traffic at will.
class Relay {
 public:
  explicit Relay(int target_port);
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  int port() const { return port_; }
  // On: nothing is read or written in either direction; bytes stay queued in
  // the kernel. Off: forwarding resumes. Takes effect before it returns.
  void stall(bool on);
  // Resets every current connection on both sides. Takes effect before it returns.
  void cut();

  uint64_t bytes_to_server() const { return bytes_to_server_; }
  uint64_t bytes_to_client() const { return bytes_to_client_; }
  // Number of separate reads from the client side, i.e. roughly how many
  // times the client sent something.
  size_t writes_to_server() const { return writes_to_server_; }

 private:
  struct Connection;
  void run();
  // Hands a change to the relay thread and waits until it is in effect.
  void change(std::optional<bool> stall, bool cut);
  bool pump(Connection& c);  // false when the connection is finished

  int target_port_;
  int port_ = 0;
  UniqueFd listener_, wake_read_, wake_write_;
  std::list<Connection> connections_;  // relay thread only

  std::mutex mutex_;
  std::condition_variable applied_cv_;
  bool stop_ = false;
  bool stalled_ = false;
  bool cut_pending_ = false;
  uint64_t requested_ = 0, applied_ = 0;

  std::atomic<uint64_t> bytes_to_server_{0}, bytes_to_client_{0};
  std::atomic<size_t> writes_to_server_{0};
  std::thread thread_;
};

// Accepts TCP connections on 127.0.0.1 and holds them open without ever
// reading or writing, like a server that hangs before its greeting.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  int port() const { return port_; }
  size_t accepted() const { return accepted_; }

 private:
  void run();

  int port_ = 0;
  UniqueFd listener_, wake_read_, wake_write_;
  std::vector<UniqueFd> held_;  // listener thread only
  std::atomic<size_t> accepted_{0};
  std::thread thread_;
};
