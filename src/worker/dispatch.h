// Runs one request: picks the action's function by "action" and lets it
// answer, and turns any failure into an error answer.
#pragma once

#include <string_view>

#include "session/connection.h"
#include "worker/request.h"
#include "worker/respond.h"
#include "worker/routes.h"

namespace worker {

// Every failure propagates to the caller; on success exactly one response
// has been written.
Outcome dispatch(const Json& request, Context& context);

// One request line, start to finish: parse, dispatch, and turn any failure
// into an error response. Only a failure to write leaves it (OutputClosed).
Outcome handle_line(std::string_view line, session::Slots& slots, AnswerWriter& out);

}  // namespace worker
