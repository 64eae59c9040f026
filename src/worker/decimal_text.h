// Decimal text to double, the same in every locale and with every C++
// library: plain decimal or exponent notation only.
#pragma once

#include <string_view>

namespace worker {

struct DecimalValue {
  enum class Status { ok, not_decimal, out_of_range };
  Status status = Status::not_decimal;
  double value = 0;
};

// Reads digits with at most one point and an optional exponent
// ("12", "1.5", ".5", "4.", "1e-3"), no sign, no white space, nothing after.
// The value is the nearest double; a value too large for a double, or a
// non-zero one too small for any (it would read as 0), is out_of_range.
DecimalValue parse_decimal(std::string_view text);

}  // namespace worker
