#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/hang_bound.h"
#include "support/unique_fd.h"

// Runs a child process with stdin, stdout and stderr on pipes and talks to it
// the way the controller does: lines in, lines out. Output on both streams is
// collected while waiting, so a chatty child never blocks on a full pipe.
class WorkerProcess {
 public:
  // `env` entries "NAME=value" are set on top of the current environment;
  // an empty `cwd` inherits ours.
  explicit WorkerProcess(std::vector<std::string> env = {}, std::string cwd = {}, std::string binary = WORKER_BINARY);
  ~WorkerProcess();  // SIGKILLs and reaps the child if it is still running
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  // Writes all of `bytes` to the child's stdin. Throws if the child closed its
  // stdin (EPIPE) or accepts nothing for hang_bound().
  void write_raw(std::string_view bytes);
  void send_line(std::string_view line);  // line + "\n"

  // Next stdout line without its "\n"; nullopt once stdout has ended. Throws on
  // timeout, if stdout ends in the middle of a line, or after close_stdout().
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = hang_bound());

  // Sends req.dump() as one line and parses the next stdout line. Throws if no
  // line comes or it is not JSON.
  nlohmann::json request(const nlohmann::json& req, std::chrono::milliseconds timeout = hang_bound());

  void close_stdin();
  void close_stdout();  // we stop reading; later writes by the child get EPIPE

  // Exit code, or 128+signal if the child was killed by a signal. Throws on timeout.
  int wait_exit(std::chrono::milliseconds timeout = hang_bound());

  // Everything the child wrote to stderr so far (all of it once it has exited).
  std::string read_stderr();

  pid_t pid() const { return pid_; }

  // The child's peak resident memory so far (VmHWM), in KiB; 0 once it is gone.
  long peak_rss_kib() const;
  // Its resident memory now (VmRSS), in KiB; 0 once it is gone.
  long rss_kib() const;

 private:
  // Waits up to `timeout_ms` for any pipe to become ready and moves pending
  // output into the buffers.
  void pump(int timeout_ms, bool want_stdin_writable);
  void drain(UniqueFd& fd, std::string& buffer, bool& eof);
  void reap_if_exited();
  long status_kib(std::string_view field) const;  // a "Vm...:" line of /proc/PID/status
  std::string describe() const;

  pid_t pid_ = -1;
  std::string binary_;
  std::optional<int> exit_status_;
  UniqueFd stdin_, stdout_, stderr_;
  std::string out_;  // unread stdout bytes start at out_pos_
  size_t out_pos_ = 0;
  size_t out_scanned_ = 0;  // no '\n' in out_[out_pos_, out_scanned_)
  bool out_eof_ = false;
  std::string err_;
  bool err_eof_ = false;
  std::unique_ptr<char[]> chunk_;
};
