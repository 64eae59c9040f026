// The line protocol as the controller sees it, with no SSH server involved:
// one answer per request line, exact bytes, errors that keep the worker
// running, the version gate and a controller that stops reading.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/session_helpers.h"
#include "support/sshd.h"
#include "support/subprocess.h"
#include "support/test_user.h"
#include "support/unique_fd.h"
#include "support/worker_process.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The whole line expected from the wrong-pin binary, compared byte for byte. Unlike the other
// errors tested here it has no "Kind: " prefix. It names the libssh version found at run time, so
// the text holds only on a machine with 0.10.6 and must change together with that release.
constexpr const char* kWrongPinMessage =
    R"({"ok": false, "error": "Legacy worker requires libssh 0.0.0-not-installed; found 0.10.6."})";

// Next response line; fails the test if none comes.
std::string answer(WorkerProcess& worker) {
  // An ASSERT macro cannot be used in a function that returns a value, so a missing line is
  // recorded with ADD_FAILURE and an empty string is returned. Callers that parse it then get a
  // JSON exception, which ends the test there instead of letting it go on with a dead worker.
  auto line = worker.read_line();
  if (!line) {
    ADD_FAILURE() << "the worker ended its output instead of answering";
    return {};
  }
  return *line;
}

// Takes the raw answer line. A line that is not JSON makes json::parse throw, which fails the
// test. An answer of {"ok": true} records a failure without stopping and returns an empty text,
// which callers can use to tell that a request was accepted.
std::string error_of(const std::string& line) {
  const json parsed = json::parse(line);
  // The default of true makes an answer without "ok" fail as well.
  EXPECT_EQ(parsed.value("ok", true), false) << line;
  return parsed.value("error", std::string());
}

