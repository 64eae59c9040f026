/*
 * Starts child processes with chosen descriptors, environment and directory, and runs commands to
 * completion while feeding their input and collecting their output. A child that cannot exec sends
 * its errno back through a pipe, so the failure is thrown in the parent. The command runner builds
 * on this with two pipes and one poll loop under a deadline, and turns the wait status into a
 * single number.
 */
#include "support/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>

#include "support/unique_fd.h"

extern char** environ;

// Reads errno, so it has to be called before anything else can change it.
void throw_errno(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

namespace {

std::vector<std::string> merged_environment(const std::vector<std::string>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const std::string& entry : overrides) {
    std::string name = entry.substr(0, entry.find('='));
    std::erase_if(env, [&](const std::string& e) {
      // Matches the whole name: overriding "PATH" removes "PATH=..." but keeps "PATH_X=...".
      return e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=';
    });
    env.push_back(entry);
  }
  return env;
}

// The pointers refer into `strings`, which must outlive the result and stay unchanged. execve
// needs the null at the end.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

pid_t spawn_process(const SpawnOptions& options) {
  if (options.argv.empty()) throw std::runtime_error("spawn_process: empty argv");
  // Writing to a pipe whose reader has gone must give EPIPE, not kill the test.
  static const bool sigpipe_ignored = (signal(SIGPIPE, SIG_IGN), true);
  (void)sigpipe_ignored;

  // Prepared before the fork: in the child of a threaded process, another thread's lock on the
  // allocator would never be released.
  std::vector<std::string> argv_strings = options.argv;
  std::vector<std::string> env_strings = merged_environment(options.env);
  std::vector<char*> argv = c_strings(argv_strings);
  std::vector<char*> envp = c_strings(env_strings);

  UniqueFd dev_null(open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!dev_null) throw_errno("open /dev/null");
  int in = options.stdin_fd >= 0 ? options.stdin_fd : dev_null.get();
  int out = options.stdout_fd >= 0 ? options.stdout_fd : dev_null.get();
  int err = options.stderr_fd >= 0 ? options.stderr_fd : dev_null.get();

  // The child reports a failed exec through this pipe; a successful exec closes it.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) throw_errno("pipe2");
  UniqueFd report_read(report[0]), report_write(report[1]);

  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) throw_errno("fork");
  if (pid == 0) {
    if (options.end_with_parent) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);  // the parent ended before the line above
    }
    if (options.new_process_group) setpgid(0, 0);
    // Ignored signals and the signal mask survive an exec, so without this the command would
    // inherit the ignored SIGPIPE.
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // dup2 below may overwrite 0-2, so first move the sources out of the way.
    int fds[3] = {fcntl(in, F_DUPFD_CLOEXEC, 3), fcntl(out, F_DUPFD_CLOEXEC, 3), fcntl(err, F_DUPFD_CLOEXEC, 3)};
    // The copies made by dup2 are not close-on-exec, so 0-2 stay open in the command.
    for (int i = 0; i < 3; ++i) dup2(fds[i], i);
    // Marks the descriptors instead of closing them, as the report pipe is still needed if the
    // exec fails.
    close_range(3, UINT_MAX, CLOSE_RANGE_CLOEXEC);
    int error = 0;
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) {
      error = errno;
    } else {
      execve(argv[0], argv.data(), envp.data());
      error = errno;
    }
    (void)!write(report_write.get(), &error, sizeof error);
    _exit(127);
  }

  // While the parent holds a write end too, the read below would never see the end of the pipe
  // after a successful exec.
  report_write.reset();
  int error = 0;
  ssize_t n;
  do {
    n = read(report_read.get(), &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  // Bytes arrived, so the exec or chdir failed. The child is reaped, and its error becomes ours
  // for the message.
  if (n > 0) {
    waitpid(pid, nullptr, 0);
    errno = error;
    throw_errno("cannot start " + options.argv[0] + (options.cwd.empty() ? std::string() : " in " + options.cwd));
  }
  return pid;
}

int decode_wait_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Follows the shell's convention: death by SIGKILL, signal 9, gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

CommandResult run_command(const std::vector<std::string>& argv, std::string_view input,
                          std::chrono::milliseconds timeout) {
  int in_pipe[2], out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0) throw_errno("pipe2");
  UniqueFd in_read(in_pipe[0]), in_write(in_pipe[1]);
  if (pipe2(out_pipe, O_CLOEXEC) != 0) throw_errno("pipe2");
  UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);

  SpawnOptions options;
  options.argv = argv;
  options.stdin_fd = in_read.get();
  options.stdout_fd = out_write.get();
  options.stderr_fd = out_write.get();
  pid_t pid = spawn_process(options);
  // The child has its own copies. Keeping out_write open would hide the end of the output; keeping
  // in_read open would hide that the command has stopped reading.
  in_read.reset();
  out_write.reset();
  // A blocking write of a large input could hang while the command itself is stuck writing output
  // that nobody reads.
  fcntl(in_write.get(), F_SETFL, O_NONBLOCK);

  std::string command = argv[0];
  CommandResult result;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (out_read) {
    if (!input.empty() && in_write) {
      ssize_t n = write(in_write.get(), input.data(), input.size());
      if (n > 0) input.remove_prefix(n);
      if (n < 0 && errno != EAGAIN && errno != EINTR) input = {};  // the command closed its stdin
    }
    // Closing the pipe is what gives the command the end of its input; with no input this happens
    // on the first pass.
    if (input.empty()) in_write.reset();

    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      throw std::runtime_error(command + " did not finish in time; output so far:\n" + result.output);
    }
    pollfd fds[2] = {{out_read.get(), POLLIN, 0}, {in_write.get(), POLLOUT, 0}};
    // Once the input is closed, only the output entry is passed. After EINTR the revents are still
    // zero, so the loop goes round and works out the time left again.
    if (poll(fds, in_write ? 2 : 1, static_cast<int>(left.count())) < 0 && errno != EINTR) throw_errno("poll");
    if (fds[0].revents) {
      char buf[4096];
      ssize_t n = read(out_read.get(), buf, sizeof buf);
      if (n > 0) result.output.append(buf, n);
      // The end of the output, not the command's exit, ends the loop, so a process that inherited
      // the output keeps it going until the deadline.
      if (n == 0 || (n < 0 && errno != EINTR)) out_read.reset();
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw_errno("waitpid " + command);
  }
  result.status = decode_wait_status(status);
  return result;
}

std::string run_checked(const std::vector<std::string>& argv, std::string_view input) {
  CommandResult result = run_command(argv, input);
  if (result.status != 0) {
    std::string command;
    for (const std::string& a : argv) command += (command.empty() ? "" : " ") + a;
    throw std::runtime_error(command + " failed with status " + std::to_string(result.status) + ":\n" + result.output);
  }
  return result.output;
}
