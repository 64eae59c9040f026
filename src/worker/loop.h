// The request loop: one line at a time from `input_fd`, each answered through
// `out` before the next is read; the connections are serviced while it waits.
#pragma once

#include "session/slots.h"
#include "worker/respond.h"

namespace worker {

// Returns 0 after "close" or at end of input. Throws OutputClosed when a
// response cannot be written, or when the reader of `out` has gone.
int serve(session::Slots& slots, int input_fd, AnswerWriter& out);

}  // namespace worker
