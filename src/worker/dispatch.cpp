#include "worker/dispatch.h"

#include <new>
#include <string>

#include "common/errors.h"

namespace worker {
namespace {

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

Outcome dispatch(const Json& request, Context& context) {
  const Json* action = find_member(request, "action");
  if (action != nullptr && action->is_string()) {
    if (const Route* route = find_route(action->get_ref<const std::string&>())) {
      route->run(request, context);
      return route->outcome;
    }
  }
  throw common::InvalidArgument("Unsupported action: " + action_text(action));
}

Outcome handle_line(std::string_view line, session::Slots& slots, AnswerWriter& out) {
  std::string copy(line);
  return handle_line_in_place(copy, slots, out);
}

Outcome handle_line_in_place(std::span<char> line, session::Slots& slots, AnswerWriter& out) {
  Context context{slots, out};
  try {
    const Json request = parse_request(line, is_read_member, context.data);
    return dispatch(request, context);
  } catch (const common::Failure& failure) {
    std::string text = failure.kind();
    text += ": ";
    text += failure.message();
    out.error(text);
  } catch (const std::bad_alloc&) {
    out.error("InternalError: out of memory");
  } catch (const std::exception& e) {
    out.error(std::string("InternalError: ") + e.what());
  }
  return Outcome::Continue;
}

}  // namespace worker
