#include "worker/dispatch.h"

#include <new>

#include "session/connect.h"
#include "session/shell.h"
#include "worker/errors.h"
#include "worker/respond.h"

namespace worker {
namespace {

using Handler = void (*)(const Json&, session::Slots&);

struct Route {
  std::string_view action;
  Handler handler;
};

constexpr Route kRoutes[] = {
    {"connect", session::handle_connect},
    {"invoke_shell", session::handle_invoke_shell},
    {"keepalive", session::handle_keepalive},
    {"settimeout", session::handle_settimeout},
    {"send", session::handle_send},
    {"recv_ready", session::handle_recv_ready},
    {"recv", session::handle_recv},
};

// "close" first closes the channel, then the client; a failure leaves the
// worker running so that a later "close" can try again.
void close_session(session::Slots& slots) {
  session::close_shell(slots);
  session::close_client(slots);
  respond();
}

std::string action_text(const Json* action) {
  if (action == nullptr) return "null";
  if (action->is_string()) return action->get<std::string>();
  return action->dump();
}

}  // namespace

Outcome dispatch(const Json& request, session::Slots& slots) {
  const Json* action = find_member(request, "action");
  if (action != nullptr && action->is_string()) {
    const auto& name = action->get_ref<const std::string&>();
    for (const Route& route : kRoutes) {
      if (name == route.action) {
        route.handler(request, slots);
        return Outcome::Continue;
      }
    }
    if (name == "close") {
      close_session(slots);
      return Outcome::Close;
    }
  }
  throw InvalidArgument("Unsupported action: " + action_text(action));
}

Outcome handle_line(std::string_view line, session::Slots& slots) {
  try {
    return dispatch(parse_request(line), slots);
  } catch (const Failure& failure) {
    std::string text = failure.kind();
    text += ": ";
    text += failure.what();
    respond_error(text);
  } catch (const std::bad_alloc&) {
    respond_error("InternalError: out of memory");
  } catch (const std::exception& e) {
    respond_error(std::string("InternalError: ") + e.what());
  }
  return Outcome::Continue;
}

}  // namespace worker
