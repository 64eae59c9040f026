// libFuzzer entry for the host-key classifier: every problem
// check_host_key_input() finds is a crash with the problem printed, so
// libFuzzer keeps the input.
#include <cstdio>
#include <cstdlib>

#include "fuzz/host_key_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto problems = fuzz::check_host_key_input(data, size);
  if (!problems.empty()) {
    for (const auto& problem : problems) std::fprintf(stderr, "problem: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
