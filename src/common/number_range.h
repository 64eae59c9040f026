// The range check of a count or a time a request gives, from 0 to what the
// int that keeps it (or int milliseconds) can hold.
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/errors.h"

namespace common {

// `value` when it is from 0 to `max`; otherwise InvalidArgument: "<name> must
// not be negative" (a NaN too) or "<name> is out of range".
template <typename Number>
Number non_negative_up_to(Number value, Number max, std::string_view name) {
  if (!(value >= 0)) throw InvalidArgument(std::string(name) + " must not be negative");
  if (value > max) throw InvalidArgument(std::string(name) + " is out of range");
  return value;
}

// A whole number from 0 to INT_MAX, as an int.
inline int non_negative_int(std::int64_t value, std::string_view name) {
  return static_cast<int>(non_negative_up_to<std::int64_t>(value, INT_MAX, name));
}

}  // namespace common
