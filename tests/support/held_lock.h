#pragma once

#include <cstddef>
#include <string>

#include "support/unique_fd.h"

// An exclusive flock on a file, taken by the test as a worker takes the
// host-key file's, so that workers meeting it must wait.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path);  // creates the file if missing; throws on failure
  void release();                              // also done on destruction

  // How many processes wait for this lock now (from /proc/locks).
  std::size_t waiters() const;

 private:
  UniqueFd fd_;
  std::string inode_;  // ":INODE " as /proc/locks ends the device field
};
