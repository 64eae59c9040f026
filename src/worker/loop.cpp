/*
 * Takes the lines the reader can already give before checking for end of input or waiting in the
 * pump, so requests that arrive together are answered in turn.
 */
#include "worker/loop.h"

#include "session/pump.h"
#include "worker/dispatch.h"
#include "worker/line_reader.h"

namespace worker {

int serve(session::Slots& slots, int input_fd, AnswerWriter& out) {
  LineReader reader(input_fd);
  for (;;) {
    if (const auto line = reader.next_line()) {
      if (handle_line_in_place(*line, slots, out) == Outcome::Close) return 0;
      continue;
    }
    if (reader.at_end()) return 0;
    // A controller that stopped reading can never get another answer.
    switch (session::pump(slots, std::nullopt, {.readable = input_fd, .hangup = out.fd()})) {
      case session::Wake::Readable: reader.fill(); break;
      case session::Wake::HungUp: throw OutputClosed{};
      // Any other wake just goes round to wait again.
      default: break;
    }
  }
}

}  // namespace worker
