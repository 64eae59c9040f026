// Runs one request: picks the action's function by "action" and lets it
// answer, and turns any failure into an error answer.
#pragma once

#include <span>
#include <string_view>

#include "session/slots.h"
#include "worker/request.h"
#include "worker/respond.h"
#include "worker/routes.h"

namespace worker {

// Every failure propagates to the caller; on success exactly one response
// has been written.
Outcome dispatch(const Json& request, Context& context);

// One request line, start to finish: parse, dispatch, and turn any failure
// into an error response. Only a failure to write leaves it (OutputClosed).
// The line may be changed in the course (see parse_request).
Outcome handle_line_in_place(std::span<char> line, session::Slots& slots, AnswerWriter& out);
// The same for a line the caller keeps: it is copied first.
Outcome handle_line(std::string_view line, session::Slots& slots, AnswerWriter& out);

}  // namespace worker
