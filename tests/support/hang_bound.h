#pragma once

#include <chrono>

// How long a test waits before it calls a wait a hang. Such a bound exists
// only to end a test that would otherwise never end: it is generous, never a
// measure of speed (speed belongs to scripts/bench), and it stretches where
// the worker runs slower. The stretch is the factor in the environment
// variable SSW_TEST_TIME_SCALE (scripts/sanitize and scripts/valgrind set
// it), else 3 in a build with AddressSanitizer, else 1.
std::chrono::milliseconds hang_bound(std::chrono::milliseconds base = std::chrono::seconds(60));

// The stretch factor described above.
double time_scale();
