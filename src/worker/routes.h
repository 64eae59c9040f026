// The actions the worker knows: for each, its name, the function that runs
// it, and the request members that function reads. Request parsing keeps
// exactly these members (and "action"), so what a function reads can never
// be dropped before it gets there.
#pragma once

#include <array>
#include <string_view>

#include "worker/actions.h"

namespace worker {

enum class Outcome { Continue, Close };

struct Route {
  std::string_view action;
  void (*run)(const Json& request, Context& context);
  std::array<std::string_view, 6> members;  // in the order they are read; unused ones empty
  Outcome outcome = Outcome::Continue;
};

// The route of `action` (compared exactly), or nullptr.
const Route* find_route(std::string_view action);

// True when some route reads a member of this name.
bool is_read_member(std::string_view name);

}  // namespace worker
