/*
 * Checks how one request line of JSON becomes a parsed request and how its members are then turned
 * into numbers and text. The parser takes a filter that decides which members are kept, and the
 * member functions look those up by name and convert them, using a default only when the member is
 * absent. The kind of error tells the stages apart: broken JSON is a ParseError, sound JSON that
 * is not an object is an InvalidRequest, and a member of the wrong type or range is an
 * InvalidArgument. Tables cover the conversions, and single tests cover the parser's shortcuts and
 * limits.
 */
#include "worker/request.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/errors.h"
#include "worker/routes.h"

using worker::Json;

namespace {

// Expected value, or nullopt for "fails with InvalidArgument".
struct WholeCase {
  // JSON source text, not the value itself: "22" is a number here, while R"("22")" is a JSON
  // string holding the digits.
  const char* json;
  std::optional<std::int64_t> expected;
};

// GoogleTest finds this by argument-dependent lookup and shows the JSON text in a failure instead
// of the bytes of the struct.
void PrintTo(const WholeCase& c, std::ostream* os) { *os << c.json; }

class WholeNumber : public testing::TestWithParam<WholeCase> {};

TEST_P(WholeNumber, Converts) {
  const Json value = Json::parse(GetParam().json);
  if (GetParam().expected) {
    EXPECT_EQ(worker::to_whole_number(value, "port"), *GetParam().expected);
  } else {
    EXPECT_THROW(worker::to_whole_number(value, "port"), common::InvalidArgument);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, WholeNumber,
    testing::Values(
        WholeCase{"22", 22}, WholeCase{"-7", -7}, WholeCase{"0", 0}, WholeCase{"22.9", 22}, WholeCase{"-1.5", -1},
        WholeCase{"22.7", 22}, WholeCase{"1e3", 1000}, WholeCase{R"("22")", 22}, WholeCase{R"("  22 ")", 22},
        WholeCase{R"("\t+22\n")", 22}, WholeCase{R"("-3")", -3}, WholeCase{"9223372036854775807", INT64_MAX},
        WholeCase{"-9223372036854775808", INT64_MIN}, WholeCase{R"("9223372036854775807")", INT64_MAX},
        WholeCase{R"("-9223372036854775808")", INT64_MIN},
        // Refused: other types, text that is not a plain decimal integer, values beyond 64 bits.
        WholeCase{"null", std::nullopt}, WholeCase{"true", std::nullopt}, WholeCase{"false", std::nullopt},
        WholeCase{"[22]", std::nullopt}, WholeCase{R"({"a":1})", std::nullopt}, WholeCase{R"("22.0")", std::nullopt},
        WholeCase{R"("22.7")", std::nullopt}, WholeCase{R"("")", std::nullopt}, WholeCase{R"("  ")", std::nullopt},
        WholeCase{R"("+")", std::nullopt}, WholeCase{R"("0x10")", std::nullopt}, WholeCase{R"("1e3")", std::nullopt},
        WholeCase{R"("2 2")", std::nullopt}, WholeCase{R"("--2")", std::nullopt}, WholeCase{R"("٢٢")", std::nullopt},
        WholeCase{"1e300", std::nullopt}, WholeCase{"-1e300", std::nullopt},
        WholeCase{"9223372036854775808", std::nullopt}, WholeCase{"18446744073709551615", std::nullopt},
        WholeCase{R"("9223372036854775808")", std::nullopt}, WholeCase{R"("99999999999999999999999")", std::nullopt}));

struct RealCase {
  const char* json;
  std::optional<double> expected;
};

void PrintTo(const RealCase& c, std::ostream* os) { *os << c.json; }

class RealNumber : public testing::TestWithParam<RealCase> {};

TEST_P(RealNumber, Converts) {
  const Json value = Json::parse(GetParam().json);
  if (GetParam().expected) {
    // Allows for the last bits of rounding, which matters for values such as 0.001 that have no
    // exact binary form.
    EXPECT_DOUBLE_EQ(worker::to_real_number(value, "timeout"), *GetParam().expected);
  } else {
    EXPECT_THROW(worker::to_real_number(value, "timeout"), common::InvalidArgument);
  }
}

// Text may use forms that JSON does not allow for numbers, such as "-.5" and "+4.", so these
// appear only as strings. The C library's number parser would also take "nan", "inf" and "0x1p3";
// they are refused here, as are values that overflow and text with anything left over after the
// number.
INSTANTIATE_TEST_SUITE_P(Table, RealNumber,
                         testing::Values(RealCase{"2.5", 2.5}, RealCase{"10", 10.0}, RealCase{"-1", -1.0},
                                         RealCase{"0", 0.0}, RealCase{R"("2.5")", 2.5}, RealCase{R"("1e1")", 10.0},
                                         RealCase{R"(" 3 ")", 3.0}, RealCase{R"("-.5")", -0.5},
                                         RealCase{R"("+4.")", 4.0}, RealCase{R"("1E-3")", 0.001},
                                         RealCase{"null", std::nullopt}, RealCase{"true", std::nullopt},
                                         RealCase{"false", std::nullopt}, RealCase{"[1]", std::nullopt},
                                         RealCase{"{}", std::nullopt}, RealCase{R"("")", std::nullopt},
                                         RealCase{R"("nan")", std::nullopt}, RealCase{R"("inf")", std::nullopt},
                                         RealCase{R"("-Infinity")", std::nullopt}, RealCase{R"("0x1p3")", std::nullopt},
                                         RealCase{R"("1e999")", std::nullopt}, RealCase{R"("2.5s")", std::nullopt},
                                         RealCase{R"("e5")", std::nullopt}, RealCase{R"(".")", std::nullopt}));

TEST(ParseRequest, ErrorsSayWhereNotWhat) {
  const std::string secret = "hunter2-secret";
  try {
    // The stray word comes right after the closed password string, so the secret is the text
    // nearest to the error and the likeliest to be quoted in a message.
    worker::parse_request(R"({"action": "connect", "password": ")" + secret + "\" oops}", worker::is_read_member);
    FAIL() << "no ParseError";
  } catch (const common::ParseError& e) {
    EXPECT_EQ(std::string(e.what()).find(secret), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("byte"), std::string::npos) << e.what();
  }
}

// Anything that is not one complete JSON text is a ParseError, including a second object after the
// first; a complete array, number or string is an InvalidRequest. Blanks around the object are
// allowed, among them the carriage return that a CRLF line leaves behind.
TEST(ParseRequest, AcceptsOnlyOneObject) {
  EXPECT_THROW(worker::parse_request("", worker::is_read_member), common::ParseError);
  EXPECT_THROW(worker::parse_request("   ", worker::is_read_member), common::ParseError);
  EXPECT_THROW(worker::parse_request(R"({"a":1} {"b":2})", worker::is_read_member), common::ParseError);
  EXPECT_THROW(worker::parse_request("{\"a\": \"\xff\"}", worker::is_read_member), common::ParseError)
      << "invalid UTF-8";
  EXPECT_THROW(worker::parse_request("{\"a\": 1e400}", worker::is_read_member), common::ParseError)
      << "number overflow";
  EXPECT_THROW(worker::parse_request("[1]", worker::is_read_member), common::InvalidRequest);
  EXPECT_THROW(worker::parse_request("42", worker::is_read_member), common::InvalidRequest);
  EXPECT_THROW(worker::parse_request(R"("connect")", worker::is_read_member), common::InvalidRequest);
  EXPECT_NO_THROW(worker::parse_request("  {\"action\": \"close\"}\r", worker::is_read_member));
  // The length is given because a string built from the literal alone would stop at the NUL: 19
  // characters of object, the NUL and the x make 21.
  EXPECT_THROW(worker::parse_request(std::string("{\"action\": \"close\"}\0x", 21), worker::is_read_member),
               common::ParseError);
}

TEST(ParseRequest, KeepsOnlyWhatHandlersRead) {
  const Json r = worker::parse_request(
      R"({"action": [1, [2, {"x": 3}]], "port": [22, [23]], "other": [1, 2], "size": {"a": 1}, "data": "d"})",
      worker::is_read_member);
  EXPECT_EQ(r["action"], Json::parse(R"([1, [2, {"x": 3}]])")) << "the action is kept for its message";
  EXPECT_TRUE(r["port"].is_array());
  EXPECT_TRUE(r["size"].is_object());
  EXPECT_EQ(r["data"], "d");
  EXPECT_FALSE(r.contains("other"));
  // The array was kept as an array, so the handler reports a wrong type and not a missing member.
  EXPECT_THROW(worker::whole_member(r, "port"), common::InvalidArgument) << "an array still fails by its type";
}

// The members kept are those the filter handed in accepts, on the ordinary
// path and on the in-place path of a line with a long text alike.
TEST(ParseRequest, KeepsWhatItsFilterAccepts) {
  // Does not accept "action", which is kept all the same, as the expected values here and for the
  // filter that refuses everything show.
  const worker::MemberFilter only_other = [](std::string_view name) { return name == "other"; };
  EXPECT_EQ(worker::parse_request(R"({"action": "x", "size": 1, "other": "o"})", only_other),
            Json::parse(R"({"action": "x", "other": "o"})"));
  // A modifiable string, since the in-place path takes a span of writable characters. The text is
  // long enough for that path, but the filter refuses "data", so the request must come out without
  // that member.
  std::string line =
      R"({"action": "x", "size": 1, "other": 2, "data": ")" + std::string(worker::kLongText, 'a') + "\"}";
  std::optional<std::string_view> data;
  EXPECT_EQ(worker::parse_request(std::span<char>(line), only_other, data),
            Json::parse(R"({"action": "x", "other": 2})"));
  const worker::MemberFilter none = [](std::string_view) { return false; };
  EXPECT_EQ(worker::parse_request(R"({"action": "recv", "size": 5})", none), Json::parse(R"({"action": "recv"})"));
}

