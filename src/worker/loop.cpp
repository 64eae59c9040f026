#include "worker/loop.h"

#include "session/pump.h"
#include "worker/dispatch.h"
#include "worker/line_reader.h"

namespace worker {

int serve(session::Slots& slots, int input_fd) {
  LineReader reader(input_fd);
  for (;;) {
    if (const auto line = reader.next_line()) {
      if (handle_line(*line, slots) == Outcome::Close) return 0;
      continue;
    }
    if (reader.at_end()) return 0;
    if (session::pump(slots, input_fd, std::nullopt) == session::Wake::Input) reader.fill();
  }
}

}  // namespace worker