// Builds properly closed nesting: depth 2 gives "[[]]".
std::string nested_arrays(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Input that ends before the first line is a normal end: no answer, nothing on stderr, and status
// 0 rather than the 3 of a lost stdout or the 2 of a refused version.
TEST(Protocol, EmptyInputEndsQuietlyWithStatusZero) {
  WorkerProcess worker;
  worker.close_stdin();
  EXPECT_EQ(worker.read_line(), std::nullopt);
  EXPECT_EQ(worker.wait_exit(), 0);
  EXPECT_EQ(worker.read_stderr(), "");
}

TEST(Protocol, CloseBeforeConnectAnswersOkAndExits) {
  WorkerProcess worker;
  expect_clean_close(worker);
}

TEST(Protocol, EndOfInputAfterRequestsEndsWithStatusZero) {
  WorkerProcess worker;
  worker.send_line(R"({"action":"recv_ready"})");
  // Searching backwards from position 0 can match only at position 0, so a result of 0 means
  // "starts with" and anything else is npos. The same idiom is used throughout the file where only
  // the kind of an error is fixed and its wording is left free.
  EXPECT_EQ(error_of(answer(worker)).rfind("NotConnected: ", 0), 0u);
  worker.close_stdin();
  EXPECT_EQ(worker.read_line(), std::nullopt);
  EXPECT_EQ(worker.wait_exit(), 0);
  EXPECT_EQ(worker.read_stderr(), "");
}

// Each bad line gets exactly one error answer of its kind, in order between
// the answers to its neighbours, and the worker carries on.
TEST(Protocol, MalformedLinesAreAnsweredInOrderAndTheWorkerGoesOn) {
  struct Case {
    const char* name;
    std::string line;
    const char* kind;
  };
  // Sent only in the truncated object, but looked for in every ParseError answer below.
  const std::string secret = "Trunc-Secret-4711";
  // The kind shows how far a line got. Text that is no JSON gives ParseError; valid JSON that is
  // not an object gives InvalidRequest, even 100000 arrays deep; an object whose action needs a
  // connection gives NotConnected. So the padded 64 MiB request (67108864 bytes of padding) and
  // the deeply nested member must be parsed whole, with neither size nor depth counting as an
  // error.
  const std::vector<Case> cases = {
      {"blank line", "", "ParseError"},
      {"only spaces", "   \t ", "ParseError"},
      {"array", "[1]", "InvalidRequest"},
      {"number", "42", "InvalidRequest"},
      {"text", R"("close")", "InvalidRequest"},
      {"null", "null", "InvalidRequest"},
      {"two objects on one line", R"({"action":"close"} {"action":"close"})", "ParseError"},
      {"invalid UTF-8 in a text", "{\"action\":\"recv_ready\",\"x\":\"\xff\xfe\"}", "ParseError"},
      {"overlong UTF-8 in a text", "{\"action\":\"recv_ready\",\"x\":\"\xc0\xaf\"}", "ParseError"},
      {"UTF-8 encoded surrogate", "{\"action\":\"recv_ready\",\"x\":\"\xed\xa0\x80\"}", "ParseError"},
      {"invalid UTF-8 outside a text", "{\"action\":\"close\"}\xc3\x28", "ParseError"},
      {"64 MiB of junk", std::string(64 << 20, 'x'), "ParseError"},
      {"64 MiB request", R"({"action":"recv_ready","pad":")" + std::string(64 << 20, 'p') + R"("})", "NotConnected"},
      {"100000 nested arrays", nested_arrays(100000), "InvalidRequest"},
      {"100000 nested arrays in a request", R"({"action":"recv_ready","x":)" + nested_arrays(100000) + "}",
       "NotConnected"},
      {"100000 unclosed arrays", std::string(100000, '['), "ParseError"},
      {"truncated object with a password", R"({"action":"connect","username":"u","password":")" + secret, "ParseError"},
  };

  WorkerProcess worker;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An unsupported action is quoted in its error, so a unique name marks which request an answer
    // belongs to. The counter runs on across the cases: the first uses marker-0 and marker-1, the
    // second marker-2 and marker-3. A skipped or doubled answer therefore shows up as the wrong
    // marker at once.
    const std::string before = "marker-" + std::to_string(n++);
    const std::string after = "marker-" + std::to_string(n++);
    // All three lines are sent before any answer is read, so the bad line has a request waiting
    // behind it. A worker that dropped or swallowed input after an error would lose the second
    // marker.
    worker.send_line(json{{"action", before}}.dump());
    worker.send_line(c.line);
    worker.send_line(json{{"action", after}}.dump());

    EXPECT_EQ(error_of(answer(worker)), "InvalidArgument: Unsupported action: " + before);
    const std::string line = answer(worker);
    // Fatal on purpose: the checks below print the line when they fail, and an answer that echoed
    // a 64 MiB request would flood the log.
    ASSERT_LT(line.size(), 4096u) << "the answer echoes the request";
    const std::string error = error_of(line);
    EXPECT_EQ(error.rfind(std::string(c.kind) + ": ", 0), 0u) << line;
    // A parse error may say where the text broke but must not quote it. The fragments searched for
    // come from the cases themselves: "close" from the lines with bytes after an object, the
    // password from the truncated one, and "xxxx" from the junk.
    if (std::string(c.kind) == "ParseError") {
      EXPECT_NE(error.find_first_of("0123456789"), std::string::npos) << "no byte position: " << line;
      EXPECT_EQ(error.find("close"), std::string::npos) << line;
      EXPECT_EQ(error.find(secret), std::string::npos) << line;
      EXPECT_EQ(error.find("xxxx"), std::string::npos) << line;
    }
    EXPECT_EQ(error_of(answer(worker)), "InvalidArgument: Unsupported action: " + after);
  }
  expect_clean_close(worker);
}

