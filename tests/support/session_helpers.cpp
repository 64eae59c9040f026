#include "support/session_helpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/subprocess.h"
#include "support/test_user.h"

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ssw-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw_errno("mkdtemp " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

nlohmann::json connect_request(int port, const std::string& known_hosts) {
  return {{"action", "connect"},       {"known_hosts", known_hosts},
          {"hostname", "127.0.0.1"},   {"port", port},
          {"username", test_user().name}, {"password", test_user().password}};
}

std::string base64_decode(std::string_view text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (const char c : text) {
    if (c == '=') break;
    const auto pos = alphabet.find(c);
    if (pos == std::string::npos) throw std::runtime_error("not Base64: " + std::string(text.substr(0, 40)));
    value = (value << 6) | static_cast<unsigned>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  return out;
}

std::string error_of(const nlohmann::json& answer) {
  return answer.value("error", std::string("(no error) ") + answer.dump());
}

void open_shell(WorkerProcess& worker, const Sshd& server, const std::string& known_hosts) {
  const auto connected = worker.request(connect_request(server.port(), known_hosts));
  ASSERT_EQ(connected["ok"], true) << connected.dump() << "\n" << server.log();
  const auto shell = worker.request({{"action", "invoke_shell"}});
  ASSERT_EQ(shell["ok"], true) << shell.dump();
}

std::string recv_until(WorkerProcess& worker, std::string_view needle, int limit_ms) {
  std::string seen;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (seen.find(needle) == std::string::npos) {
    if (std::chrono::steady_clock::now() > end)
      throw std::runtime_error("gave up waiting for '" + std::string(needle) + "'; got: " + seen);
    const auto answer = worker.request({{"action", "recv"}});
    if (answer["ok"] != true) {
      if (answer["error"].get<std::string>().rfind("TimeoutError", 0) == 0) continue;
      throw std::runtime_error("recv failed: " + answer.dump());
    }
    const std::string bytes = base64_decode(answer["data"].get<std::string>());
    if (bytes.empty()) throw std::runtime_error("shell ended while waiting for '" + std::string(needle) + "'; got: " + seen);
    seen += bytes;
  }
  return seen;
}

std::string recv_to_end(WorkerProcess& worker, int limit_ms) {
  std::string seen;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  for (;;) {
    if (std::chrono::steady_clock::now() > end)
      throw std::runtime_error("the shell's data did not end; got: " + seen.substr(0, 2000));
    const auto answer = worker.request({{"action", "recv"}});
    if (answer["ok"] != true) {
      if (error_of(answer).rfind("TimeoutError", 0) == 0) continue;
      throw std::runtime_error("recv failed: " + answer.dump());
    }
    const std::string bytes = base64_decode(answer["data"].get<std::string>());
    if (bytes.empty()) return seen;
    seen += bytes;
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}
