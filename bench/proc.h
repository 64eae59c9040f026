// Child processes on pipes, a buffered line reader, and what /proc tells
// about a process (CPU time, resident memory). Just enough for the bench
// controller; nothing here is used by the worker or its tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what);        // throws std::runtime_error
[[noreturn]] void fail_errno(const std::string& what);  // ... with strerror(errno)

// A child process, started with posix_spawn() (argv[0] is a path), with
// stdin and stdout on pipes when asked, /dev/null otherwise; stderr goes to
// /dev/null unless BENCH_VERBOSE is set. `env` entries "NAME=value" are
// added to ours; our ends of the pipes are close-on-exec. The object owns
// the process: one still running when it goes is killed and reaped.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, bool pipe_in, bool pipe_out,
               const std::vector<std::string>& env = {});
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  int input() const { return to_child_; }     // the child's stdin, or -1
  int output() const { return from_child_; }  // the child's stdout, or -1

  // Closes our ends of the pipes and waits for the exit: the exit code, or
  // 128+signal.
  int wait();

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
};

void write_all(int fd, std::string_view bytes);

// Reads lines from a descriptor through one growing buffer.
class LineReader {
 public:
  explicit LineReader(int fd = -1) : fd_(fd), buf_(1 << 16) {}
  // The next line without its '\n'; valid until the next call. Throws at end of input.
  std::string_view next();

 private:
  int fd_;
  std::vector<char> buf_;
  std::size_t start_ = 0, end_ = 0, scanned_ = 0;
};

// From /proc/PID/stat and /proc/PID/status; zero if the process is gone.
double cpu_seconds(pid_t pid);  // utime + stime
long rss_kib(pid_t pid);        // VmRSS
long hwm_kib(pid_t pid);        // VmHWM, the peak resident set
// From /proc/PID/smaps_rollup: the proportional set size, shared pages
// divided among the processes that map them; zero if the process is gone.
long pss_kib(pid_t pid);

// A child of `parent` (found by scanning /proc), or -1.
pid_t child_of(pid_t parent);

}  // namespace bench