// A NUL byte is not JSON anywhere in a line: it must not end the request
// early and let what came before it through. Each case gets its own worker,
// since a wrongly accepted "close" ends it.
TEST(Protocol, NulBytesMakeTheLineInvalid) {
  // Built by count, because a string made from the literal "\0" would end at the NUL and be empty.
  // Adding this one to a literal keeps the byte and whatever follows it.
  const std::string nul(1, '\0');
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"after an object", R"({"action":"close"})" + nul},
      {"after an object, then more bytes", R"({"action":"close"})" + nul + "x"},
      {"after an object, then another object", R"({"action":"close"})" + nul + R"({"action":"close"})"},
      {"inside a text", R"({"action":"clo)" + nul + R"(se"})"},
      {"alone", nul},
  };
  for (const auto& [name, line] : cases) {
    SCOPED_TRACE(name);
    WorkerProcess worker;
    // A reader that treated the line as a C string would see only {"action":"close"} in the first
    // three cases and answer ok. error_of then returns an empty text, which the loop uses to skip
    // the final close.
    worker.send_line(line);
    const std::string got = answer(worker);
    const std::string error = error_of(got);
    EXPECT_EQ(error.rfind("ParseError: ", 0), 0u) << got;
    if (error.empty()) continue;  // taken for "close": the worker is gone
    expect_clean_close(worker);
  }
}

// Action names are matched exactly, with no trimming and no change of case. A text is quoted in
// the error without its quotation marks, any other value as its JSON text, so the array appears as
// ["close"]. An absent action reads the same as null.
TEST(Protocol, UnsupportedActionsNameTheActionAsGiven) {
  struct Case {
    const char* name;
    json request;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"wrong case", {{"action", "Connect"}}, "Connect"},
      {"trailing space", {{"action", "recv "}}, "recv "},
      {"leading space", {{"action", " close"}}, " close"},
      {"empty text", {{"action", ""}}, ""},
      {"number", {{"action", 5}}, "5"},
      {"boolean", {{"action", true}}, "true"},
      {"null", {{"action", nullptr}}, "null"},
      {"array", {{"action", json::array({"close"})}}, R"(["close"])"},
      {"absent", json::object({{"hostname", "x"}}), "null"},
      {"empty object", json::object(), "null"},
  };
  WorkerProcess worker;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    worker.send_line(c.request.dump());
    EXPECT_EQ(error_of(answer(worker)), std::string("InvalidArgument: Unsupported action: ") + c.expected);
  }
  expect_clean_close(worker);
}

// One worker takes all the requests, so this also shows that a NotConnected answer leaves it ready
// for the next line.
TEST(Protocol, ShellActionsBeforeConnectFailNotConnected) {
  const std::vector<json> requests = {
      {{"action", "invoke_shell"}},
      {{"action", "keepalive"}, {"seconds", 5}},
      {{"action", "keepalive"}},  // the missing member does not matter without a connection
      {{"action", "settimeout"}, {"seconds", 1}},
      {{"action", "send"}, {"data", "ls\n"}},
      {{"action", "recv_ready"}},
      {{"action", "recv"}, {"size", 10}},
      {{"action", "recv"}},
  };
  WorkerProcess worker;
  for (const json& request : requests) {
    SCOPED_TRACE(request.dump());
    worker.send_line(request.dump());
    EXPECT_EQ(error_of(answer(worker)).rfind("NotConnected: ", 0), 0u);
  }
  expect_clean_close(worker);
}

