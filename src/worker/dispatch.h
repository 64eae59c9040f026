// Runs one request: picks the handler by "action" and lets it answer.
#pragma once

#include "session/connection.h"
#include "worker/request.h"

namespace worker {

enum class Outcome { Continue, Close };

// Every failure propagates to the caller; on success exactly one response
// has been written.
Outcome dispatch(const Json& request, session::Slots& slots);

// One request line, start to finish: parse, dispatch, and turn any failure
// into an error response. Only a failure to write leaves it (OutputClosed).
Outcome handle_line(std::string_view line, session::Slots& slots);

}  // namespace worker
