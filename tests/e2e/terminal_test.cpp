// The terminal a controller asks for in "invoke_shell": type, size and
// environment, end to end against a real OpenSSH server on 127.0.0.1. The
// shell itself reports what it got (`stty`, `$TERM`, its environment).
#include <gtest/gtest.h>

#include <string>

#include "support/session_helpers.h"
#include "support/sshd.h"
#include "support/worker_process.h"

namespace {

using nlohmann::json;

// Runs `command` in the shell and returns what it printed, found between
// two markers that the shell assembles, so that the echoed command line
// holds neither of them.
std::string output_of(WorkerProcess& worker, const std::string& command) {
  const std::string line = "echo B-$((6*7))-B; " + command + "; echo E-$((6*7))-E\r";
  const auto sent = worker.request({{"action", "send"}, {"data", line}});
  EXPECT_EQ(sent["ok"], true) << sent.dump();
  const std::string seen = recv_until(worker, "E-42-E\r\n");
  const std::string begin = "B-42-B\r\n";
  const auto from = seen.find(begin);
  if (from == std::string::npos) return "(no begin marker) " + seen;
  return seen.substr(from + begin.size(), seen.rfind("E-42-E") - from - begin.size());
}

json shell_request(const json& members) {
  json request = members;
  request["action"] = "invoke_shell";
  return request;
}

class Terminal : public testing::Test {
 protected:
  void connect() {
    const auto connected = worker.request(connect_request(server.port(), dir / "known_hosts"));
    ASSERT_EQ(connected["ok"], true) << connected.dump() << "\n" << server.log();
  }
  // A new shell with `members`; the channel time-out set for the helpers.
  void open(const json& members) {
    const auto opened = worker.request(shell_request(members));
    ASSERT_EQ(opened["ok"], true) << members.dump() << " -> " << opened.dump();
    ASSERT_EQ(worker.request({{"action", "settimeout"}, {"seconds", 10}})["ok"], true);
  }

