// One function per action: reads the request's members in the protocol's
// order (the slot is checked before any member is read), calls the session
// layer, and answers once. Every failure propagates to the caller.
#pragma once

#include <optional>
#include <string_view>

#include "session/slots.h"
#include "worker/request.h"
#include "worker/respond.h"

namespace worker {

// What an action works on: the worker's state and where its answer goes.
struct Context {
  session::Slots& slots;
  AnswerWriter& out;
  // A long "data" text, unescaped within the request line (the request's
  // member then holds the empty text); see parse_request.
  std::optional<std::string_view> data = std::nullopt;
};

namespace actions {

void connect(const Json& request, Context& context);
void invoke_shell(const Json& request, Context& context);
void keepalive(const Json& request, Context& context);
void settimeout(const Json& request, Context& context);
void send(const Json& request, Context& context);
void recv_ready(const Json& request, Context& context);
void recv(const Json& request, Context& context);
void close(const Json& request, Context& context);

}  // namespace actions
}  // namespace worker