// The short form {"action": "name"} is read without the general reader:
// lines that only look like it must still be read, or refused, in full.
TEST(ParseRequest, BareActionsReadAsTheGeneralReaderReadsThem) {
  // Each line is close to the short form but may differ by a blank, an escape, another member or a
  // second action. The general reader's result is the measure for all of them.
  for (const char* line : {R"({"action":"recv"})", R"({"action": "recv_ready"})", R"({"action":""})",
                           R"({"action":"Recv"})", R"({"action":  "recv"})", R"({"action":"recv","size":5})",
                           R"({"action":"a\u0062"})", R"({"action":"recv", "action":"close"})"}) {
    EXPECT_EQ(worker::parse_request(line, worker::is_read_member), Json::parse(line)) << line;
  }
  // These begin like the short form but are broken. In the second the last quote is escaped, so
  // the string never ends; the last one ends in a quote and a brace as a good line does, but has
  // closed its object earlier.
  for (const char* line : {R"({"action":"recv"}})", R"({"action":"recv\"})", R"({"action":"recv"} {"b":1})",
                           R"({"action":"recv")", R"({"action":"a"}"})"}) {
    EXPECT_THROW(worker::parse_request(line, worker::is_read_member), common::ParseError) << line;
  }
}

TEST(ParseRequest, LaterDuplicateMemberWins) {
  const Json r = worker::parse_request(R"({"size": 1, "size": 2})", worker::is_read_member);
  EXPECT_EQ(worker::whole_member(r, "size"), 2);
}

