#include "support/test_user.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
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
// finds no other holder may set a new one.
constexpr const char* kLockFile = "/run/sswtest.lock";
constexpr const char* kPasswordFile = "/run/sswtest.password";

void set_up_account(const std::string& password) {
  if (!getpwnam(kUserName)) run_checked({"/usr/sbin/useradd", "-m", "-s", "/bin/bash", kUserName});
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

TestUser make_test_user() {
  static UniqueFd lock;  // held until the process exits
  lock.reset(open(kLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock) throw_errno(std::string("open ") + kLockFile);
  if (flock(lock.get(), LOCK_EX | LOCK_NB) == 0) set_up_account(random_password());
  // Downgrading is not atomic: another process may set a newer password in
  // between, which is why the password is read back only under the shared lock.
  while (flock(lock.get(), LOCK_SH) != 0) {
    if (errno != EINTR) throw_errno(std::string("flock ") + kLockFile);
  }
  std::ifstream in(kPasswordFile);
  std::string password;
  if (!std::getline(in, password) || password.empty())
    throw std::runtime_error(std::string("no test user password in ") + kPasswordFile);
  return {kUserName, password};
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
