// What a peer sent before its SSH version line. libssh reads and skips the
// lines a server may send first without keeping them, and leaves a line cut
// off by the end of the connection in its buffer: only its log tells of
// them and of each read from the socket. A watch listens to that log (which
// is silenced otherwise) until the version line is in.
#pragma once

#include <cstddef>
#include <string>

namespace session {

struct BeforeVersionLine {
  bool any_line = false;   // whether a whole line came before any version line
  std::string first_line;  // the first such line, without its line end
  std::size_t bytes = 0;   // every byte read before the version line
};

// Takes libssh's log (process-wide, one thread) for as long as it lives:
// construct it just before ssh_connect.
class VersionLineWatch {
 public:
  VersionLineWatch();
  ~VersionLineWatch();  // silences libssh again
  VersionLineWatch(const VersionLineWatch&) = delete;
  VersionLineWatch& operator=(const VersionLineWatch&) = delete;

  const BeforeVersionLine& seen() const { return seen_; }

 private:
  static void take(int priority, const char* function, const char* message, void* watch);
  BeforeVersionLine seen_;
};

}  // namespace session