  TempDir dir;
  Sshd server{SshdConfig{{"ed25519"}, {"AcceptEnv SSW_TEST_*"}}};
  WorkerProcess worker;
};

TEST_F(Terminal, SizeAndTypeAsAsked) {
  connect();
  const struct {
    json members;
    const char* expected;  // `stty size` (rows, columns), then [$TERM]
  } cases[] = {
      {{{"term", "vt100"}, {"width", 132}, {"height", 50}}, "50 132\r\n[vt100]\r\n"},
      {{{"width", 200}}, "24 200\r\n[xterm]\r\n"},
      {{{"height", 60}}, "60 80\r\n[xterm]\r\n"},
      {{{"term", "xterm-256color"}}, "24 80\r\n[xterm-256color]\r\n"},
      {{{"width", "120"}, {"height", 40.7}}, "40 120\r\n[xterm]\r\n"},  // whole-number conversions
      {{{"width", 1}, {"height", 1}}, "1 1\r\n[xterm]\r\n"},
      {{{"width", 10000}, {"height", 10000}}, "10000 10000\r\n[xterm]\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.members.dump());
    open(c.members);
    EXPECT_EQ(output_of(worker, "stty size; echo \"[$TERM]\""), c.expected);
  }
}

// A request without the new members gets libssh's own pseudo-terminal, as
// before they existed; asking for the same values explicitly changes
// nothing else about the terminal (its modes included).
TEST_F(Terminal, WithoutMembersTheTerminalIsAsBefore) {
  connect();
  open(json::object());
  EXPECT_EQ(output_of(worker, "stty size; echo \"[$TERM]\""), "24 80\r\n[xterm]\r\n");
  const std::string modes = output_of(worker, "stty -a");
  EXPECT_NE(modes.find("rows 24; columns 80;"), std::string::npos) << modes;

  open({{"term", "xterm"}, {"width", 80}, {"height", 24}, {"env", json::object()}});
  EXPECT_EQ(output_of(worker, "stty -a"), modes);
}

// A shell's own echo of a long command line breaks it where the terminal
// ends; a wide terminal keeps it whole.
TEST_F(Terminal, WideTerminalEchoesALongCommandOnOneLine) {
  connect();
  std::string word;
  while (word.size() < 295) word += "0123456789abcdefghij-";
  word.resize(295);
  const std::string command = "echo " + word;  // 300 characters
  ASSERT_EQ(command.size(), 300u);
  for (const int width : {500, 80}) {
    SCOPED_TRACE("width " + std::to_string(width));
    open({{"width", width}});
    recv_until(worker, "$ ");
    ASSERT_EQ(worker.request({{"action", "send"}, {"data", command + "\r"}})["ok"], true);
    // The echo ends with the line end of the return key; the output follows.
    const std::string seen = recv_until(worker, word + "\r\n");
    const bool whole = seen.find(command) != std::string::npos;
    EXPECT_EQ(whole, width == 500) << testing::PrintToString(seen);
  }
}

TEST_F(Terminal, EnvironmentReachesTheShellWhereTheServerAcceptsIt) {
  connect();
  // The test server accepts SSW_TEST_* only: the other variable is refused,
  // and that does not fail the request.
  open({{"env",
         {{"SSW_TEST_ONE", "hello world"},
          {"SSW_TEST_TEXT", "a'b\"c $HOME \u00fc \u2713"},
          {"SSW_TEST_EMPTY", ""},
          {"SSW_REFUSED", "nope"}}},
        {"term", "vt100"}});
  EXPECT_EQ(output_of(worker,
                      "printf '[%s]\\n' \"$SSW_TEST_ONE\" \"$SSW_TEST_TEXT\" \"${SSW_TEST_EMPTY-unset}\" "
                      "\"${SSW_REFUSED-unset}\" \"$TERM\""),
            "[hello world]\r\n[a'b\"c $HOME \u00fc \u2713]\r\n[]\r\n[unset]\r\n[vt100]\r\n");
}

// Every unusable member fails the request with InvalidArgument before any
// channel is opened: the shell in place stays the one in use.
TEST_F(Terminal, UnusableMembersFailAndChangeNothing) {
  connect();
  open(json::object());
  ASSERT_EQ(worker.request({{"action", "send"}, {"data", "MARK=first\r"}})["ok"], true);
  ASSERT_EQ(output_of(worker, "echo \"[$MARK]\""), "[first]\r\n");

  json many = json::object();
  for (int i = 0; i <= 256; ++i) many["V" + std::to_string(i)] = "x";
  const json cases[] = {
      {{"term", ""}},
      {{"term", std::string(256, 'x')}},
      {{"term", "vt\u0001100"}},
      {{"term", "xterm\n"}},
      {{"term", "xterm\u007f"}},
      {{"term", "xterm\u0085"}},  // a C1 control
      {{"term", 5}},
      {{"term", nullptr}},
      {{"width", 0}},
      {{"width", -80}},
      {{"width", 10001}},
      {{"width", "wide"}},
      {{"width", nullptr}},
      {{"width", true}},
      {{"height", 0}},
      {{"height", 1e12}},
      {{"height", json::array({24})}},
      {{"env", "LANG=C"}},
      {{"env", json::array({"LANG", "C"})}},
      {{"env", nullptr}},
      {{"env", {{"", "x"}}}},
      {{"env", {{"A=B", "x"}}}},
      {{"env", {{std::string("A\0B", 3), "x"}}}},
      {{"env", {{"SSW_TEST_A", 5}}}},
      {{"env", {{"SSW_TEST_A", nullptr}}}},
      {{"env", {{"SSW_TEST_A", json::array({"x"})}}}},
      {{"env", {{"SSW_TEST_A", {{"x", "y"}}}}}},
      {{"env", {{"SSW_TEST_A", std::string("x\0y", 3)}}}},
      {{"env", {{"SSW_TEST_A", std::string(32000, 'x')}}}},
      {{"env", many}},
      // A good member does not save a bad one beside it.
      {{"term", "vt100"}, {"width", 100}, {"height", 0}},
      {{"width", 100}, {"env", {{"SSW_TEST_A", "x"}, {"SSW_TEST_B", 1}}}},
  };
  for (const json& members : cases) {
    const auto answer = worker.request(shell_request(members));
    EXPECT_TRUE(starts_with(error_of(answer), "InvalidArgument: ")) << members.dump() << " -> " << answer.dump();
  }
  EXPECT_EQ(output_of(worker, "echo \"[$MARK]\""), "[first]\r\n");
}

// The slot comes first: without a connection, bad members do not matter.
TEST(TerminalWithoutConnection, SaysSoWhateverTheMembers) {
  WorkerProcess worker;
  const json requests[] = {
      {{"action", "invoke_shell"}, {"term", ""}, {"width", 0}, {"env", 5}},
  };
  for (const json& request : requests) {
    const auto answer = worker.request(request);
    EXPECT_TRUE(starts_with(error_of(answer), "NotConnected: ")) << request.dump() << " -> " << answer.dump();
  }
}

}  // namespace
