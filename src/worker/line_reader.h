// Splits a byte stream into lines of any length. Fed by the caller (who owns
// the waiting), so reading the requests can be interleaved with servicing
// SSH connections on the same thread.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace worker {

class LineReader {
 public:
  explicit LineReader(int fd);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next complete line without its line feed, if one is buffered. After
  // end of input, a last line without a line feed is returned too. The view
  // stays valid until the next call of any member.
  std::optional<std::string_view> next_line();

  // Reads what the descriptor has (one read). False at end of input or on a
  // read error, which is treated as end of input.
  bool fill();

  bool at_end() const { return at_end_; }

 private:
  static constexpr std::size_t kChunkSize = 64 * 1024;

  int fd_;
  // Each read goes into this fixed chunk and what came is appended: growing
  // the buffer by a whole chunk first would clear 64 KiB on every request.
  std::unique_ptr<char[]> chunk_;
  std::string buffer_;
  std::size_t start_ = 0;    // first byte not yet handed out
  std::size_t scanned_ = 0;  // bytes from start_ known to hold no line feed
  bool at_end_ = false;
};

}  // namespace worker
