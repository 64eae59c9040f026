/*
 * Starts a child over three pipes and exchanges newline-terminated text with it. Writing, reading
 * a line and waiting for exit all do their waiting in pump(), which polls the pipes and moves
 * output into out_ and err_, so neither side can block the other while both have data to send.
 * read_line() cuts lines out of out_ using two offsets that pump() shifts when it compacts the
 * buffer. The exit status is collected once and kept in exit_status_, which the destructor
 * consults too. Nothing is locked, so an object must not be used by two threads at once.
 */
#include "support/worker_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <stdexcept>

#include "support/subprocess.h"

namespace {

constexpr size_t kChunkSize = 1 << 20;

// Returns {read end, write end}. Close-on-exec keeps the ends out of other children the test
// starts; a stray copy of a write end would hold back end-of-file.
std::pair<UniqueFd, UniqueFd> make_pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw_errno("pipe2");
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

void set_nonblocking(int fd) {
  if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) throw_errno("fcntl O_NONBLOCK");
}

// Clamped at 0 because a negative timeout makes poll() wait forever.
int ms_until(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

std::string tail(const std::string& s, size_t n = 4096) { return s.size() <= n ? s : "..." + s.substr(s.size() - n); }

}  // namespace

WorkerProcess::WorkerProcess(std::vector<std::string> env, std::string cwd, std::string binary)
    : binary_(std::move(binary)), chunk_(new char[kChunkSize]) {
  auto [in_read, in_write] = make_pipe();
  auto [out_read, out_write] = make_pipe();
  auto [err_read, err_write] = make_pipe();
  // Big pipes let multi-MiB lines through in few wakeups; failure is harmless.
  fcntl(out_read.get(), F_SETPIPE_SZ, static_cast<int>(kChunkSize));

  SpawnOptions options;
  options.argv = {binary_};
  options.env = std::move(env);
  options.cwd = std::move(cwd);
  options.stdin_fd = in_read.get();
  options.stdout_fd = out_write.get();
  options.stderr_fd = err_write.get();
  pid_ = spawn_process(options);

  // Only our ends move into members. The child's ends close when the constructor returns; if we
  // kept them, stdout would never reach end-of-file and a write to a dead child would not fail
  // with EPIPE.
  stdin_ = std::move(in_write);
  stdout_ = std::move(out_read);
  stderr_ = std::move(err_read);
  // O_NONBLOCK belongs to the open file description, and each pipe end has its own, so the child
  // still sees ordinary blocking streams.
  set_nonblocking(stdin_.get());
  set_nonblocking(stdout_.get());
  set_nonblocking(stderr_.get());
}

WorkerProcess::~WorkerProcess() {
  // Once the status has been collected the kernel may reuse the pid, so a kill here could hit an
  // unrelated process.
  if (exit_status_ || pid_ < 0) return;
  kill(pid_, SIGKILL);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// The colon check makes `field` match the whole name, not a prefix of a longer one. stol skips the
// padding and stops at the unit: "VmRSS:    1234 kB" gives 1234. Without a matching line the
// result is 0.
long WorkerProcess::status_kib(std::string_view field) const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
      return std::stol(line.substr(field.size() + 1));
  return 0;
}

long WorkerProcess::peak_rss_kib() const { return status_kib("VmHWM"); }

long WorkerProcess::rss_kib() const { return status_kib("VmRSS"); }

std::string WorkerProcess::describe() const { return binary_ + " (pid " + std::to_string(pid_) + ")"; }