TEST(ParseRequest, SurvivesDeepNesting) {
  // Balanced brackets, so this is sound JSON and fails only for not being an object; the unclosed
  // one below is a syntax error. A reader that called itself for each level could run out of stack
  // on either.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_THROW(worker::parse_request(deep, worker::is_read_member), common::InvalidRequest);
  const std::string open_only = "{\"a\":" + std::string(100000, '[');
  EXPECT_THROW(worker::parse_request(open_only, worker::is_read_member), common::ParseError);
}

// "env" is kept from the request line beside the parsed value; what comes
// out must be what the line says.
TEST(ParseRequestEnv, KeepsTheVariablesAsWritten) {
  const Json r = worker::parse_request(
      R"({"env": {"A": "1", "N": 5, "Z": null, "L": [1, [2]], "O": {"x": {"y": 1}}, "A": "2"}, "other": {"A": "x"}})",
      worker::is_read_member);
  // The second "A" replaces the first. Nested arrays and objects are emptied but stay what they
  // are, so a value of the wrong type can still be told from a usable one.
  EXPECT_EQ(r["env"], Json::parse(R"({"A": "2", "N": 5, "Z": null, "L": [], "O": {}})"));
  EXPECT_FALSE(r.contains("other"));
}

TEST(ParseRequestEnv, TheLaterMemberCounts) {
  // The second "env" replaces the first as a whole. The two are not merged, so "A" is gone.
  EXPECT_EQ(worker::parse_request(R"({"env": {"A": "1"}, "env": {"B": "2"}})", worker::is_read_member)["env"],
            Json::parse(R"({"B": "2"})"));
  EXPECT_EQ(worker::parse_request(R"({"env": {"A": "1"}, "env": "text"})", worker::is_read_member)["env"], "text");
  EXPECT_EQ(worker::parse_request(R"({"env": [1, {"a": "b"}]})", worker::is_read_member)["env"], Json::array())
      << "fails by its type";
  EXPECT_EQ(worker::parse_request(R"({"env": {}})", worker::is_read_member)["env"], Json::object());
  EXPECT_FALSE(worker::parse_request(R"({"action": "invoke_shell"})", worker::is_read_member).contains("env"));
}

TEST(Members, RequiredOptionalAndTypes) {
  // A null member counts as present, so unlike an absent one it fails by its type even where a
  // default is given.
  const Json r = worker::parse_request(
      R"({"hostname": "h", "port": null, "timeout": null, "size": "12", "data": 5, "username": "a\u0000b"})",
      worker::is_read_member);
  EXPECT_EQ(worker::text_member(r, "hostname"), "h");
  try {
    worker::text_member(r, "password");
    FAIL();
  } catch (const common::MissingMember& e) {
    // The message is the bare name of the member, with no other words around it.
    EXPECT_STREQ(e.what(), "password");
  }
  EXPECT_THROW(worker::whole_member(r, "port"), common::InvalidArgument) << "null is not replaced by a default";
  EXPECT_THROW(worker::real_member(r, "timeout", 10), common::InvalidArgument);
  EXPECT_DOUBLE_EQ(worker::real_member(r, "absent", 10), 10.0);
  EXPECT_EQ(worker::whole_member(r, "size", 65535), 12);
  EXPECT_EQ(worker::whole_member(r, "absent", 65535), 65535);
  EXPECT_THROW(worker::text_member(r, "data"), common::InvalidArgument);
  EXPECT_EQ(worker::text_member(r, "absent", ""), "");
  // The escaped NUL is kept as a character, giving three in all. The variant for C strings refuses
  // it, because a C function would stop there and see only "a".
  EXPECT_EQ(worker::text_member(r, "username").size(), 3u);
  EXPECT_THROW(worker::c_text_member(r, "username"), common::InvalidArgument);
}

}  // namespace
