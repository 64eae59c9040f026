// Time for the session layer: the clock, the largest time-out it takes, and
// the one deadline that bounds every stage of a connect.
#pragma once

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>

namespace session {

using Clock = std::chrono::steady_clock;

// The largest time-out in seconds, for a connect and for the channel: what
// fits in int milliseconds, as poll() and the channel's time-out keep it.
inline constexpr double kMaxTimeoutSeconds = INT_MAX / 1000.0;

// Bounds every stage of a connection by one deadline, counted in whole
// milliseconds (at least one).
class Deadline {
 public:
  explicit Deadline(double seconds)
      : total_ms_(std::max<long>(1, std::lround(seconds * 1000))),
        end_(Clock::now() + std::chrono::milliseconds(total_ms_)) {}

  long remaining_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()).count();
  }
  bool passed() const { return remaining_ms() <= 0; }
  long total_ms() const { return total_ms_; }

 private:
  long total_ms_;
  Clock::time_point end_;
};

}  // namespace session
