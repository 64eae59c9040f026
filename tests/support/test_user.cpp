#include "support/test_user.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/subprocess.h"
#include "support/unique_fd.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUserName = "sswtest";
// Test processes that run at the same time must agree on the password: each
// holds a shared lock on kLockFile for its lifetime, and only a process that
// finds no other holder may set a new one. scripts/test removes the account,
// the password file and then the lock file while it holds the lock
// exclusively, so no process that holds it shared ever loses the account.
constexpr const char* kLockFile = "/run/sswtest.lock";
// In the account's comment field: scripts/test removes only an account that
// carries it (THROWAWAY_MARK in scripts/lib/throwaway.sh).
constexpr const char* kMark = "ssh-shell-worker throwaway account";
constexpr const char* kPasswordFile = "/run/sswtest.password";

void set_up_account(const std::string& password) {
  if (!getpwnam(kUserName)) run_checked({"/usr/sbin/useradd", "-m", "-s", "/bin/bash", "-c", kMark, kUserName});
  const passwd* pw = getpwnam(kUserName);
  if (!pw) throw std::runtime_error(std::string("user ") + kUserName + " missing after useradd");
  fs::path home = pw->pw_dir;
  fs::create_directories(home);
  std::ofstream(home / ".hushlogin");
  if (chown(home.c_str(), pw->pw_uid, pw->pw_gid) != 0) throw_errno("chown " + home.string());
  if (chown((home / ".hushlogin").c_str(), pw->pw_uid, pw->pw_gid) != 0) throw_errno("chown .hushlogin");

  run_checked({"/usr/sbin/chpasswd"}, std::string(kUserName) + ":" + password + "\n");

  std::string temp = std::string(kPasswordFile) + ".new";
  UniqueFd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd || write(fd.get(), password.data(), password.size()) != static_cast<ssize_t>(password.size()))
    throw_errno("write " + temp);
  if (rename(temp.c_str(), kPasswordFile) != 0) throw_errno("rename " + temp);
}

// True when `fd` still locks the file at kLockFile: scripts/test removes
// the file (under an exclusive lock) after it has removed the account.
bool locks_the_current_file(int fd) {
  struct stat held {
  }, named{};
  return fstat(fd, &held) == 0 && stat(kLockFile, &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

void lock(int fd, int operation) {
  while (flock(fd, operation) != 0) {
    if (errno != EINTR) throw_errno(std::string("flock ") + kLockFile);
  }
}

TestUser make_test_user() {
  static UniqueFd held;  // the shared lock, kept until the process exits
  for (int attempt = 0;; ++attempt) {
    UniqueFd fd(open(kLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) throw_errno(std::string("open ") + kLockFile);
    const bool alone = flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
    if (!alone) lock(fd.get(), LOCK_SH);
    if (!locks_the_current_file(fd.get())) continue;  // removed meanwhile: lock the new one
    if (alone) set_up_account(random_password());
    // Downgrading is not atomic: another process may set a newer password in
    // between, which is why the password is read back only under the shared lock.
    lock(fd.get(), LOCK_SH);
    std::ifstream in(kPasswordFile);
    std::string password;
    if (locks_the_current_file(fd.get()) && getpwnam(kUserName) && std::getline(in, password) && !password.empty()) {
      held = std::move(fd);
      return {kUserName, password};
    }
    // The account was removed between two holders of the lock: start again.
    if (attempt == 50) throw std::runtime_error(std::string("no test user password in ") + kPasswordFile);
    fd.reset();
    usleep(20000 + 1000 * (getpid() % 50));
  }
}

}  // namespace

const TestUser& test_user() {
  static const TestUser user = make_test_user();
  return user;
}

std::string random_password() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr unsigned kAlphabetSize = sizeof kAlphabet - 1;
  std::ifstream urandom("/dev/urandom", std::ios::binary);
  std::string password;
  while (password.size() < 20) {
    unsigned char byte = 0;
    if (!urandom.read(reinterpret_cast<char*>(&byte), 1)) throw std::runtime_error("cannot read /dev/urandom");
    if (byte < 256 / kAlphabetSize * kAlphabetSize) password.push_back(kAlphabet[byte % kAlphabetSize]);
  }
  return password;
}