// Members of "connect" are checked before any connection is attempted; the
// port is closed, so a conversion that wrongly succeeds shows up as a
// ConnectionError instead.
TEST(Protocol, ConnectMembersAreCheckedInOrder) {
  TempDir dir;
  const std::string kh = dir / "known_hosts";
  const int port = free_port();
  // A request that is right in every member. The two helpers below change one member of a fresh
  // copy, so an error can only come from that member and no case affects another.
  auto full = [&] {
    return json{{"action", "connect"}, {"known_hosts", kh},     {"hostname", "127.0.0.1"},
                {"port", port},        {"username", "someone"}, {"password", "pw"},
                {"timeout", 5}};
  };
  auto without = [&](const char* member) {
    json request = full();
    request.erase(member);
    return request;
  };
  auto with = [&](const char* member, json value) {
    json request = full();
    request[member] = std::move(value);
    return request;
  };

  struct Case {
    std::string name;
    json request;
    std::string expected;  // the whole error, or "Kind: " for the kind alone
  };
  // nlohmann::json keeps members sorted by name, so "hostname" stands before "known_hosts" in the
  // text that is sent. That the empty request is answered with known_hosts therefore fixes the
  // worker's own reading order, not the order of the request.
  std::vector<Case> cases = {
      {"no members", {{"action", "connect"}}, "MissingMember: known_hosts"},
      {"no known_hosts", without("known_hosts"), "MissingMember: known_hosts"},
      {"no hostname", without("hostname"), "MissingMember: hostname"},
      {"no port", without("port"), "MissingMember: port"},
      {"no username", without("username"), "MissingMember: username"},
      {"no password", without("password"), "MissingMember: password"},
      {"known_hosts a number", with("known_hosts", 5), "InvalidArgument: "},
      {"known_hosts null", with("known_hosts", nullptr), "InvalidArgument: "},
      {"hostname a number", with("hostname", 127), "InvalidArgument: "},
      {"hostname an array", with("hostname", json::array({"127.0.0.1"})), "InvalidArgument: "},
      {"username null", with("username", nullptr), "InvalidArgument: "},
      {"username an object", with("username", json::object()), "InvalidArgument: "},
      {"password a number", with("password", 1234), "InvalidArgument: "},
      {"password false", with("password", false), "InvalidArgument: "},
  };
  // Several members missing: the first in reading order is named.
  {
    json request = without("hostname");
    request.erase("username");
    cases.push_back({"no hostname nor username", request, "MissingMember: hostname"});
  }
  // Ports run from 1 to 65535, so 0 and 65536 are tried on either side, as numbers and as texts.
  // Booleans must not pass as 1 or 0, "0x16" must not be read as hexadecimal 22, and "22 22" must
  // not be cut at the space. The huge values would overflow an integer if converted without a
  // range check first.
  for (const json& bad_port :
       {json("22.0"), json("22.7"), json(nullptr), json(true), json(false), json::array({22}), json::object(), json(0),
        json(65536), json(-1), json(1e300), json(-1e300), json("0"), json("65536"), json("abc"), json(""), json("0x16"),
        json("22 22"), json("99999999999999999999999")}) {
    // dump() keeps the quotation marks of a text, so the trace tells port "0" from port 0.
    cases.push_back({"port " + bad_port.dump(), with("port", bad_port), "InvalidArgument: "});
  }
  // NaN and infinity come as texts because JSON has no number for them. NaN compares false with
  // every bound, so a check for "less than zero" alone would let it through, and "1e999" is beyond
  // the range of a double although it is written as an ordinary number.
  for (const json& bad_timeout :
       {json(nullptr), json("nan"), json("NaN"), json("inf"), json("-inf"), json("infinity"), json(-1), json(-0.5),
        json("-1"), json(true), json("abc"), json(""), json::array({1}), json("1e999")}) {
    cases.push_back({"timeout " + bad_timeout.dump(), with("timeout", bad_timeout), "InvalidArgument: "});
  }

  WorkerProcess worker;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    worker.send_line(c.request.dump());
    const std::string error = error_of(answer(worker));
    // The expected text chooses the comparison: "InvalidArgument: " ends in a colon and a space,
    // so only the start is compared, while "MissingMember: port" does not and must match whole.
    if (c.expected.ends_with(": ")) EXPECT_EQ(error.rfind(c.expected, 0), 0u) << error;
    else EXPECT_EQ(error, c.expected);
  }
  expect_clean_close(worker);
}

