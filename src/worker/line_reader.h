// Splits a byte stream into lines of any length. Fed by the caller (who owns
// the waiting), so reading the requests can be interleaved with servicing
// SSH connections on the same thread.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>

namespace worker {

class LineReader {
 public:
  explicit LineReader(int fd);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next complete line without its line feed, if one is buffered. After
  // end of input, a last line without a line feed is returned too. The line
  // stays in place, and may be changed by the caller, until the next call of
  // any member.
  std::optional<std::span<char>> next_line();

  // Reads what the descriptor has (one read). False at end of input or on a
  // read error, which is treated as end of input.
  bool fill();

  bool at_end() const { return at_end_; }

 private:
  static constexpr std::size_t kChunkSize = 64 * 1024;
  // Past this, a buffer left with little in it is given back.
  static constexpr std::size_t kKeptCapacity = 1 << 20;

  // Drops what was handed out; gives back a long line's room once it is gone.
  void compact();
  // Room for `more` bytes after what is buffered: at most an eighth more
  // than needed, grown with realloc, which for large blocks moves pages
  // rather than copying them, so a long line is held about once.
  void reserve_more(std::size_t more);

  struct Free {
    void operator()(char* p) const { std::free(p); }
  };

  int fd_;
  // Each read goes into this fixed chunk and what came is appended: growing
  // the buffer by a whole chunk first would clear 64 KiB on every request.
  std::unique_ptr<char[]> chunk_;
  std::unique_ptr<char, Free> buffer_;
  std::size_t size_ = 0, capacity_ = 0;
  std::size_t start_ = 0;    // first byte not yet handed out
  std::size_t scanned_ = 0;  // bytes from start_ known to hold no line feed
  bool at_end_ = false;
};

}  // namespace worker
