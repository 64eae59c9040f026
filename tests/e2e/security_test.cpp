// What the worker must never do, whatever it is asked: show the password,
// rewrite or replace the host-key file, or take orders from the environment.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/session_helpers.h"
#include "support/sshd.h"
#include "support/subprocess.h"
#include "support/test_user.h"
#include "support/unique_fd.h"
#include "support/worker_process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  unsigned mode = 0;
  bool operator==(const FileId&) const = default;
};

FileId id_of(const std::string& path, bool follow = true) {
  struct stat st {};
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return {};
  return {st.st_dev, st.st_ino, static_cast<unsigned>(st.st_mode & 07777)};
}

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// ---------------------------------------------------------------------------
// The password

// A whole session in which the password (the right one, and wrong ones full
// of characters that need escaping) travels in every kind of request that
// can fail: no answer and nothing on standard error may contain it, raw or
// as JSON would escape it.
TEST(Password, NeverLeavesTheWorker) {
  Sshd server(SshdConfig{{"ed25519"}, {}});
  TempDir dir;
  const std::string kh = dir / "known_hosts";
  const std::string right = test_user().password;
  const std::vector<std::string> secrets = {right, "Wr0ng\"pa\\ss\nword-\u00e9\u2713", "x-" + random_password()};
  auto leaks = [&](const std::string& text) {
    for (const std::string& secret : secrets) {
      if (text.find(secret) != std::string::npos) return secret;
      const std::string escaped = json(secret).dump();
      if (text.find(escaped.substr(1, escaped.size() - 2)) != std::string::npos) return secret;
    }
    return std::string();
  };

  std::vector<std::string> lines;
  for (const std::string& secret : secrets) {
    json request = connect_request(server.port(), kh);
    request["password"] = secret;
    const std::string full = request.dump();
    const std::size_t at = full.find(json(secret).dump());
    lines.push_back(full);                                    // right: connects; wrong: AuthenticationFailed
    lines.push_back(full.substr(0, at + 6));                  // cut inside the password
    lines.push_back(full.substr(0, full.size() - 1) + ",}");  // trailing comma after it
    json bad_port = request;
    bad_port["port"] = "22" + secret;
    lines.push_back(bad_port.dump());
    json wrong_type = request;
    wrong_type["password"] = json::array({secret});
    lines.push_back(wrong_type.dump());
    json unsupported = request;
    unsupported["action"] = "Connect";
    lines.push_back(unsupported.dump());
    lines.push_back(R"({"action": "invoke_shell"})");
    lines.push_back(json{{"action", "settimeout"}, {"seconds", secret}}.dump());
  }

  WorkerProcess worker;
  for (const std::string& line : lines) {
    worker.send_line(line);
    const auto answer = worker.read_line();
    ASSERT_TRUE(answer.has_value()) << line;
    EXPECT_EQ(leaks(*answer), "") << "password in the answer " << *answer;
  }
  worker.close_stdin();
  EXPECT_EQ(worker.wait_exit(), 0);
  const std::string err = worker.read_stderr();
  EXPECT_EQ(leaks(err), "") << err.substr(0, 4000);
  EXPECT_EQ(err, "");
  EXPECT_EQ(leaks(read_file(kh)), "");
}

// ---------------------------------------------------------------------------
// The host-key file

// New hosts are added by appending to the same file: its inode never
// changes, every earlier byte stays, and no other file appears beside it.
TEST(HostKeyFile, IsOnlyEverAppendedTo) {
  std::vector<std::unique_ptr<Sshd>> servers;
  for (int i = 0; i < 3; ++i) servers.push_back(std::make_unique<Sshd>(SshdConfig{{"ed25519"}, {}}));
  TempDir dir;
  const std::string kh = dir / "known_hosts";
  std::string key = servers[0]->host_key_pub("ed25519");
  key = key.substr(0, key.find(' ', key.find(' ') + 1));
  std::string content = "# mine\n[192.0.2.1]:2222 " + key;
  std::ofstream(kh, std::ios::binary) << content;  // no final line feed
  ::chmod(kh.c_str(), 0600);
  const FileId before = id_of(kh);
  const auto names = names_in(dir.path());

  for (int round = 0; round < 2; ++round) {
    for (const auto& server : servers) {
      WorkerProcess worker;
      const auto answer = worker.request(connect_request(server->port(), kh));
      EXPECT_EQ(kind_of(answer), "ok") << answer.dump();
      const std::string now = read_file(kh);
      EXPECT_EQ(now.substr(0, content.size()), content) << "earlier bytes changed";
      EXPECT_EQ(id_of(kh), before) << "the file was replaced or its mode changed";
      content = now;
      worker.close_stdin();
      EXPECT_EQ(worker.wait_exit(), 0);
    }
  }
  EXPECT_EQ(names_in(dir.path()), names);
  for (const auto& server : servers) {
    const CommandResult found = run_command({"/usr/bin/ssh-keygen", "-F", host_name(server->port()), "-f", kh});
    EXPECT_EQ(found.status, 0) << content;
  }
}

