/*
 * Collects input in one growing buffer and cuts it at line feeds. fill() appends what a single
 * read brings; next_line() hands out spans into the buffer, or nothing when the caller has to fill
 * again. Bytes handed out are only skipped by moving start_, until compact() moves the rest down
 * over them.
 */
#include "worker/line_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <unistd.h>

namespace worker {

LineReader::LineReader(int fd) : fd_(fd), chunk_(new char[kChunkSize]) {}

std::optional<std::span<char>> LineReader::next_line() {
  char* base = buffer_ ? buffer_.get() + start_ : nullptr;  // nothing read yet: no buffer
  const std::size_t avail = size_ - start_;
  // Resumes where the last search stopped, so a long line arriving in many chunks is not searched
  // from its start each time.
  if (avail > scanned_) {
    if (void* nl = std::memchr(base + scanned_, '\n', avail - scanned_)) {
      const auto len = static_cast<std::size_t>(static_cast<char*>(nl) - base);
      start_ += len + 1;
      scanned_ = 0;
      return std::span<char>(base, len);
    }
  }
  scanned_ = avail;
  // At the end, "a\nb" still yields "b", while "a\n" yields nothing after "a".
  if (at_end_ && avail > 0) {
    start_ = size_;
    scanned_ = 0;
    return std::span<char>(base, avail);
  }
  compact();
  return std::nullopt;
}

void LineReader::compact() {
  if (start_ == 0) return;
  const std::size_t left = size_ - start_;
  std::memmove(buffer_.get(), buffer_.get() + start_, left);
  size_ = left;
  start_ = 0;
  // An emptied 8 MiB buffer shrinks to 128 KiB; if realloc fails, the old block stays in use.
  if (capacity_ > kKeptCapacity && size_ < capacity_ / 4) {
    const std::size_t smaller = std::max(size_, 2 * kChunkSize);
    if (char* p = static_cast<char*>(std::realloc(buffer_.get(), smaller))) {
      (void)buffer_.release();
      // realloc has already disposed of the old block, hence the release first: reset alone would
      // free it again.
      buffer_.reset(p);
      capacity_ = smaller;
    }
  }
}

void LineReader::reserve_more(std::size_t more) {
  if (capacity_ - size_ >= more) return;
  const std::size_t needed = size_ + more;
  const std::size_t grown = std::max({needed, size_ + size_ / 8, 2 * kChunkSize});
  char* p = static_cast<char*>(std::realloc(buffer_.get(), grown));
  if (p == nullptr) throw std::bad_alloc();
  (void)buffer_.release();
  buffer_.reset(p);
  capacity_ = grown;
}

bool LineReader::fill() {
  if (at_end_) return false;
  compact();
  ssize_t n;
  do {
    n = ::read(fd_, chunk_.get(), kChunkSize);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    // Nothing to read yet is not the end, so true does not promise new bytes.
    if (n < 0 && errno == EAGAIN) return true;
    at_end_ = true;
    return false;
  }
  reserve_more(static_cast<std::size_t>(n));
  std::memcpy(buffer_.get() + size_, chunk_.get(), static_cast<std::size_t>(n));
  size_ += static_cast<std::size_t>(n);
  return true;
}

}  // namespace worker