// Whole lines, byte for byte: separators, member order and text escaping.
TEST(Protocol, ResponsesHaveTheExactLayout) {
  // Requests and answers are kept as raw text. Parsing the answer would hide the spaces after
  // colons and commas, the member order and the choice of escapes, which are what is tested here.
  struct Case {
    const char* name;
    std::string request;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"unsupported action", R"({"action":"Connect"})",
       R"({"ok": false, "error": "InvalidArgument: Unsupported action: Connect"})"},
      {"number as action", R"({"action":5})", R"({"ok": false, "error": "InvalidArgument: Unsupported action: 5"})"},
      {"absent action", R"({})", R"({"ok": false, "error": "InvalidArgument: Unsupported action: null"})"},
      {"missing member", R"({"action":"connect"})", R"({"ok": false, "error": "MissingMember: known_hosts"})"},
      {"escapes", R"({"action":"q\"b\\s\/n\nr\rt\tb\bf\fx\u0001y\u001fz\u001b"})",
       R"({"ok": false, "error": "InvalidArgument: Unsupported action: q\"b\\s/n\nr\rt\tb\bf\fx\u0001y\u001fz\u001b"})"},
      {"non-ASCII stays unescaped", R"({"action":"caf\u00e9 \u20ac \ud83d\ude00"})",
       "{\"ok\": false, \"error\": \"InvalidArgument: Unsupported action: caf\xc3\xa9 \xe2\x82\xac "
       "\xf0\x9f\x98\x80\"}"},
      {"raw UTF-8 in the request", "{\"action\":\"\xc3\xa9t\xc3\xa9\"}",
       "{\"ok\": false, \"error\": \"InvalidArgument: Unsupported action: \xc3\xa9t\xc3\xa9\"}"},
      {"NUL inside the action, whole", R"({"action":"a\u0000b"})",
       R"({"ok": false, "error": "InvalidArgument: Unsupported action: a\u0000b"})"},
  };
  WorkerProcess worker;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    worker.send_line(c.request);
    EXPECT_EQ(answer(worker), c.expected);
  }
  // Written out instead of using expect_clean_close, so that the bytes of the success answer are
  // fixed too.
  worker.send_line(R"({"action":"close"})");
  EXPECT_EQ(answer(worker), R"({"ok": true})");
  EXPECT_EQ(worker.read_line(), std::nullopt);
  EXPECT_EQ(worker.wait_exit(), 0);
}