// Whatever the umask of the controller, a directory the worker creates for
// the file is 0700 and the file 0600.
TEST(HostKeyFile, CreatedPrivateWhateverTheUmask) {
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    TempDir dir;
    const std::string kh = dir / "new/known_hosts";
    const mode_t old = ::umask(mask);  // inherited by the worker
    WorkerProcess worker;
    ::umask(old);
    json request = connect_request(1, kh);
    request.erase("hostname");
    EXPECT_EQ(kind_of(worker.request(request)), "MissingMember");
    EXPECT_EQ(id_of(dir / "new").mode, 0700u);
    EXPECT_EQ(id_of(kh).mode, 0600u);
    worker.close_stdin();
    EXPECT_EQ(worker.wait_exit(), 0);
  }
}

// A symbolic link at the path is followed: the entry lands in its target,
// the link stays as it was and no temporary file shows up on either side.
TEST(HostKeyFile, SymbolicLinkIsFollowed) {
  Sshd server(SshdConfig{{"ed25519"}, {}});
  struct Case {
    const char* name;
    bool target_exists;
  };
  for (const Case c : {Case{"link to an existing file", true}, Case{"dangling link", false}}) {
    SCOPED_TRACE(c.name);
    TempDir link_dir, target_dir;
    const std::string link = link_dir / "known_hosts", target = target_dir / "real_known_hosts";
    if (c.target_exists) {
      std::ofstream(target) << "# kept\n";
      ::chmod(target.c_str(), 0644);
    }
    fs::create_symlink(target, link);
    const auto link_names = names_in(link_dir.path());

    WorkerProcess worker;
    const auto answer = worker.request(connect_request(server.port(), link));
    EXPECT_EQ(kind_of(answer), "ok") << answer.dump();
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), target);
    const std::string content = read_file(target);
    EXPECT_EQ(content.rfind(c.target_exists ? "# kept\n" : "", 0), 0u) << content;
    EXPECT_NE(content.find(host_name(server.port()) + " ssh-ed25519 "), std::string::npos) << content;
    EXPECT_EQ(id_of(target).mode, 0600u);
    EXPECT_EQ(names_in(link_dir.path()), link_names);
    EXPECT_EQ(names_in(target_dir.path()), std::set<std::string>{"real_known_hosts"});
    worker.close_stdin();
    EXPECT_EQ(worker.wait_exit(), 0);
  }
}

// ---------------------------------------------------------------------------
// The environment

// A live agent socket is never contacted, and a user configuration whose
// proxy command would leave a mark is never read.
TEST(Environment, LiveAgentAndProxyCommandAreIgnored) {
  Sshd server(SshdConfig{{"ed25519"}, {}});
  TempDir home, dir;
  const std::string agent_path = dir / "agent.sock";
  UniqueFd agent(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  ASSERT_TRUE(agent);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, agent_path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(agent.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(agent.get(), 8), 0);

  const std::string mark = dir / "proxy-ran";
  fs::create_directory(home / ".ssh");
  std::ofstream(home / ".ssh/config") << "Host *\n  ProxyCommand /usr/bin/touch " << mark << "\n"
                                      << "  IdentityAgent " << agent_path << "\n";
  WorkerProcess worker({"HOME=" + home.path(), "SSH_AUTH_SOCK=" + agent_path, "LIBSSH_DEBUG=4"});
  const auto answer = worker.request(connect_request(server.port(), dir / "known_hosts"));
  EXPECT_EQ(kind_of(answer), "ok") << answer.dump();
  EXPECT_EQ(worker.request({{"action", "invoke_shell"}})["ok"], true);
  EXPECT_EQ(worker.request({{"action", "close"}}), json({{"ok", true}}));
  EXPECT_EQ(worker.wait_exit(), 0);
  EXPECT_EQ(worker.read_stderr(), "");

  UniqueFd contact(::accept(agent.get(), nullptr, nullptr));
  EXPECT_FALSE(contact) << "the worker connected to the agent socket";
  EXPECT_FALSE(fs::exists(mark)) << "the proxy command ran";
}

}  // namespace
