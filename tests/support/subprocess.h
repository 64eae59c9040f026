#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "support/hang_bound.h"

// Low-level process helpers shared by the test support classes.

struct SpawnOptions {
  std::vector<std::string> argv;  // argv[0] is the program path (no PATH lookup)
  std::vector<std::string> env;   // "NAME=value" entries set on top of the current environment
  std::string cwd;                // empty: inherit
  int stdin_fd = -1;              // -1: /dev/null
  int stdout_fd = -1;
  int stderr_fd = -1;
  bool new_process_group = false;
  // SIGKILLed by the kernel when the thread that spawned it ends, however
  // the test process ends: no server outlives an interrupted test.
  bool end_with_parent = false;
};

// Forks and execs. The child gets default signal dispositions, an empty signal
// mask and no descriptors beyond 0-2. Throws if the exec fails.
pid_t spawn_process(const SpawnOptions& options);

// Exit code of a waitpid() status, or 128+signal if the process was killed.
int decode_wait_status(int status);

struct CommandResult {
  int status = 0;      // as decode_wait_status()
  std::string output;  // stdout and stderr interleaved
};

// Runs a short command to completion, feeding it `input` on stdin. Throws if it
// cannot be started or has not finished within `timeout` (it is killed then).
CommandResult run_command(const std::vector<std::string>& argv, std::string_view input = {},
                          std::chrono::milliseconds timeout = hang_bound());

// Like run_command, but throws unless the command exits with status 0.
std::string run_checked(const std::vector<std::string>& argv, std::string_view input = {});

// "what: strerror(errno)" as a std::runtime_error.
[[noreturn]] void throw_errno(const std::string& what);
