/*
 * Reads the terminal settings and the keepalive count out of a parsed request. An absent term,
 * width or height stays nullopt and an absent env gives an empty list, while an unfit value throws
 * InvalidArgument. The settings are checked in the order term, width, height, env, so the first
 * bad one decides the message.
 */
#include "worker/shell_options.h"

#include <string>

#include "common/errors.h"
#include "common/number_range.h"
#include "common/utf8.h"

namespace worker {
namespace {

using common::InvalidArgument;

// C0 controls, DEL, and the C1 controls U+0080-U+009F.
bool has_control_character(std::string_view text) {
  // A C1 control takes two bytes in UTF-8 (U+0085 is C2 85), so the test is given the rest of the
  // text rather than one char.
  for (std::size_t i = 0; i < text.size(); ++i)
    if (common::control_length(text.substr(i)) > 0) return true;
  return false;
}

// A variable's name as messages quote it: cut short when it is long.
std::string shown_name(std::string_view name) {
  constexpr std::size_t kShown = 64;
  const std::size_t shown = common::utf8_prefix(name, kShown);
  // The dots appear only when bytes were left out.
  return "\"" + std::string(name.substr(0, shown)) + (shown < name.size() ? "...\"" : "\"");
}

std::optional<std::string> term_member(const Json& request) {
  const Json* member = find_member(request, "term");
  if (member == nullptr) return std::nullopt;
  if (!member->is_string()) throw InvalidArgument("term must be text");
  const std::string& term = member->get_ref<const std::string&>();
  if (term.empty()) throw InvalidArgument("term is empty");
  if (term.size() > kMaxTermBytes)
    throw InvalidArgument("term is longer than " + std::to_string(kMaxTermBytes) + " bytes");
  if (has_control_character(term)) throw InvalidArgument("term holds a control character");
  return term;
}

std::optional<int> size_member(const Json& request, std::string_view name) {
  const Json* member = find_member(request, name);
  if (member == nullptr) return std::nullopt;
  // A fraction is cut before the range check: 80.9 becomes 80, while 0.9 becomes 0 and is refused.
  const std::int64_t size = to_whole_number(*member, name);
  // Compared as 64 bits, before the cast to int, so a huge number cannot wrap round into the
  // range.
  if (size < 1 || size > kMaxTerminalSize)
    throw InvalidArgument(std::string(name) + " must be from 1 to " + std::to_string(kMaxTerminalSize));
  return static_cast<int>(size);
}

std::vector<std::pair<std::string, std::string>> env_member(const Json& request) {
  const Json* member = find_member(request, "env");
  if (member == nullptr) return {};
  if (!member->is_object()) throw InvalidArgument("env must be an object");
  // Parsing stops storing at one variable over the limit, so the size here tells that there are
  // too many but not how many; the message therefore names only the limit.
  if (member->size() > kMaxEnvVariables)
    throw InvalidArgument("env holds more than " + std::to_string(kMaxEnvVariables) + " variables");
  std::vector<std::pair<std::string, std::string>> env;
  env.reserve(member->size());
  for (const auto& [name, value] : member->items()) {
    if (name.empty()) throw InvalidArgument("env holds an empty name");
    // The explicit length 2 keeps the NUL in the searched set; as a plain C string it would end
    // after "=".
    if (name.find_first_of(std::string_view("=\0", 2)) != std::string::npos)
      throw InvalidArgument("env name " + shown_name(name) + " holds \"=\" or NUL");
    if (!value.is_string()) throw InvalidArgument("env value of " + shown_name(name) + " must be text");
    const std::string& text = value.get_ref<const std::string&>();
    if (text.find('\0') != std::string::npos) throw InvalidArgument("env value of " + shown_name(name) + " holds NUL");
    // Name and value count together, without a separator: a 4-byte name with a 10-byte value makes
    // 14.
    if (name.size() + text.size() > kMaxEnvVariableBytes)
      throw InvalidArgument("env variable " + shown_name(name) + " is longer than " +
                            std::to_string(kMaxEnvVariableBytes) + " bytes");
    env.emplace_back(name, text);
  }
  return env;
}

}  // namespace

session::TerminalOptions terminal_options(const Json& request) {
  session::TerminalOptions options;
  options.term = term_member(request);
  options.width = size_member(request, "width");
  options.height = size_member(request, "height");
  options.env = env_member(request);
  return options;
}

int keepalive_count(const Json& request) {
  // An absent count reads as 0; one that is present must convert to a whole number before its
  // range is checked.
  return common::non_negative_int(whole_member(request, "count", 0), "count");
}

}  // namespace worker
