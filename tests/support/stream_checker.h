#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Checks terminal output against a payload as it arrives, piece by piece:
// the bytes between "BEGIN-MARK\n" and "END-MARK" must be exactly the
// payload. Whatever comes before the begin marker (the prompt, the echoed
// command) is skipped.
class StreamChecker {
 public:
  explicit StreamChecker(const std::string& payload) : payload_(&payload) {}

  // The next bytes of the stream; empty means the stream ended.
  void feed(std::string_view bytes);
  // Ends the check with a failure found outside the stream.
  void fail(std::string why);

  // True once the end marker came or the check failed.
  bool done() const { return done_; }
  const std::string& failure() const { return failure_; }
  std::size_t matched() const { return matched_; }  // payload bytes received and equal

 private:
  const std::string* payload_;
  std::string head_;  // before and including the begin marker
  std::string tail_;  // after the payload
  std::size_t matched_ = 0;
  bool begun_ = false, done_ = false;
  std::string failure_;
};
