// scripts/example-controller.py, the first controller a new user reads and
// runs: its transcript never shows the password, whatever the password
// holds, and it carries a whole session against a real server.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/loopback.h"
#include "support/session_helpers.h"
#include "support/sshd.h"
#include "support/subprocess.h"
#include "support/test_user.h"

namespace {

using nlohmann::json;

CommandResult run_example(int port, const std::string& user, const std::string& password,
                          const std::string& known_hosts, const std::string& command) {
  return run_command({"/usr/bin/python3", EXAMPLE_CONTROLLER, WORKER_BINARY, "127.0.0.1", std::to_string(port), user,
                      password, known_hosts, command});
}

// The requests the transcript shows ("> {...}" lines), parsed where they
// are JSON.
std::vector<json> shown_requests(const std::string& transcript) {
  std::vector<json> requests;
  std::istringstream in(transcript);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("> ", 0) == 0) {
      json request = json::parse(line.substr(2), nullptr, false);
      requests.push_back(request.is_discarded() ? json(line) : request);  // not JSON: kept as text
    }
  return requests;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Passwords that a mask applied to the encoded line misses or spreads: ones
// that JSON escapes, the empty one, and one letter that the line is full of.
TEST(ExampleController, MasksEveryPasswordInItsTranscript) {
  TempDir dir;
  const int port = free_port();  // nothing listens: the connect fails and the script stops
  const std::vector<std::string> passwords = {"s\u00e9cret\"pw", "\\", "", "e", "tab\there", "\u2713 \U0001F600"};
  for (const std::string& password : passwords) {
    SCOPED_TRACE(json(password).dump());
    const CommandResult run = run_example(port, "someone", password, dir / "known_hosts", "true");
    EXPECT_EQ(run.status, 1) << run.output;
    const auto requests = shown_requests(run.output);
    ASSERT_EQ(requests.size(), 1u) << run.output;
    const json expected = {{"action", "connect"},     {"known_hosts", dir / "known_hosts"},
                           {"hostname", "127.0.0.1"}, {"port", port},
                           {"username", "someone"},   {"password", "********"}};
    EXPECT_EQ(requests[0], expected) << run.output;
    EXPECT_EQ(count_of(run.output, "********"), 1u) << run.output;
    if (password.size() > 1) {
      const std::string escaped = json(password).dump();
      EXPECT_EQ(run.output.find(password), std::string::npos) << run.output;
      EXPECT_EQ(run.output.find(escaped.substr(1, escaped.size() - 2)), std::string::npos) << run.output;
    }
  }
}

TEST(ExampleController, RunsAWholeSession) {
  TempDir dir;
  Sshd server(SshdConfig{{"ed25519"}, {}});
  const TestUser& user = test_user();
  const CommandResult run =
      run_example(server.port(), user.name, user.password, dir / "state/known_hosts", "echo \"example-$((6*7))\"");
  EXPECT_EQ(run.status, 0) << run.output << server.log();
  EXPECT_NE(run.output.find("example-42\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("--- worker exited with status 0 ---"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find(user.password), std::string::npos) << "the password in the transcript";
  const auto requests = shown_requests(run.output);
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front()["password"], "********");
  EXPECT_EQ(requests.back(), json({{"action", "close"}}));
  EXPECT_EQ(read_file(dir / "state/known_hosts").rfind("[127.0.0.1]:" + std::to_string(server.port()) + " ", 0), 0u);
}

}  // namespace
