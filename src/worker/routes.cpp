/*
 * Holds the table of actions and searches it in two ways: by action name for the route to run, and
 * by member name for what parsing should keep.
 */
#include "worker/routes.h"

namespace worker {
namespace {

constexpr Route kRoutes[] = {
    {"connect", actions::connect, {"known_hosts", "hostname", "port", "username", "password", "timeout"}},
    {"invoke_shell", actions::invoke_shell, {"term", "width", "height", "env"}},
    {"keepalive", actions::keepalive, {"seconds", "count"}},
    {"settimeout", actions::settimeout, {"seconds"}},
    {"send", actions::send, {"data"}},
    {"recv_ready", actions::recv_ready, {}},
    {"recv", actions::recv, {"size"}},
    {"close", actions::close, {}, Outcome::Close},
};

}  // namespace

const Route* find_route(std::string_view action) {
  for (const Route& route : kRoutes) {
    if (action == route.action) return &route;
  }
  return nullptr;
}

bool is_read_member(std::string_view name) {
  // Unused places in `members` are empty, so a request member named "" would otherwise match them.
  if (name.empty()) return false;
  for (const Route& route : kRoutes) {
    for (const std::string_view member : route.members) {
      if (name == member) return true;
    }
  }
  return false;
}

}  // namespace worker
