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

// True when `value` nests no deeper than `levels`; recurses at most that far.
bool nests_within(const Json& value, int levels) {
  if (!value.is_structured()) return true;
  if (levels == 0) return false;
  for (const auto& item : value) {
    if (!nests_within(item, levels - 1)) return false;
  }
  return true;
}

// How an action that names no handler is written: text as it is, anything
// else as JSON, except a deep container, named by its type (writing it out
// would recurse as deep as the request nests it).
std::string action_text(const Json* action) {
  constexpr int kMaxWrittenDepth = 32;
  if (action == nullptr) return "null";
  if (action->is_string()) return action->get<std::string>();
  if (!nests_within(*action, kMaxWrittenDepth)) return action->type_name();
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
