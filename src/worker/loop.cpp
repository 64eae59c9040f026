#include "worker/loop.h"

#include "session/pump.h"
#include "worker/dispatch.h"
#include "worker/errors.h"
#include "worker/line_reader.h"

namespace worker {

int serve(session::Slots& slots, int input_fd, int output_fd) {
  LineReader reader(input_fd);
  for (;;) {
    if (const auto line = reader.next_line()) {
      if (handle_line(*line, slots) == Outcome::Close) return 0;
      continue;
    }
    if (reader.at_end()) return 0;
    // A controller that stopped reading can never get another answer.
    switch (session::pump(slots, input_fd, std::nullopt, output_fd)) {
      case session::Wake::Input:
        reader.fill();
        break;
      case session::Wake::OutputClosed:
        throw OutputClosed{};
      default:
        break;
    }
  }
}

}  // namespace worker
