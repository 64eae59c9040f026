// The Python client (clients/python) driven by its own pytest suite against
// the built worker, the same throwaway sshd and the same test account as the
// other end-to-end tests. Each case runs one pytest file; the connection
// details reach pytest in environment variables, the password in a private
// file whose path is passed, never the password itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/hang_bound.h"
#include "support/sanitizer.h"
#include "support/session_helpers.h"
#include "support/sshd.h"
#include "support/subprocess.h"
#include "support/test_user.h"
#include "support/unique_fd.h"

namespace {

void write_private_file(const std::string& path, const std::string& text) {
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd || write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    throw_errno("writing " + path);
}

// `text` with every occurrence of `secret` replaced, so that no failure
// report can show the password.
std::string masked(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
    text.replace(at, secret.size(), "********");
  return text;
}

class PythonClient : public testing::TestWithParam<const char*> {};

TEST_P(PythonClient, PassesItsTests) {
  TempDir dir;
  // 100 sessions log in through a pool of a few at a time: sshd's default
  // MaxStartups (10:30:100) would start refusing at 10 unauthenticated.
  Sshd server(SshdConfig{{"ed25519"}, {"MaxStartups 200"}});
  const TestUser& user = test_user();
  write_private_file(dir / "password", user.password);
  const std::vector<std::string> argv = {
      "/usr/bin/env",
      "PYTHONDONTWRITEBYTECODE=1",
      "SSW_TEST_WORKER=" WORKER_BINARY,
      "SSW_TEST_WRONG_PIN_WORKER=" WRONG_PIN_WORKER_BINARY,
      "SSW_TEST_SOURCE_DIR=" SOURCE_DIR,
      "SSW_TEST_PORT=" + std::to_string(server.port()),
      "SSW_TEST_USER=" + user.name,
      "SSW_TEST_PASSWORD_FILE=" + (dir / "password"),
      "SSW_TEST_TIME_SCALE=" + std::to_string(time_scale()),
      std::string("SSW_TEST_SANITIZED=") + (kAddressSanitizer ? "1" : "0"),
      "/usr/bin/python3",
      "-m",
      "pytest",
      "-q",
      "-p",
      "no:cacheprovider",
      "--rootdir=" SOURCE_DIR "/clients/python",
      std::string(SOURCE_DIR "/clients/python/tests/") + GetParam(),
  };
  const CommandResult run = run_command(argv, {}, hang_bound(std::chrono::minutes(10)));
  EXPECT_EQ(run.status, 0) << masked(run.output, user.password) << server.log();
  // A skipped test here would be one that silently checks nothing.
  EXPECT_EQ(run.output.find(" skipped"), std::string::npos) << masked(run.output, user.password);
}

INSTANTIATE_TEST_SUITE_P(Files, PythonClient,
                         testing::Values("test_control.py", "test_session.py", "test_paste.py", "test_errors.py",
                                         "test_many_sessions.py", "test_quick_start.py"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = std::string(info.param).substr(5);  // without "test_"
                           name = name.substr(0, name.size() - 3);                // nor ".py"
                           std::string camel;
                           bool upper = true;
                           for (char c : name) {
                             if (c == '_') {
                               upper = true;
                             } else {
                               camel += upper ? static_cast<char>(toupper(c)) : c;
                               upper = false;
                             }
                           }
                           return camel;
                         });

}  // namespace
