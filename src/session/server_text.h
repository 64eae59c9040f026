// Text that a server controls (its version line, algorithm lists, its
// reasons for disconnecting, libssh's messages quoting them) made fit to
// quote in an answer: control characters replaced, length bounded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace session {

inline constexpr std::size_t kMaxServerText = 300;

// `text` with every control character (C0, DEL, C1) replaced by '?' and, if
// longer than `max_bytes`, cut there (never inside a UTF-8 sequence) and
// ended with "...".
std::string server_text(std::string_view text, std::size_t max_bytes = kMaxServerText);

}  // namespace session
