/*
 * Starts child processes with their standard streams on pipes or /dev/null, moves bytes to and
 * from them, and reads their CPU time and memory from /proc. ChildProcess keeps our pipe ends and
 * the pid, with -1 marking whatever is not held, so closing, moving and reaping can follow one
 * another without touching a descriptor or process twice. write_all() and LineReader::next() work
 * on bare descriptors and throw through fail() or fail_errno(). The /proc readers instead parse
 * text from slurp() and turn a missing process into zero or "not found".
 */
#include "proc.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace bench {

void fail(const std::string& what) { throw std::runtime_error(what); }
void fail_errno(const std::string& what) { fail(what + ": " + std::strerror(errno)); }

namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Without WUNTRACED a stopped child is not reported, so the status is either an exit or a signal:
// SIGKILL (9) gives 137.
int wait_exit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) fail_errno("waitpid");
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, bool pipe_in, bool pipe_out,
                           const std::vector<std::string>& env) {
  // A pipe not asked for keeps its -1s, which then become to_child_ or from_child_.
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  if (pipe_in && pipe2(in, O_CLOEXEC) != 0) fail_errno("pipe2");
  if (pipe_out && pipe2(out, O_CLOEXEC) != 0) fail_errno("pipe2");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy that dup2 makes loses close-on-exec, so descriptor 0 survives the exec while the
  // pipe's original descriptors close.
  if (pipe_in) posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (pipe_out) posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // BENCH_VERBOSE=1 lets the children's complaints through.
  static const bool verbose = std::getenv("BENCH_VERBOSE") != nullptr;
  if (!verbose) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends must go from this process: holding out[1] open would keep reads of
  // from_child_ from ever seeing end of file.
  if (pipe_in) ::close(in[0]);
  if (pipe_out) ::close(out[1]);
  to_child_ = in[1];
  from_child_ = out[0];
  // posix_spawn returns its error rather than setting errno. The destructor does not run when a
  // constructor throws, so the pipes are closed here, and errno is set after that because close()
  // may change it.
  if (rc != 0) {
    pid_ = -1;
    close_fd(to_child_);
    close_fd(from_child_);
    errno = rc;
    fail_errno("spawn " + argv[0]);
  }
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      to_child_(std::exchange(other.to_child_, -1)),
      from_child_(std::exchange(other.from_child_, -1)) {}

ChildProcess::~ChildProcess() {
  close_fd(to_child_);
  close_fd(from_child_);
  // After wait() or a move pid_ is -1, and kill(-1, ...) would signal every process we are
  // permitted to signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

// Closing the child's stdin first lets a child that reads to end of file finish. Output still
// wanted must be read before this call. Clearing pid_ keeps the destructor from killing a process
// that has since been given the same number.
int ChildProcess::wait() {
  close_fd(to_child_);
  close_fd(from_child_);
  const int rc = wait_exit(pid_);
  pid_ = -1;
  return rc;
}

// A pipe may take only part: if 65536 of 100000 bytes go, the loop carries on with the other
// 34464.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_errno("write to child");
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Keeps start_ <= scanned_ <= end_: the pending line begins at start_, and bytes before scanned_
// are known to hold no newline, so a long line arriving in pieces is searched once. With "ab\ncd"
// buffered, "ab" is returned and start_ becomes 3; the next call finds no newline in "cd" and
// reads more behind it.
std::string_view LineReader::next() {
  for (;;) {
    if (const void* nl = std::memchr(buf_.data() + scanned_, '\n', end_ - scanned_)) {
      const char* line = buf_.data() + start_;
      const auto len = static_cast<std::size_t>(static_cast<const char*>(nl) - line);
      start_ += len + 1;
      scanned_ = start_;
      return {line, len};
    }
    scanned_ = end_;
    if (start_ == end_) {
      start_ = end_ = scanned_ = 0;
    } else if (buf_.size() - end_ < buf_.size() / 4) {
      // Move the partial line to the front, growing if it fills half the buffer.
      const std::size_t len = end_ - start_;
      // With 65536 bytes this branch runs when fewer than 16384 are free, and a partial line over
      // 32768 doubles the buffer. The read below thus has room, so a result of 0 can only mean end
      // of input.
      if (len > buf_.size() / 2) buf_.resize(buf_.size() * 2);
      std::memmove(buf_.data(), buf_.data() + start_, len);
      start_ = 0;
      end_ = scanned_ = len;
    }
    const ssize_t n = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail_errno("read from child");
    // An unfinished last line is not returned; the exception takes its place.
    if (n == 0) fail("the child closed its output");
    end_ += static_cast<std::size_t>(n);
  }
}

namespace {

std::string slurp(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char chunk[4096];
  ssize_t n;
  while ((n = ::read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

// Fields after the command name in /proc/PID/stat: [0] is the state (field 3).
std::vector<std::string_view> stat_fields(const std::string& stat) {
  std::vector<std::string_view> fields;
  // The command name may itself contain spaces and ')', so the last ')' ends it: "42 (a) b) S 7"
  // yields "S", "7".
  const std::size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return fields;
  std::string_view rest(stat);
  rest.remove_prefix(paren + 1);
  while (!rest.empty()) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const std::size_t end = rest.find(' ');
    fields.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  return fields;
}

long status_kib(pid_t pid, const char* key) {
  const std::string text = slurp("/proc/" + std::to_string(pid) + "/status");
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return 0;
  // strtol skips the blanks after the key and stops at the unit: "VmRSS:  1234 kB" gives 1234.
  return std::strtol(text.c_str() + at + std::strlen(key), nullptr, 10);
}

}  // namespace

double cpu_seconds(pid_t pid) {
  static const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  const auto f = stat_fields(stat);
  // Index 0 is field 3, so fields 14 and 15 are f[11] and f[12]. At 100 ticks a second, 250 and 50
  // add up to 3.0 seconds.
  if (f.size() < 13) return 0;
  // utime and stime are fields 14 and 15.
  return (std::strtod(std::string(f[11]).c_str(), nullptr) + std::strtod(std::string(f[12]).c_str(), nullptr)) / ticks;
}

long rss_kib(pid_t pid) { return status_kib(pid, "VmRSS:"); }
long hwm_kib(pid_t pid) { return status_kib(pid, "VmHWM:"); }

long pss_kib(pid_t pid) {
  const std::string text = slurp("/proc/" + std::to_string(pid) + "/smaps_rollup");
  // The newline ties the match to the start of a line, so "SwapPss:" cannot match; the 5 skipped
  // below is the length of "\nPss:".
  const std::size_t at = text.find("\nPss:");
  if (at == std::string::npos) return 0;
  return std::strtol(text.c_str() + at + 5, nullptr, 10);
}

// Takes the first match in readdir() order, so with several children which one is returned is not
// fixed. Names that are not numbers become 0 and are skipped, and a process that ends during the
// scan yields no fields.
pid_t child_of(pid_t parent) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return -1;
  pid_t found = -1;
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    const std::string stat = slurp(std::string("/proc/") + entry->d_name + "/stat");
    const auto f = stat_fields(stat);  // views into `stat`
    if (f.size() > 1 && std::atoi(std::string(f[1]).c_str()) == parent) {
      found = pid;
      break;
    }
  }
  closedir(proc);
  return found;
}

}  // namespace bench
