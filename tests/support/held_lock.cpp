/*
 * Holds an flock through an open descriptor and counts the processes queued behind it by finding
 * the file's inode in the kernel's lock table.
 */
#include "support/held_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "support/files.h"

HeldLock::HeldLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
  if (!fd_) throw std::system_error(errno, std::generic_category(), "open " + path);
  while (::flock(fd_.get(), LOCK_EX) != 0) {
    // A signal can interrupt the wait, which is then simply repeated.
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "flock " + path);
  }
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) throw std::system_error(errno, std::generic_category(), "fstat " + path);
  // The colon and space delimit the number, so inode 12 does not match 123.
  inode_ = ":" + std::to_string(st.st_ino) + " ";
}

void HeldLock::release() { fd_.reset(); }

std::size_t HeldLock::waiters() const {
  // "1: -> FLOCK  ADVISORY  WRITE PID MAJOR:MINOR:INODE 0 EOF" for each waiter.
  std::size_t count = 0;
  for (const std::string& line : lines_of(read_file("/proc/locks"))) {
    if (line.find(" -> FLOCK ") != std::string::npos && line.find(inode_) != std::string::npos) ++count;
  }
  return count;
}
