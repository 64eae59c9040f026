/*
 * Stretches test time limits by a factor from the environment or the build.
 */
#include "support/hang_bound.h"

#include <cstdlib>
#include <string>

#include "support/sanitizer.h"

namespace {

constexpr double kBuildScale = kAddressSanitizer ? 3 : 1;

double scale_from_environment() {
  const char* text = std::getenv("SSW_TEST_TIME_SCALE");
  if (text == nullptr || *text == '\0') return kBuildScale;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  // A factor below 1 would turn a hang guard into a speed test.
  if (end == text || *end != '\0' || !(value >= 1) || value > 1000) return kBuildScale;
  return value;
}

}  // namespace

double time_scale() {
  // Read once, so later changes to the variable have no effect.
  static const double scale = scale_from_environment();
  return scale;
}

std::chrono::milliseconds hang_bound(std::chrono::milliseconds base) {
  return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(base.count()) * time_scale()));
}
