// One function per action: reads the request's members in the protocol's
// order (the slot is checked before any member is read), calls the session
// layer, and answers once. Every failure propagates to the caller.
#pragma once

#include "session/connection.h"
#include "worker/request.h"
#include "worker/respond.h"

namespace worker {

// What an action works on: the worker's state and where its answer goes.
struct Context {
  session::Slots& slots;
  AnswerWriter& out;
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
