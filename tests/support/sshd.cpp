/*
 * Runs a private sshd for a test and controls its whole process tree. Construction copies cached
 * host keys into a temp dir, writes a config, has sshd check it, and then starts the server,
 * trying another port if the chosen one is taken. Start-up is judged by polling sshd's log for its
 * listening message. Killing and freezing act on the server and on its descendants found through
 * /proc, because sshd forks processes for its connections.
 */
#include "support/sshd.h"

#include <algorithm>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/files.h"
#include "support/subprocess.h"
#include "support/unique_fd.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kSshd = "/usr/sbin/sshd";
constexpr const char* kSshKeygen = "/usr/bin/ssh-keygen";

std::string make_temp_dir(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + ".XXXXXX")).string();
  if (!mkdtemp(pattern.data())) throw_errno("mkdtemp " + pattern);
  return pattern;
}

void generate_key(const std::string& type, const std::string& path) {
  // ssh-keygen asks before it overwrites an existing key, so the old pair has to go first.
  fs::remove(path);
  fs::remove(path + ".pub");
  run_checked({kSshKeygen, "-q", "-t", type, "-N", "", "-C", "", "-f", path});
}

// Host keys are generated once per type per test process and copied into each
// server's dir; RSA generation is too slow to repeat for every test.
class KeyCache {
 public:
  ~KeyCache() {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }
  std::string key(const std::string& type) {
    // Held while the key is generated, so two threads asking for the same type cannot both write
    // its file.
    std::lock_guard lock(mutex_);
    if (dir_.empty()) dir_ = make_temp_dir("sshd-host-keys");
    std::string path = dir_ + "/ssh_host_" + type + "_key";
    if (!fs::exists(path + ".pub")) generate_key(type, path);
    return path;
  }

 private:
  std::mutex mutex_;
  std::string dir_;
};

KeyCache& key_cache() {
  static KeyCache cache;
  return cache;
}

// All live descendants of `root`, found through /proc.
std::set<pid_t> descendants(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      // atoi gives 0 for names that are not numbers, such as "self", and these are skipped.
      pid_t pid = atoi(entry->d_name);
      if (pid <= 0) continue;
      std::string stat = read_file(std::string("/proc/") + entry->d_name + "/stat");
      // The command name stands in parentheses and may itself contain spaces or ")", so the fields
      // are read after the last one. "42 (a) b) S 7" gives state S and parent 7.
      size_t paren = stat.rfind(')');
      if (paren == std::string::npos) continue;
      char state = 0;
      int ppid = 0;
      if (sscanf(stat.c_str() + paren + 1, " %c %d", &state, &ppid) == 2) children.emplace(ppid, pid);
    }
    closedir(proc);
  }
  std::set<pid_t> found;
  // The root seeds the walk without being added to the result. A pid is queued only when first
  // found, so the walk ends even if the entries, read while processes come and go, form a loop.
  std::vector<pid_t> todo = {root};
  while (!todo.empty()) {
    pid_t parent = todo.back();
    todo.pop_back();
    auto [begin, end] = children.equal_range(parent);
    for (auto it = begin; it != end; ++it)
      if (found.insert(it->second).second) todo.push_back(it->second);
  }
  return found;
}

}  // namespace

Sshd::Sshd(SshdConfig config) : config_(std::move(config)) {
  // sshd needs this directory for privilege separation. It may already exist from an earlier
  // server.
  if (mkdir("/run/sshd", 0755) != 0 && errno != EEXIST) throw_errno("mkdir /run/sshd");
  dir_ = make_temp_dir("sshd-test");
  try {
    for (const std::string& type : config_.key_types) {
      std::string cached = key_cache().key(type);
      fs::copy_file(cached, key_path(type));
      fs::copy_file(cached + ".pub", key_path(type) + ".pub");
      // sshd refuses a private host key that other users can read.
      fs::permissions(key_path(type), fs::perms::owner_read | fs::perms::owner_write);
    }
    port_ = free_port();
    write_config();
    // Test mode reads the config and keys without serving, so a bad extra line is reported as such
    // and not as a failed start.
    CommandResult check = run_command({kSshd, "-t", "-f", dir_ + "/sshd_config"});
    if (check.status != 0)
      throw std::runtime_error("sshd rejects its config " + dir_ + "/sshd_config:\n" + check.output);
    // Another process may take the port between free_port() and sshd's bind.
    bool started = false;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
      if (attempt > 0) {
        port_ = free_port();
        // The config names the port, and start() looks for port_ in the log, so both have to
        // change together.
        write_config();
      }
      started = start();
    }
    if (!started) throw std::runtime_error("sshd found no free port; log:\n" + log());
  } catch (...) {
    // The destructor does not run when a constructor throws, so the process and the directory are
    // cleaned up here.
    kill_server();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    throw;
  }
}

