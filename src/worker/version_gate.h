// The worker runs only with the libssh release it was built and tested for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace worker {

// The release fixed at build time.
std::string_view required_libssh_version();

// The gate's message when `found` is not exactly `required`, else nothing.
std::optional<std::string> version_gate_message(std::string_view required, std::string_view found);

}  // namespace worker
