#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/files.h"
#include "support/hang_bound.h"
#include "support/sshd.h"
#include "support/worker_process.h"

// A private temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// A "connect" request for the test user on `port` of 127.0.0.1.
nlohmann::json connect_request(int port, const std::string& known_hosts);

// How the known_hosts file names 127.0.0.1 on `port`: "[127.0.0.1]:port".
std::string host_name(int port);

// Decodes standard Base64 (no line breaks) into `out`; throws on anything else.
void decode_base64_into(std::string_view text, std::string& out);
std::string base64_decode(std::string_view text);
// Standard Base64 with padding.
std::string base64_encode(std::string_view bytes);

// Whether `text` begins with `prefix`.
bool starts_with(const std::string& text, std::string_view prefix);

// The "error" text of an answer, or a note with the whole answer if it has none.
std::string error_of(const nlohmann::json& answer);

// The kind of an error answer ("NotConnected"), or "ok".
std::string kind_of(const nlohmann::json& answer);

// "close" is answered with exactly {"ok": true}, then the worker's output
// ends, it exits with status 0 and has written nothing to standard error.
void expect_clean_close(WorkerProcess& worker);

double seconds_since(std::chrono::steady_clock::time_point start);

// Connects `worker` to `server` and opens a shell; the test fails on any error.
void open_shell(WorkerProcess& worker, const Sshd& server, const std::string& known_hosts);

// Reads with "recv" until `needle` has appeared in the decoded output or
// `limit` passes (a hang guard); returns all bytes read. Expects a channel
// time-out to be set so each "recv" comes back.
std::string recv_until(WorkerProcess& worker, std::string_view needle, std::chrono::milliseconds limit = hang_bound());

// Reads with "recv" until the shell's data ends (time-outs are retried until
// `limit`, a hang guard); returns all bytes read.
std::string recv_to_end(WorkerProcess& worker, std::chrono::milliseconds limit = hang_bound());