// A NotConnected answer, checked as raw text for the shape of every error line.
TEST(Protocol, ErrorLinesCarryOnlyOkAndError) {
  WorkerProcess worker;
  worker.send_line(R"({"action":"recv"})");
  const std::string line = answer(worker);
  EXPECT_TRUE(line.starts_with(R"({"ok": false, "error": "NotConnected: )")) << line;
  // The raw literal holds just two characters, a quotation mark and a brace: the error text is the
  // last thing on the line. The member count below rules out a third member.
  EXPECT_TRUE(line.ends_with(R"("})")) << line;
  EXPECT_EQ(json::parse(line).size(), 2u) << line;
  expect_clean_close(worker);
}

TEST(Protocol, LastLineWithoutLineFeedIsAnswered) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> expected;  // answers, by prefix
  };
  const std::vector<Case> cases = {
      {"request alone", R"({"action":"recv_ready"})", {R"({"ok": false, "error": "NotConnected: )"}},
      {"after a full line",
       "{\"action\":\"Connect\"}\n{\"action\":\"recv_ready\"}",
       {R"({"ok": false, "error": "InvalidArgument: Unsupported action: Connect"})",
        R"({"ok": false, "error": "NotConnected: )"}},
      {"close", R"({"action":"close"})", {R"({"ok": true})"}},
      {"malformed", R"({"action":)", {R"({"ok": false, "error": "ParseError: )"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerProcess worker;
    // The bytes go out as they stand, with no line feed added, so only the end of input can
    // complete the last request.
    worker.write_raw(c.bytes);
    worker.close_stdin();
    for (const std::string& prefix : c.expected) {
      const std::string line = answer(worker);
      EXPECT_TRUE(line.starts_with(prefix)) << line;
    }
    // The loop reads one answer for each expected prefix; the end of output here proves there was
    // no extra one, such as an answer to an empty line after the last request.
    EXPECT_EQ(worker.read_line(), std::nullopt);
    EXPECT_EQ(worker.wait_exit(), 0);
    EXPECT_EQ(worker.read_stderr(), "");
  }
}

// Failing requests that carry a password, in every way that could tempt an
// error message to quote it.
TEST(Protocol, PasswordNeverAppearsInAnswers) {
  TempDir dir;
  // Random, so it cannot match the fixed wording of an error by chance. The eight characters
  // searched for below are "Pw-" and five random ones, which also catches an answer that quotes
  // only the beginning.
  const std::string password = "Pw-" + random_password();
  const int port = free_port();
  json base = {{"action", "connect"}, {"known_hosts", dir / "kh"}, {"hostname", "127.0.0.1"},
               {"port", port},        {"username", "someone"},     {"password", password},
               {"timeout", 5}};
  auto with = [&](const char* member, json value) {
    json request = base;
    request[member] = std::move(value);
    return request;
  };
  json no_user = base;
  no_user.erase("username");
  // The cuts below look for the password in this text, which works only while it contains no
  // character that JSON escapes. With one, find() would return npos and the lines would be cut in
  // the wrong place.
  const std::string dumped = base.dump();
  const std::vector<std::string> lines = {
      dumped,                       // closed port: ConnectionError
      with("port", "22.5").dump(),  // InvalidArgument before connecting
      with("timeout", "nan").dump(),
      with("hostname", "bad host").dump(),
      no_user.dump(),                                                  // MissingMember
      with("password", password + std::string(1, '\0') + "x").dump(),  // NUL in the password
      with("username", json::array({password})).dump(),
      with("action", "Connect").dump(),                           // unsupported action, password member beside it
      dumped.substr(0, dumped.find(password) + password.size()),  // cut right after the password
      dumped.substr(0, dumped.find(password) + 5),                // cut inside it
      dumped + " {}",
      dumped.substr(0, dumped.size() - 1) + ",}",  // trailing comma after the password
  };
  WorkerProcess worker;
  for (const std::string& line : lines) {
    worker.send_line(line);
    const std::string got = answer(worker);
    EXPECT_EQ(json::parse(got).value("ok", true), false) << got;
    EXPECT_EQ(got.find(password), std::string::npos) << got;
    EXPECT_EQ(got.find(password.substr(0, 8)), std::string::npos) << got;
  }
  expect_clean_close(worker);
}

// Status 3 wins whatever the request was, even for "close", which otherwise ends with 0.
TEST(Protocol, ClosedStdoutEndsTheWorkerWithStatusThree) {
  const std::vector<std::string> lines = {
      R"({"action":"recv_ready"})",
      R"({"action":"close"})",
      "not json",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    WorkerProcess worker;
    worker.close_stdout();
    worker.send_line(line);
    // A worker that left SIGPIPE at its default action would be killed by its first write and show
    // as 141, that is 128 + 13.
    EXPECT_EQ(worker.wait_exit(), 3) << "128+n means killed by signal n";
    EXPECT_EQ(worker.read_stderr(), "");
  }
}

TEST(Protocol, ClosedStdoutIsNoticedAfterEarlierAnswers) {
  // The first answer is read before stdout is closed, so the worker is known to be running and to
  // have written successfully once.
  WorkerProcess worker;
  worker.send_line(R"({"action":"recv_ready"})");
  EXPECT_EQ(error_of(answer(worker)).rfind("NotConnected: ", 0), 0u);
  worker.close_stdout();
  // The worker may notice the closed stdout while idle and end before this
  // line reaches it: a write that finds its stdin closed is that same outcome.
  try {
    worker.send_line(R"({"action":"recv_ready"})");
  } catch (const std::exception&) {
  }
  EXPECT_EQ(worker.wait_exit(), 3);
  EXPECT_EQ(worker.read_stderr(), "");
}

// Started without standard output the worker could answer nothing (and an
// SSH socket would take descriptor 1): it ends at once with status 3.
// Without standard input, the input is empty.
TEST(Protocol, MissingStandardStreamsAtStart) {
  const std::string lines = R"({"action":"recv_ready"})"
                            "\n"
                            R"({"action":"close"})"
                            "\n";
  // With exec the worker replaces the shell, so the status is its own. "1>&-" closes descriptor 1
  // before the worker starts, which differs from a pipe whose reader has gone.
  const auto without_stdout = run_command({"/bin/sh", "-c", std::string("exec ") + WORKER_BINARY + " 1>&-"}, lines);
  EXPECT_EQ(without_stdout.status, 3) << without_stdout.output;
  const auto without_stdin = run_command({"/bin/sh", "-c", std::string("exec ") + WORKER_BINARY + " <&-"});
  EXPECT_EQ(without_stdin.status, 0);
  EXPECT_EQ(without_stdin.output, "");
  const auto without_stderr = run_command({"/bin/sh", "-c", std::string("exec ") + WORKER_BINARY + " 2>&-"}, lines);
  EXPECT_EQ(without_stderr.status, 0);
  // The wording of the first answer is left free, so everything up to the first line feed is
  // dropped and the rest must be exactly the answer to "close".
  EXPECT_EQ(without_stderr.output.substr(without_stderr.output.find('\n') + 1), "{\"ok\": true}\n");
}

// No request is sent: the refusal comes unasked, once, and the output ends after it.
TEST(VersionGate, WrongPinAnswersOnceAndExitsTwo) {
  WorkerProcess worker({}, {}, WRONG_PIN_WORKER_BINARY);
  EXPECT_EQ(answer(worker), kWrongPinMessage);
  EXPECT_EQ(worker.read_line(), std::nullopt);
  EXPECT_EQ(worker.wait_exit(), 2);
  EXPECT_EQ(worker.read_stderr(), "");
}

// With stdin a regular file, the file offset shows whether anything was read.
TEST(VersionGate, WrongPinLeavesStdinUnread) {
  TempDir dir;
  const std::string input = "{\"action\":\"close\"}\n{\"action\":\"recv\"}\n";
  // The child's stdin shares this open file and its offset, so reads by the worker move the
  // position seen here. The file is opened for writing as well because the test fills it through
  // the same descriptor.
  UniqueFd in(open((dir / "in").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_TRUE(in);
  ASSERT_EQ(write(in.get(), input.data(), input.size()), static_cast<ssize_t>(input.size()));
  // Back to the start after the write, or the offset would stand at 37, the length of the input,
  // before the worker even ran.
  ASSERT_EQ(lseek(in.get(), 0, SEEK_SET), 0);
  UniqueFd out(open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  UniqueFd err(open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_TRUE(out && err);

  // Output goes to files, so the worker cannot block on a full pipe and the test can wait for its
  // end before reading. The UniqueFd objects keep ownership; the input must stay open for the
  // offset check after the exit.
  SpawnOptions options;
  options.argv = {WRONG_PIN_WORKER_BINARY};
  options.stdin_fd = in.get();
  options.stdout_fd = out.get();
  options.stderr_fd = err.get();
  const pid_t pid = spawn_process(options);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);

  EXPECT_EQ(decode_wait_status(status), 2);
  // A buffered read would show here too: it would move the offset even if no line of the input
  // were acted on.
  EXPECT_EQ(lseek(in.get(), 0, SEEK_CUR), 0) << "the refused worker read its input";
  // The file holds the raw bytes, so the line feed that read_line leaves out has to be added.
  EXPECT_EQ(read_file(dir / "out"), std::string(kWrongPinMessage) + "\n");
  EXPECT_EQ(read_file(dir / "err"), "");
}

}  // namespace
