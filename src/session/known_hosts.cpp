// Trust on first use: the host-key file's creation, reading, and the check
// (with the append for a new host) of the key a server presented.
#include "session/known_hosts.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/base64.h"
#include "common/errors.h"
#include "session/fd.h"
#include "session/host_key_advice.h"
#include "session/host_key_verdict.h"
#include "session/host_patterns.h"
#include "session/key_fingerprint.h"
#include "session/openssh_base64.h"

namespace session {
namespace {

[[noreturn]] void raise_fs_error(const std::string& path, int err) {
  throw common::FileSystemError(path + ": " + std::strerror(err));
}

void make_directory(const std::string& dir, mode_t mode) {
  if (::mkdir(dir.c_str(), mode) == 0) return;
  const int err = errno;
  struct stat st;
  if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
  raise_fs_error(dir, err == EEXIST ? ENOTDIR : err);
}

// Creates `dir` and its missing ancestors; only `dir` itself gets `mode`.
void make_directories(const std::string& dir, mode_t mode) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
  for (std::size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1)) {
    const std::string ancestor = dir.substr(0, slash);
    if (::stat(ancestor.c_str(), &st) != 0) make_directory(ancestor, 0777);
  }
  make_directory(dir, mode);
}

std::string read_all(int fd, const std::string& path) {
  std::string content;
  char chunk[65536];
  for (off_t offset = 0;;) {
    const ssize_t n = ::pread(fd, chunk, sizeof chunk, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      raise_fs_error(path, errno);
    }
    if (n == 0) return content;
    content.append(chunk, static_cast<std::size_t>(n));
    offset += n;
  }
}

// `key` is the presented key's type and fingerprint; `content` the file.
std::string refusal(HostKeyVerdict verdict, const std::string& name, const std::string& type, const std::string& key,
                    const std::string& path, const std::string& content) {
  const std::string where = path + " line " + std::to_string(verdict.line);
  const std::string subject = "the host key of " + name + " (" + key + ")";
  switch (verdict.status) {
    case HostKeyStatus::Revoked: return subject + " is marked revoked in " + where;
    case HostKeyStatus::Changed:
      return subject + " differs from the key recorded in " + where + removal_advice(name, path);
    case HostKeyStatus::OtherTypeOnly:
      return subject + " is of a type the host is not recorded with; " + where + " records a key of another type" +
             rsa_sha2_reason(recorded_key_types(content, name), type) + removal_advice(name, path);
    case HostKeyStatus::Unreadable:
      return subject + " cannot be checked: " + where + " names the host but cannot be read";
    default: return subject + " is refused";
  }
}

// Opens the host-key file and checks that it is a regular file.
Fd open_host_key_file(const std::string& path, int flags) {
  Fd file(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600));
  if (file.fd < 0) raise_fs_error(path, errno);
  struct stat st;
  if (::fstat(file.fd, &st) != 0) raise_fs_error(path, errno);
  if (!S_ISREG(st.st_mode)) throw common::FileSystemError(path + ": not a regular file");
  return file;
}

}  // namespace

void prepare_host_key_file(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) make_directories(path.substr(0, slash), 0700);
  // Created if missing, and made private through the descriptor of what was
  // opened, which must be a regular file: never a device, a directory or a
  // FIFO (whose open would wait for a writer).
  const Fd file = open_host_key_file(path, O_RDONLY | O_CREAT);
  if (::fchmod(file.fd, 0600) != 0) raise_fs_error(path, errno);
}

std::string read_host_key_file(const std::string& path) {
  const Fd file = open_host_key_file(path, O_RDONLY);
  return read_all(file.fd, path);
}

void verify_host_key(const std::string& path, const std::string& host, int port, const std::string& name,
                     const PresentedKey& presented) {
  const std::string& blob = presented.blob;
  const std::string type = key_type_name(presented.key.type);

  // The lock makes check-and-append one step for workers sharing the file,
  // so a new host is recorded once.
  const Fd file = open_host_key_file(path, O_RDWR | O_APPEND | O_CREAT);
  while (::flock(file.fd, LOCK_EX) != 0) {
    if (errno != EINTR) raise_fs_error(path, errno);
  }
  const std::string content = read_all(file.fd, path);

  const HostKeyVerdict verdict = classify_host_key(content, name, host, port, presented.key);
  if (verdict.status == HostKeyStatus::Known) return;
  if (verdict.status != HostKeyStatus::Unknown)
    throw common::HostKeyMismatch(refusal(verdict, name, type, type + " " + sha256_fingerprint(blob), path, content));

  // A line that would not name the host would let every later connect
  // trust whatever key it is shown.
  if (!recordable_host_name(name))
    throw common::HostKeyMismatch("the host " + name.substr(0, 64) + "... is not recorded in " + path +
                                  ", and its name is too long to be recorded");
  std::string line;
  if (!content.empty() && content.back() != '\n') line += '\n';
  line += name + " " + type + " " + common::base64_encode(blob) + "\n";
  // One write of the whole line: appends from several workers never interleave.
  const ssize_t n = ::write(file.fd, line.data(), line.size());
  if (n < 0) raise_fs_error(path, errno);
  if (static_cast<std::size_t>(n) != line.size()) raise_fs_error(path, EIO);
}

}  // namespace session
