// A long "data" text read within its request line must come out exactly as
// the JSON reader reads the same line as a copy: the same text, the same
// other members, the same error at the same byte.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/errors.h"
#include "worker/request.h"
#include "worker/routes.h"

namespace {

using worker::Json;

// What a parse came to: the request (with "data" as the text it stands for)
// or the error's kind and message.
std::string outcome_of_copy(const std::string& line) {
  try {
    return worker::parse_request(std::string_view(line), worker::is_read_member).dump();
  } catch (const common::Failure& f) {
    return std::string(f.kind()) + ": " + f.message();
  }
}

std::string outcome_in_place(std::string line, bool& taken) {
  try {
    std::optional<std::string_view> data;
    Json request = worker::parse_request(std::span<char>(line), worker::is_read_member, data);
    taken = data.has_value();
    if (data) {
      EXPECT_EQ(request["data"], "") << "the member stands empty for the text";
      request["data"] = std::string(*data);
    }
    return request.dump();
  } catch (const common::Failure& f) {
    taken = false;
    return std::string(f.kind()) + ": " + f.message();
  }
}

struct Line {
  const char* name;
  std::string before;  // up to the long text's opening quote
  std::string inside;  // put after a long run of plain characters
  std::string after;   // from its closing quote on
  bool taken;          // the text returned as read in place (never for a line in error)
};

void PrintTo(const Line& l, std::ostream* out) { *out << l.name; }

class LongDataText : public testing::TestWithParam<Line> {};

TEST_P(LongDataText, ReadsAsTheJsonReaderReadsACopy) {
  const Line& l = GetParam();
  const std::string line = l.before + "\"" + std::string(worker::kLongText, 'x') + l.inside + "\"" + l.after;
  bool taken = false;
  EXPECT_EQ(outcome_in_place(line, taken), outcome_of_copy(line));
  EXPECT_EQ(taken, l.taken);
}

const std::string kSend = R"({"action": "send", "data": )";

INSTANTIATE_TEST_SUITE_P(
    Lines, LongDataText,
    testing::Values(
        Line{"Plain", kSend, "", "}", true},
        Line{"EveryEscape", kSend, R"(\" \\ \/ \b \f \n \r \t \u00e9 \u20AC \ud83d\ude00 \u0000 end)", "}", true},
        Line{"RawUtf8", kSend, "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "}", true},
        Line{"SpacesAround", " \t{ \"action\" : \"send\" ,\r\"data\"\t:  ", "", " \t} ", true},
        Line{"EscapedName", R"({"action": "send", "d\u0061ta": )", "", "}", true},
        Line{"OtherMembersAfter", kSend, "", R"(, "size": 5, "x": [1, {"data": "no"}]})", true},
        Line{"LaterDataCounts", kSend, "", R"(, "data": 5})", false},
        Line{"EarlierDataGivesWay", R"({"data": 5, "action": "send", "data": )", "", "}", true},
        Line{"NestedIsNotTheMember", R"({"action": "send", "x": {"data": )", "", "}}", false},
        Line{"LoneHighSurrogate", kSend, R"(\ud83d x)", "}", false},
        Line{"LoneLowSurrogate", kSend, R"(\ude00)", "}", false}, Line{"UnknownEscape", kSend, R"(\x41)", "}", false},
        Line{"ShortUnicodeEscape", kSend, R"(\u12)", "}", false},
        Line{"RawControlCharacter", kSend, "\x01", "}", false}, Line{"OverlongUtf8", kSend, "\xc0\x80", "}", false},
        Line{"SurrogateInUtf8", kSend, "\xed\xa0\x80", "}", false}, Line{"Unterminated", kSend, "", "", false},
        Line{"BrokenAfter", kSend, "", ", }", false}, Line{"GarbageAfter", kSend, "", "} x", false},
        Line{"MissingCommaAfter", kSend, "", R"( "size": 1})", false},
        Line{"BrokenBefore", R"({"action" "send", "data": )", "", "}", false},
        Line{"NotAnObject", R"(["data", )", "", "]", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
