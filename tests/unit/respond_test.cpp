#include "worker/respond.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "common/base64.h"

namespace {

// An answer writer on a pipe: what one call writes, read back whole.
class PipeWriter {
 public:
  PipeWriter() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    read_end_ = fds[0];
    write_end_ = fds[1];
    ::fcntl(write_end_, F_SETPIPE_SZ, 1 << 20);  // every answer here fits at once
    ::fcntl(read_end_, F_SETFL, O_NONBLOCK);
    out_ = std::make_unique<worker::AnswerWriter>(write_end_);
  }
  ~PipeWriter() {
    ::close(read_end_);
    ::close(write_end_);
  }
  PipeWriter(const PipeWriter&) = delete;
  PipeWriter& operator=(const PipeWriter&) = delete;

  std::string operator()(const std::function<void(worker::AnswerWriter&)>& write) {
    write(*out_);
    std::string line;
    char buffer[4096];
    for (ssize_t n; (n = ::read(read_end_, buffer, sizeof buffer)) > 0;) line.append(buffer, n);
    return line;
  }

 private:
  int read_end_ = -1, write_end_ = -1;
  std::unique_ptr<worker::AnswerWriter> out_;
};

TEST(ResponseLine, ExactBytes) {
  PipeWriter answer;
  EXPECT_EQ(answer([](auto& out) { out.ok(); }), "{\"ok\": true}\n");
  EXPECT_EQ(answer([](auto& out) { out.ok("ready", true); }), "{\"ok\": true, \"ready\": true}\n");
  EXPECT_EQ(answer([](auto& out) { out.ok("ready", false); }), "{\"ok\": true, \"ready\": false}\n");
  EXPECT_EQ(answer([](auto& out) { out.ok("sent", std::int64_t{12}); }), "{\"ok\": true, \"sent\": 12}\n");
  EXPECT_EQ(answer([](auto& out) { out.ok_text("libssh_version", "0.10.6"); }),
            "{\"ok\": true, \"libssh_version\": \"0.10.6\"}\n");
  EXPECT_EQ(answer([](auto& out) { out.ok_base64("data", "hi"); }), "{\"ok\": true, \"data\": \"aGk=\"}\n");
  EXPECT_EQ(answer([](auto& out) { out.ok_base64("data", ""); }), "{\"ok\": true, \"data\": \"\"}\n");
  EXPECT_EQ(answer([](auto& out) { out.error("NotConnected: "); }), "{\"ok\": false, \"error\": \"NotConnected: \"}\n");
}

struct EscapeCase {
  std::string in;
  std::string out;
};

TEST(ResponseLine, EscapesPerJsonAndKeepsUtf8) {
  const EscapeCase cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f/", "\"\x7f/\""},  // DEL and solidus are not escaped
      {"héllo ✓ 😀", "\"héllo ✓ 😀\""},
      {"bad \xff byte", "\"bad \xEF\xBF\xBD byte\""},
      {"cut \xe2\x9c", "\"cut \xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"surrogate \xed\xa0\x80", "\"surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"overlong \xc0\xaf", "\"overlong \xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    std::string out;
    worker::append_json_text(out, c.in);
    EXPECT_EQ(out, c.out) << "input: " << c.in;
  }
}

TEST(ResponseLine, AnyBytesGiveOneParsableLine) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  const std::string line = PipeWriter()([&](auto& out) { out.error("SSHError: " + all + all); });
  ASSERT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  const auto parsed = nlohmann::ordered_json::parse(line);
  EXPECT_EQ(parsed.begin().key(), "ok");
  EXPECT_EQ(parsed["error"].get<std::string>().substr(0, 10), "SSHError: ");
}

// The "recv" answer as the writer builds it, for every count of bytes left
// over after the last whole group of three, each after a longer answer
// whose bytes are still in the writer's storage.
TEST(ResponseLine, Base64AnswerForEveryLeftover) {
  const std::pair<std::string, std::string> cases[] = {
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"foobarf", "Zm9vYmFyZg=="},
      {"\xff", "/w=="},
      {"\xfb\xff", "+/8="},
      {std::string(1, '\0'), "AA=="},
  };
  PipeWriter answer;
  for (const auto& [bytes, encoded] : cases) {
    answer([](auto& out) { out.ok_base64("data", std::string(64, '\xff')); });
    const std::string followed = bytes + "\xff\xff";  // what an encoder reading past the end would see
    const std::string_view view = std::string_view(followed).substr(0, bytes.size());
    EXPECT_EQ(answer([&](auto& out) { out.ok_base64("data", view); }),
              "{\"ok\": true, \"data\": \"" + encoded + "\"}\n")
        << bytes.size() << " bytes";
  }
}

TEST(ResponseLine, Base64ResponsesReuseNoStaleBytes) {
  // The recv response is built in storage kept between calls: a short line
  // after a long one must not carry anything of the long one.
  PipeWriter answer;
  const auto capture = [&](const std::string& bytes) {
    return answer([&](auto& out) { out.ok_base64("data", bytes); });
  };
  EXPECT_EQ(capture(std::string(3000, 'x')),
            "{\"ok\": true, \"data\": \"" + common::base64_encode(std::string(3000, 'x')) + "\"}\n");
  EXPECT_EQ(capture("hi"), "{\"ok\": true, \"data\": \"aGk=\"}\n");
  EXPECT_EQ(capture(""), "{\"ok\": true, \"data\": \"\"}\n");
}

}  // namespace
