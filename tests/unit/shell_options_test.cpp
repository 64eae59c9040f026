// The members that shape a shell's terminal and the keep-alives, from the
// request line to the values handed to the session, in-process.
#include "worker/shell_options.h"

#include <gtest/gtest.h>

#include <string>

#include "common/errors.h"
#include "worker/request.h"
#include "worker/routes.h"

using worker::Json;

namespace {

// Parses the line as a request and reads the options from the result, so a test exercises both
// steps. Exceptions pass through: message_of relies on that to get at the text.
session::TerminalOptions options_of(const std::string& line) {
  return worker::terminal_options(worker::parse_request(line, worker::is_read_member));
}

// Only InvalidArgument is caught, so another exception type fails the test. A line that is
// accepted yields the fixed text at the end, which equals no expected message and so shows up as a
// mismatch.
std::string message_of(const std::string& line) {
  try {
    options_of(line);
  } catch (const common::InvalidArgument& e) {
    return e.what();
  }
  return "(no InvalidArgument)";
}

TEST(TerminalOptions, AbsentMembersAskForNothing) {
  const auto options = options_of(R"({"action": "invoke_shell"})");
  // These three are optionals, so false means that no value was given. An explicit 0 is a
  // different case: it is refused as out of range.
  EXPECT_FALSE(options.term);
  EXPECT_FALSE(options.width);
  EXPECT_FALSE(options.height);
  EXPECT_TRUE(options.env.empty());
}

TEST(TerminalOptions, ValuesAsGiven) {
  const auto options = options_of(
      R"({"term": "vt220", "width": "132", "height": 43.5, "env": {"LANG": "C.UTF-8", "A": "", "B": "x=y"}})");
  EXPECT_EQ(options.term, "vt220");
  EXPECT_EQ(options.width, 132);
  // Numbers need not be whole here: 43.5 comes out as 43. Digits in quotes are taken as well, as
  // the width shows.
  EXPECT_EQ(options.height, 43);
  using Env = std::vector<std::pair<std::string, std::string>>;
  // The variables come out sorted by name, not in request order: LANG is written first and arrives
  // last. An empty value is kept, and a value may hold "=", which a name may not.
  EXPECT_EQ(options.env, (Env{{"A", ""}, {"B", "x=y"}, {"LANG", "C.UTF-8"}}));
}

TEST(TerminalOptions, BoundsAreInclusive) {
  const std::string term(255, 't');
  // The limit covers name and value together: the one byte of "V" plus 31999 makes exactly 32000.
  // The two-byte name "AB" with a value of the same length makes 32001 and is refused in the next
  // test.
  const std::string value(32000 - 1, 'v');
  const auto options =
      options_of(R"({"term": ")" + term + R"(", "width": 10000, "height": 1, "env": {"V": ")" + value + R"("}})");
  EXPECT_EQ(options.term, term);
  EXPECT_EQ(options.width, 10000);
  EXPECT_EQ(options.height, 1);
  ASSERT_EQ(options.env.size(), 1u);
  // Anything but the C0 and C1 controls and DEL may be in a terminal name.
  EXPECT_EQ(options_of(R"({"term": "x \u00a0\u00e9\u2713~"})").term, "x \u00a0\u00e9\u2713~");
}

TEST(TerminalOptions, MessagesNameTheMember) {
  EXPECT_EQ(message_of(R"({"term": ""})"), "term is empty");
  EXPECT_EQ(message_of(R"({"term": ")" + std::string(256, 't') + "\"}"), "term is longer than 255 bytes");
  EXPECT_EQ(message_of(R"({"term": "a\u009bb"})"), "term holds a control character");
  EXPECT_EQ(message_of(R"({"term": ["xterm"]})"), "term must be text");
  EXPECT_EQ(message_of(R"({"width": 0})"), "width must be from 1 to 10000");
  EXPECT_EQ(message_of(R"({"height": 10001})"), "height must be from 1 to 10000");
  EXPECT_EQ(message_of(R"({"width": "x"})"), "width must be a whole number");
  EXPECT_EQ(message_of(R"({"env": []})"), "env must be an object");
  EXPECT_EQ(message_of(R"({"env": {"": "x"}})"), "env holds an empty name");
  EXPECT_EQ(message_of(R"({"env": {"A=B": "x"}})"), R"(env name "A=B" holds "=" or NUL)");
  EXPECT_EQ(message_of(R"({"env": {"A": 1}})"), R"(env value of "A" must be text)");
  EXPECT_EQ(message_of(R"({"env": {"A": "x\u0000"}})"), R"(env value of "A" holds NUL)");
  EXPECT_EQ(message_of(R"({"env": {"AB": ")" + std::string(31999, 'v') + "\"}}"),
            R"(env variable "AB" is longer than 32000 bytes)");
  // A long name is cut short in the message, never in the middle of a character.
  EXPECT_EQ(message_of(R"({"env": {")" + std::string(63, 'n') + R"(\u00e9": 1}})"),
            "env value of \"" + std::string(63, 'n') + "...\" must be text");
}

TEST(TerminalOptions, MembersAreReadInOrder) {
  // Each line has several bad members, and only the first one read is reported. The members are
  // written in reverse, so the result shows that the order is term, width, height, env whatever
  // the request's own order.
  EXPECT_EQ(message_of(R"({"env": 1, "height": 0, "width": 0, "term": ""})"), "term is empty");
  EXPECT_EQ(message_of(R"({"env": 1, "height": 0, "width": 0})"), "width must be from 1 to 10000");
  EXPECT_EQ(message_of(R"({"env": 1, "height": 0})"), "height must be from 1 to 10000");
}

TEST(KeepaliveCount, WholeNumberFromZero) {
  EXPECT_EQ(worker::keepalive_count(worker::parse_request(R"({"seconds": 5})", worker::is_read_member)), 0);
  EXPECT_EQ(worker::keepalive_count(worker::parse_request(R"({"count": " 3 "})", worker::is_read_member)), 3);
  EXPECT_EQ(worker::keepalive_count(worker::parse_request(R"({"count": 2147483647})", worker::is_read_member)),
            2147483647);
  // The second value is one more than a 32-bit int holds. A null is refused and not treated like
  // an absent count, which gives 0.
  for (const char* bad : {R"({"count": -1})", R"({"count": 2147483648})", R"({"count": null})", R"({"count": "2.5"})",
                          R"({"count": {}})"}) {
    EXPECT_THROW(worker::keepalive_count(worker::parse_request(bad, worker::is_read_member)), common::InvalidArgument)
        << bad;
  }
}

// The parser stops adding variables one past the limit, so a huge env does not grow the parsed
// request. That one extra entry is what lets terminal_options still see that there were too many.
TEST(ParseRequestEnv, KeepsOneVariableMoreThanAllowed) {
  std::string line = R"({"env": {)";
  for (std::size_t i = 0; i < 5 * worker::kMaxEnvVariables; ++i) line += "\"V" + std::to_string(i) + "\": \"x\", ";
  line += R"("V0": "last"}})";
  const Json r = worker::parse_request(line, worker::is_read_member);
  EXPECT_EQ(r["env"].size(), worker::kMaxEnvVariables + 1);
  EXPECT_EQ(r["env"]["V0"], "last") << "a name already kept still takes its later value";
  EXPECT_EQ(message_of(line), "env holds more than 256 variables");
}

}  // namespace