Sshd::~Sshd() {
  kill_server();
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

std::string Sshd::key_path(const std::string& type) const { return dir_ + "/ssh_host_" + type + "_key"; }

std::string Sshd::host_key_pub(const std::string& type) const {
  std::string path = key_path(type) + ".pub";
  if (!fs::exists(path)) throw std::runtime_error("this sshd has no " + type + " host key");
  return read_file(path);
}

std::string Sshd::log() const { return read_file(dir_ + "/sshd.log") + read_file(dir_ + "/sshd.stderr"); }

void Sshd::write_config() const {
  std::ofstream out(dir_ + "/sshd_config");
  for (const std::string& line : config_.extra) out << line << "\n";
  out << "ListenAddress 127.0.0.1:" << port_ << "\n"
      << "PidFile " << dir_ << "/sshd.pid\n";
  for (const std::string& type : config_.key_types) out << "HostKey " << key_path(type) << "\n";
  out << "PasswordAuthentication yes\n"
         "KbdInteractiveAuthentication no\n"
         "UsePAM no\n"
         "PermitRootLogin no\n"
         "PubkeyAuthentication no\n"
         "AuthorizedKeysFile none\n"
         "StrictModes no\n"
         "MaxSessions 50\n"
         "LogLevel VERBOSE\n"
         "PrintMotd no\n"
         "PrintLastLog no\n";
  // sshd keeps the last value of MaxStartups, not the first.
  const bool own_max_startups = std::any_of(config_.extra.begin(), config_.extra.end(),
                                            [](const std::string& line) { return line.starts_with("MaxStartups "); });
  if (!own_max_startups) out << "MaxStartups 200\n";
  // Flushing brings write errors to light here, before sshd reads a truncated config.
  if (!out.flush()) throw std::runtime_error("cannot write " + dir_ + "/sshd_config");
}

bool Sshd::start() {
  std::string log_path = dir_ + "/sshd.log";
  // After a restart on the same port, the earlier run's listening message is still in the log.
  // Searching from this offset keeps it from being taken for the new server's.
  size_t log_start = read_file(log_path).size();  // the log is kept across restarts
  UniqueFd stderr_file(open((dir_ + "/sshd.stderr").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!stderr_file) throw_errno("open sshd.stderr");

  SpawnOptions options;
  // With -D sshd stays in the foreground, so pid_ is the listening server itself and can be waited
  // for.
  options.argv = {kSshd, "-D", "-e", "-f", dir_ + "/sshd_config", "-E", log_path};
  options.stdout_fd = stderr_file.get();
  options.stderr_fd = stderr_file.get();
  options.new_process_group = true;
  options.end_with_parent = true;
  pid_ = spawn_process(options);

  std::string ready = "Server listening on 127.0.0.1 port " + std::to_string(port_) + ".";
  const auto bound = hang_bound();
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = read_file(log_path).substr(log_start);
    if (text.find(ready) != std::string::npos) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The process has been reaped and its pid may be reused, so kill_server must not signal it
      // any more.
      pid_ = -1;
      // Only this case returns false, which tells the callers to try again; any other early exit
      // throws.
      if (text.find("Address already in use") != std::string::npos) return false;
      throw std::runtime_error("sshd exited with status " + std::to_string(decode_wait_status(status)) +
                               " while starting; log:\n" + log());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::string text = log();
  kill_server();
  throw std::runtime_error("sshd did not start listening within " + std::to_string(bound.count()) + " ms; log:\n" +
                           text);
}

void Sshd::kill_server() {
  // Makes a second call do nothing. With pid_ at -1, kill would signal every process it is allowed
  // to.
  if (pid_ < 0) return;
  // Stop the whole tree before killing, so that nothing forks behind our back
  // and no child is reparented before we have seen it.
  std::set<pid_t> stopped = {pid_};
  kill(pid_, SIGSTOP);
  for (;;) {
    bool grew = false;
    // Repeats until a scan finds nobody new. If A forks B just before it is stopped, the first
    // scan finds A, the second finds B, and the third adds nothing and ends the loop.
    for (pid_t pid : descendants(pid_)) {
      if (stopped.insert(pid).second) {
        kill(pid, SIGSTOP);
        grew = true;
      }
    }
    if (!grew) break;
  }
  // SIGKILL also ends stopped processes, so no SIGCONT is needed.
  for (pid_t pid : stopped) kill(pid, SIGKILL);
  // Only the server is our child and can be waited for here.
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

void Sshd::signal_all(int signal) {
  if (pid_ < 0) return;
  // The server comes first: on a freeze it is told to stop before the scan, so that it does not go
  // on forking connection processes behind it.
  kill(pid_, signal);
  for (pid_t pid : descendants(pid_)) kill(pid, signal);
}

void Sshd::freeze() { signal_all(SIGSTOP); }

void Sshd::thaw() { signal_all(SIGCONT); }

void Sshd::restart_with_new_keys() {
  kill_server();
  for (const std::string& type : config_.key_types) {
    // Generated afresh and not taken from the key cache, which would hand back the same keys. Port
    // and config stay as they are, so a client finds a changed host key at a known address.
    generate_key(type, key_path(type));
  }
  // sshd uses SO_REUSEADDR, but give the old socket a moment if the port is
  // briefly still in use.
  for (int attempt = 0; attempt < 50; ++attempt) {
    // Other start-up failures throw out of start(), so just a taken port is retried, up to 50
    // times with 100 ms pauses.
    if (start()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  throw std::runtime_error("sshd could not listen again on port " + std::to_string(port_) + "; log:\n" + log());
}
