// Text that a server controls made fit to quote in an answer.
#include "session/server_text.h"

#include "common/utf8.h"

namespace session {

std::string server_text(std::string_view text, std::size_t max_bytes) {
  const bool cut = text.size() > max_bytes;
  text = text.substr(0, common::utf8_prefix(text, max_bytes));
  std::string out;
  out.reserve(text.size() + 3);
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t control = common::control_length(text.substr(i))) {
      out += '?';
      i += control;
    } else {
      out += text[i++];
    }
  }
  if (cut) out += "...";
  return out;
}

}  // namespace session
