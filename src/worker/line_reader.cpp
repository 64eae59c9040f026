#include "worker/line_reader.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace worker {

LineReader::LineReader(int fd) : fd_(fd), chunk_(new char[kChunkSize]) {}

std::optional<std::string_view> LineReader::next_line() {
  const char* base = buffer_.data() + start_;
  const std::size_t avail = buffer_.size() - start_;
  if (const void* nl = std::memchr(base + scanned_, '\n', avail - scanned_)) {
    const auto len = static_cast<std::size_t>(static_cast<const char*>(nl) - base);
    start_ += len + 1;
    scanned_ = 0;
    return std::string_view(base, len);
  }
  scanned_ = avail;
  if (at_end_ && avail > 0) {
    start_ = buffer_.size();
    scanned_ = 0;
    return std::string_view(base, avail);
  }
  return std::nullopt;
}

bool LineReader::fill() {
  if (at_end_) return false;
  // Drop what was handed out before growing the buffer.
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  ssize_t n;
  do {
    n = ::read(fd_, chunk_.get(), kChunkSize);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    if (n < 0 && errno == EAGAIN) return true;
    at_end_ = true;
    return false;
  }
  buffer_.append(chunk_.get(), static_cast<std::size_t>(n));
  return true;
}

}  // namespace worker
