#include "worker/decimal_text.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <string>
#if defined(__APPLE__)
#include <xlocale.h>
#endif

namespace worker {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t skip_digits(std::string_view s, std::size_t i) {
  while (i < s.size() && is_digit(s[i])) ++i;
  return i;
}

// digits [ "." digits ] | "." digits, then [ ("e"|"E") [sign] digits ].
bool is_decimal(std::string_view s) {
  std::size_t i = skip_digits(s, 0);
  const bool whole_digits = i > 0;
  if (i < s.size() && s[i] == '.') {
    const std::size_t after_point = i + 1;
    i = skip_digits(s, after_point);
    if (!whole_digits && i == after_point) return false;
  } else if (!whole_digits) {
    return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t exponent = i;
    i = skip_digits(s, exponent);
    if (i == exponent) return false;
  }
  return i == s.size();
}

// The "C" locale, whose decimal point is '.', whatever the process's locale.
locale_t c_locale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

}  // namespace

DecimalValue parse_decimal(std::string_view text) {
  if (!is_decimal(text)) return {};
  const std::string copy(text);  // strtod_l needs the NUL
  errno = 0;
  const double value = strtod_l(copy.c_str(), nullptr, c_locale());
  // ERANGE also marks results that are merely subnormal; those are kept.
  if (errno == ERANGE && (std::isinf(value) || value == 0)) return {DecimalValue::Status::out_of_range, 0};
  return {DecimalValue::Status::ok, value};
}

}  // namespace worker
