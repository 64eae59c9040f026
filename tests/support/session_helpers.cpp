/*
 * Helps tests drive a worker process through JSON requests: it builds the connect request, opens a
 * shell, collects the shell's output and checks the closing sequence. Output arrives as Base64 in
 * the answers to "recv", so the receive loops decode each answer with the strict decoder here and
 * append it. They retry time-out answers until their own deadline, and take empty data as the end
 * of the shell.
 */
#include "support/session_helpers.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "support/subprocess.h"
#include "support/test_user.h"

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ssw-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real directory name afterwards.
  if (!mkdtemp(pattern.data())) throw_errno("mkdtemp " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // With the error_code argument, a failed removal is not thrown out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

nlohmann::json connect_request(int port, const std::string& known_hosts) {
  return {{"action", "connect"}, {"known_hosts", known_hosts},   {"hostname", "127.0.0.1"},
          {"port", port},        {"username", test_user().name}, {"password", test_user().password}};
}

std::string host_name(int port) { return "[127.0.0.1]:" + std::to_string(port); }

void decode_base64_into(std::string_view text, std::string& out) {
  // Built once, on the first call. Characters outside the alphabet map to -1, and so does "=",
  // which is how padding in the middle gets refused.
  static const std::array<int, 256> table = [] {
    std::array<int, 256> t{};
    t.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = i;
    return t;
  }();
  const auto refuse = [&](const char* why) {
    throw std::runtime_error(std::string("not Base64 (") + why + "): " + std::string(text.substr(0, 40)));
  };
  // Strict: whole groups of four, "=" only as the last one or two
  // characters, and no bits set beyond the last byte.
  if (text.size() % 4 != 0) refuse("length not a multiple of 4");
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  const std::string_view digits = text.substr(0, text.size() - padding);
  // text must not view into out, which is emptied here. If a later check throws, out is left with
  // the bytes decoded so far.
  out.clear();
  unsigned value = 0;
  int bits = 0;
  for (const char c : digits) {
    const int v = table[static_cast<unsigned char>(c)];
    if (v < 0) refuse("a character outside the alphabet, or padding within");
    // Old bits are never masked off; they move up and out of the unsigned value, and only the
    // lowest `bits` bits still matter. For "TWE=", T=19 and W=22 give 1238 with 12 bits; shifting
    // right by 4 yields 77, "M". E=4 then brings 10 bits, yields 97, "a", and leaves 2 bits.
    value = (value << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  // In "TWE=" the 2 bits left over are 00. "TWF=" would decode to the same bytes but leaves 01, so
  // it is refused.
  if ((value & ((1u << bits) - 1)) != 0) refuse("bits set after the last byte");
}

std::string base64_decode(std::string_view text) {
  std::string out;
  decode_base64_into(text, out);
  return out;
}

std::string base64_encode(std::string_view bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    unsigned group = 0;
    for (std::size_t j = 0; j < 3; ++j)
      group = (group << 8) | (i + j < bytes.size() ? static_cast<unsigned char>(bytes[i + j]) : 0u);
    // With n bytes left, the first n + 1 characters carry data and the rest are "=". For "Ma", n
    // is 2, which gives "TWE" and one "=".
    for (std::size_t j = 0; j < 4; ++j) out += j <= bytes.size() - i ? alphabet[(group >> (18 - 6 * j)) & 63] : '=';
  }
  return out;
}

bool starts_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

std::string error_of(const nlohmann::json& answer) {
  return answer.value("error", std::string("(no error) ") + answer.dump());
}

std::string kind_of(const nlohmann::json& answer) {
  if (answer.value("ok", false)) return "ok";
  const std::string error = answer.value("error", std::string());
  // Without a colon, find returns npos and the whole text is the kind.
  return error.substr(0, error.find(':'));
}

void expect_clean_close(WorkerProcess& worker) {
  worker.send_line(R"({"action":"close"})");
  EXPECT_EQ(worker.read_line(), R"({"ok": true})");
  EXPECT_EQ(worker.read_line(), std::nullopt);
  EXPECT_EQ(worker.wait_exit(), 0);
  EXPECT_EQ(worker.read_stderr(), "");
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void open_shell(WorkerProcess& worker, const Sshd& server, const std::string& known_hosts) {
  const auto connected = worker.request(connect_request(server.port(), known_hosts));
  // ASSERT_EQ returns from this helper only; the calling test runs on unless it checks for a fatal
  // failure itself.
  ASSERT_EQ(connected["ok"], true) << connected.dump() << "\n" << server.log();
  const auto shell = worker.request({{"action", "invoke_shell"}});
  ASSERT_EQ(shell["ok"], true) << shell.dump();
}

std::string recv_until(WorkerProcess& worker, std::string_view needle, std::chrono::milliseconds limit) {
  std::string seen;
  const auto end = std::chrono::steady_clock::now() + limit;
  // Searches everything seen so far, so a needle split across two answers is still found.
  while (seen.find(needle) == std::string::npos) {
    // Checked between requests only, hence the need for each "recv" to come back by itself.
    if (std::chrono::steady_clock::now() > end)
      throw std::runtime_error("gave up waiting for '" + std::string(needle) + "'; got: " + seen);
    const auto answer = worker.request({{"action", "recv"}});
    if (answer["ok"] != true) {
      if (answer["error"].get<std::string>().rfind("TimeoutError", 0) == 0) continue;
      throw std::runtime_error("recv failed: " + answer.dump());
    }
    const std::string bytes = base64_decode(answer["data"].get<std::string>());
    if (bytes.empty())
      throw std::runtime_error("shell ended while waiting for '" + std::string(needle) + "'; got: " + seen);
    seen += bytes;
  }
  return seen;
}

std::string recv_to_end(WorkerProcess& worker, std::chrono::milliseconds limit) {
  std::string seen;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (std::chrono::steady_clock::now() > end)
      throw std::runtime_error("the shell's data did not end; got: " + seen.substr(0, 2000));
    const auto answer = worker.request({{"action", "recv"}});
    if (answer["ok"] != true) {
      if (error_of(answer).rfind("TimeoutError", 0) == 0) continue;
      throw std::runtime_error("recv failed: " + answer.dump());
    }
    const std::string bytes = base64_decode(answer["data"].get<std::string>());
    // Empty data is the expected end here, whereas recv_until treats it as a failure.
    if (bytes.empty()) return seen;
    seen += bytes;
  }
}
