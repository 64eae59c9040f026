// Reading the lines of a known_hosts file as OpenSSH reads them.
#include "session/known_hosts_lines.h"

#include "session/host_patterns.h"

namespace session {
namespace {

constexpr std::string_view kBlanks = " \t";
constexpr std::size_t kMaxMarker = 31;

std::size_t skip_blanks(std::string_view text, std::size_t i) {
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  return i;
}

std::size_t blank_or_end(std::string_view text, std::size_t i) {
  const std::size_t at = text.find_first_of(kBlanks, i);
  return at == std::string_view::npos ? text.size() : at;
}

std::string_view up_to_nul(std::string_view text) { return text.substr(0, text.find('\0')); }

// Reads the markers starting at `i` and moves `i` past them; false when they
// make the line invalid. A marker ends at the line's first space (only where
// the line has none, at its first tab), exactly as OpenSSH finds it.
bool read_markers(std::string_view line, std::size_t& i, Marker& marker) {
  marker = Marker::None;
  while (i < line.size() && line[i] == '@') {
    if (marker != Marker::None) return false;
    std::size_t end = line.find(' ', i);
    if (end == std::string_view::npos) end = line.find('\t', i);
    if (end == std::string_view::npos || end == i + 1 || end - i > kMaxMarker) return false;
    const std::string_view word = line.substr(i, end - i);
    if (word == "@cert-authority") {
      marker = Marker::CertAuthority;
    } else if (word == "@revoked") {
      marker = Marker::Revoked;
    } else {
      return false;
    }
    i = skip_blanks(line, end);
  }
  return true;
}

// Where the host field of a line with invalid markers would start: after
// every word that starts with "@".
std::size_t after_marker_words(std::string_view line, std::size_t i) {
  while (i < line.size() && line[i] == '@') i = skip_blanks(line, blank_or_end(line, i));
  return i;
}

// The key after the host field: type name, blanks, Base64, optional comment.
std::optional<PublicKey> read_key_part(std::string_view rest) {
  const std::size_t type_start = skip_blanks(rest, 0);
  if (type_start == rest.size() || rest[type_start] == '#') return std::nullopt;
  const std::size_t type_end = rest.find_first_of(kBlanks, type_start);
  if (type_end == std::string_view::npos) return std::nullopt;
  const std::size_t blob_start = skip_blanks(rest, type_end);
  if (blob_start == rest.size()) return std::nullopt;
  const std::size_t blob_end = blank_or_end(rest, blob_start);
  return read_recorded_key(rest.substr(type_start, type_end - type_start),
                           rest.substr(blob_start, blob_end - blob_start));
}

// `line` is the line up to its first NUL (OpenSSH reads lines as C strings);
// `after_nul` is what follows that NUL up to the next one, line feed
// included: OpenSSH reads on there when the host field ends at the NUL.
std::optional<HostKeyLine> read_line(std::string_view line, std::string_view after_nul, std::string_view name) {
  std::size_t i = skip_blanks(line, 0);
  if (i == line.size() || line[i] == '#') return std::nullopt;
  HostKeyLine read;
  const bool markers_valid = read_markers(line, i, read.marker);
  if (!markers_valid) i = after_marker_words(line, i);
  const std::size_t host_end = blank_or_end(line, i);
  if (match_host_field(line.substr(i, host_end - i), name) != HostFieldMatch::Yes) return std::nullopt;
  if (markers_valid) read.key = read_key_part(host_end < line.size() ? line.substr(host_end + 1) : after_nul);
  return read;
}

}  // namespace

std::vector<HostKeyLine> lines_naming(std::string_view file, std::string_view name) {
  std::vector<HostKeyLine> lines;
  std::size_t number = 0;
  for (std::size_t start = 0; start < file.size();) {
    const std::size_t feed = file.find('\n', start);
    const std::size_t end = feed == std::string_view::npos ? file.size() : feed + 1;  // line feed included
    const std::string_view raw = file.substr(start, end - start);
    start = end;
    ++number;
    const std::string_view line = up_to_nul(raw.substr(0, raw.size() - (feed == std::string_view::npos ? 0 : 1)));
    const std::string_view after_nul = line.size() < raw.size() && raw[line.size()] == '\0'
                                           ? up_to_nul(raw.substr(line.size() + 1))
                                           : std::string_view();
    if (std::optional<HostKeyLine> read = read_line(line, after_nul, name)) {
      read->number = number;
      lines.push_back(std::move(*read));
    }
  }
  return lines;
}

}  // namespace session
