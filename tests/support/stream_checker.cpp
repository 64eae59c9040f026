/*
 * Compares a stream with a payload piece by piece, moving from the text before the begin marker
 * through the payload to the end marker.
 */
#include "support/stream_checker.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr std::string_view kBegin = "BEGIN-MARK\n", kEnd = "END-MARK";
}  // namespace

void StreamChecker::fail(std::string why) {
  failure_ = std::move(why);
  done_ = true;
}

void StreamChecker::feed(std::string_view bytes) {
  if (done_) return;
  if (bytes.empty()) return fail("the shell ended early");
  std::string after_begin;
  if (!begun_) {
    head_ += bytes;
    // Searches all text so far, since the marker may be split between pieces.
    const auto at = head_.find(kBegin);
    if (at == std::string::npos) return;
    begun_ = true;
    after_begin = head_.substr(at + kBegin.size());
    head_.resize(at + kBegin.size());
    bytes = after_begin;
  }
  const std::string& payload = *payload_;
  const std::size_t take = std::min(bytes.size(), payload.size() - matched_);
  // Once tail_ has bytes, the payload is complete and take is 0.
  if (tail_.empty() && std::memcmp(bytes.data(), payload.data() + matched_, take) != 0)
    return fail("bytes differ after offset " + std::to_string(matched_));
  matched_ += take;
  tail_ += bytes.substr(take);
  if (tail_.size() >= kEnd.size()) {
    if (tail_.substr(0, kEnd.size()) != kEnd) return fail("unexpected bytes after the payload: " + tail_.substr(0, 40));
    done_ = true;
  }
}