// Reads until the pipe is empty, so `fd` must be non-blocking. At the end of the stream the
// descriptor is closed, which also takes it out of later polls; a pipe that has hung up would
// otherwise wake poll() at once every time.
void WorkerProcess::drain(UniqueFd& fd, std::string& buffer, bool& eof) {
  while (fd) {
    ssize_t n = read(fd.get(), chunk_.get(), kChunkSize);
    if (n > 0) {
      buffer.append(chunk_.get(), n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    eof = true;  // end of stream, or an error that leaves nothing more to read
    fd.reset();
  }
}

void WorkerProcess::pump(int timeout_ms, bool want_stdin_writable) {
  pollfd fds[3];
  nfds_t count = 0;
  if (stdout_) fds[count++] = {stdout_.get(), POLLIN, 0};
  if (stderr_) fds[count++] = {stderr_.get(), POLLIN, 0};
  if (want_stdin_writable && stdin_) fds[count++] = {stdin_.get(), POLLOUT, 0};
  // The poll results are not examined: drain() simply tries both pipes and returns on EAGAIN. With
  // no open pipe left, this is a plain sleep of `timeout_ms`.
  if (poll(fds, count, timeout_ms) < 0 && errno != EINTR) throw_errno("poll");
  // Drop consumed stdout before appending, so the buffer does not grow without bound.
  if (out_pos_ > 0 && out_pos_ >= out_.size() / 2) {
    out_.erase(0, out_pos_);
    out_scanned_ -= out_pos_;
    out_pos_ = 0;
  }
  drain(stdout_, out_, out_eof_);
  drain(stderr_, err_, err_eof_);
}

void WorkerProcess::write_raw(std::string_view bytes) {
  const auto bound = hang_bound();
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (!bytes.empty()) {
    if (!stdin_) throw std::runtime_error("write to " + describe() + " after close_stdin()");
    ssize_t n = write(stdin_.get(), bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(n);
      // The bound limits time without progress, not the whole write: each accepted piece starts it
      // anew.
      deadline = std::chrono::steady_clock::now() + bound;
      continue;
    }
    if (n < 0 && errno == EPIPE) {
      // Collects what the child wrote before it closed the pipe, so that the exception can show
      // its last stderr output.
      pump(0, false);
      throw std::runtime_error(describe() + " closed its stdin (EPIPE); stderr:\n" + tail(err_));
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) throw_errno("write to " + describe());
    if (std::chrono::steady_clock::now() >= deadline)
      throw std::runtime_error(describe() + " has not read its stdin for " + std::to_string(bound.count()) +
                               " ms; stderr:\n" + tail(err_));
    // Also empties the child's output while waiting for room. A child that echoes a large input
    // would otherwise block on its full stdout and stop reading.
    pump(ms_until(deadline), true);
  }
}

void WorkerProcess::send_line(std::string_view line) {
  std::string data;
  data.reserve(line.size() + 1);
  data.append(line);
  data.push_back('\n');
  write_raw(data);
}

std::optional<std::string> WorkerProcess::read_line(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The search resumes where the last one stopped, so a long line arriving in pieces is not
    // rescanned. For "ab\ncd" the first call returns "ab" and sets both offsets to 3; the next
    // finds no newline and moves out_scanned_ to 5.
    size_t newline = out_.find('\n', out_scanned_);
    if (newline != std::string::npos) {
      std::string line = out_.substr(out_pos_, newline - out_pos_);
      out_pos_ = out_scanned_ = newline + 1;
      return line;
    }
    out_scanned_ = out_.size();
    // Tested only after the search, so lines buffered before the end of the stream are still
    // delivered one by one.
    if (out_eof_) {
      if (out_pos_ == out_.size()) return std::nullopt;
      throw std::runtime_error(describe() +
                               " ended stdout in the middle of a line: " + tail(out_.substr(out_pos_), 512));
    }
    if (!stdout_) throw std::runtime_error("read_line from " + describe() + " after close_stdout()");
    if (std::chrono::steady_clock::now() >= deadline) {
      throw std::runtime_error("no complete line from " + describe() + " within " + std::to_string(timeout.count()) +
                               " ms (" + std::to_string(out_.size() - out_pos_) +
                               " bytes of a partial line buffered); stderr:\n" + tail(err_));
    }
    pump(ms_until(deadline), false);
  }
}

nlohmann::json WorkerProcess::request(const nlohmann::json& req, std::chrono::milliseconds timeout) {
  // dump() without indentation escapes newlines inside strings, so the request stays on one line.
  // The answer is simply the next stdout line: earlier output must have been read first, or it is
  // taken for the answer.
  send_line(req.dump());
  std::optional<std::string> line = read_line(timeout);
  if (!line) {
    throw std::runtime_error(describe() + " closed stdout instead of answering " + tail(req.dump(), 512) +
                             "; stderr:\n" + tail(err_));
  }
  try {
    return nlohmann::json::parse(*line);
  } catch (const nlohmann::json::parse_error& e) {
    throw std::runtime_error(describe() + " answered with invalid JSON (" + e.what() + "): " + tail(*line, 512));
  }
}

void WorkerProcess::close_stdin() { stdin_.reset(); }

void WorkerProcess::close_stdout() { stdout_.reset(); }

void WorkerProcess::reap_if_exited() {
  // A child can be waited for only once; a second waitpid() would fail with ECHILD. While the
  // child runs, WNOHANG returns 0 and exit_status_ stays empty.
  if (exit_status_) return;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) throw_errno("waitpid " + describe());
  if (r == pid_) exit_status_ = decode_wait_status(status);
}

int WorkerProcess::wait_exit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    reap_if_exited();
    if (exit_status_) {
      pump(0, false);  // the pipes hold whatever the child wrote last
      return *exit_status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      throw std::runtime_error(describe() + " did not exit within " + std::to_string(timeout.count()) +
                               " ms; stderr:\n" + tail(err_));
    }
    // An exit need not wake poll(), for instance when the pipes are already closed, so the status
    // is checked again at least about every 10 ms.
    pump(std::min(ms_until(deadline), 10), false);
  }
}

std::string WorkerProcess::read_stderr() {
  // Reaping comes before reading: if the child is found to have exited, the read that follows
  // picks up its last output.
  reap_if_exited();
  pump(0, false);
  return err_;
}
