/*
 * Supplies the pinned libssh version and turns any version text that differs from the required one
 * into a message.
 */
#include "worker/version_gate.h"

namespace worker {

std::string_view required_libssh_version() { return LIBSSH_PINNED_VERSION; }

std::optional<std::string> version_gate_message(std::string_view required, std::string_view found) {
  // Compares whole strings, with no ordering of releases: "0.10.6" and "0.10.6-1" differ.
  if (found == required) return std::nullopt;
  std::string message = "Legacy worker requires libssh ";
  message += required;
  message += "; found ";
  message += found;
  message += '.';
  return message;
}

}  // namespace worker
