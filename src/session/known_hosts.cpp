#include "session/known_hosts.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/errors.h"
#include "session/connection.h"
#include "session/handles.h"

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

// Calls `fn(line)` for each host line of a known_hosts file: comments, blank
// lines and marker lines skipped, separators made single spaces as libssh's
// line parser expects.
template <typename Fn>
void for_each_host_line(const std::string& file, Fn fn, bool with_markers = false) {
  std::size_t pos = 0;
  while (pos < file.size()) {
    std::size_t end = file.find('\n', pos);
    if (end == std::string::npos) end = file.size();
    std::string line = file.substr(pos, end - pos);
    pos = end + 1;
    std::replace(line.begin(), line.end(), '\t', ' ');
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos || line[first] == '#') continue;
    line.erase(0, first);
    if (line[0] == '@' && !with_markers) continue;
    fn(line);
  }
}

std::string key_type_name(ssh_key key) {
  const char* name = ssh_key_type_to_char(ssh_key_type(key));
  return name ? name : "unknown";
}

KnownHostsEntry parse_line(const std::string& name, const std::string& line, int* rc) {
  ssh_knownhosts_entry* entry = nullptr;
  *rc = ssh_known_hosts_parse_line(name.c_str(), line.c_str(), &entry);
  return KnownHostsEntry(*rc == SSH_OK ? entry : nullptr);
}

// Opens the host-key file and checks that it is a regular file.
int open_host_key_file(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) raise_fs_error(path, errno);
  Fd file(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) raise_fs_error(path, errno);
  if (!S_ISREG(st.st_mode)) throw common::FileSystemError(path + ": not a regular file");
  return file.release();
}

}  // namespace

void prepare_host_key_file(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) make_directories(path.substr(0, slash), 0700);
  // Created if missing, and made private through the descriptor of what was
  // opened, which must be a regular file: never a device, a directory or a
  // FIFO (whose open would wait for a writer).
  Fd file(open_host_key_file(path, O_RDONLY | O_CREAT));
  if (::fchmod(file.fd, 0600) != 0) raise_fs_error(path, errno);
}

std::string read_host_key_file(const std::string& path) {
  Fd file(open_host_key_file(path, O_RDONLY));
  return read_all(file.fd, path);
}

std::string known_hosts_name(const std::string& host, int port) {
  std::string lower = host;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return port == 22 ? lower : "[" + lower + "]:" + std::to_string(port);
}

std::vector<std::string> recorded_key_types(const std::string& file, const std::string& name) {
  std::vector<std::string> types;
  for_each_host_line(file, [&](const std::string& line) {
    int rc;
    const KnownHostsEntry entry = parse_line(name, line, &rc);
    if (!entry) return;
    const std::string type = key_type_name(entry->publickey);
    if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
  });
  return types;
}

void verify_host_key(const std::string& path, const std::string& name, ssh_session session) {
  ssh_key raw_key = nullptr;
  if (ssh_get_server_publickey(session, &raw_key) != SSH_OK) raise_ssh_error(session, "no host key from the server");
  const Key key(raw_key);
  char* raw_b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key.get(), &raw_b64) != SSH_OK) raise_ssh_error(session, "cannot read the host key");
  const CString b64(raw_b64);
  const std::string type = key_type_name(key.get());

  // The lock makes check-and-append one step for workers sharing the file,
  // so a new host is recorded once.
  Fd file(open_host_key_file(path, O_RDWR | O_APPEND | O_CREAT));
  while (::flock(file.fd, LOCK_EX) != 0) {
    if (errno != EINTR) raise_fs_error(path, errno);
  }
  const std::string content = read_all(file.fd, path);

  bool same = false, changed = false, other_type = false, revoked = false;
  for_each_host_line(content, [&](const std::string& line) {
    if (line[0] == '@') {
      static constexpr std::string_view kRevoked = "@revoked ";
      int rc;
      if (line.compare(0, kRevoked.size(), kRevoked) != 0) return;
      const KnownHostsEntry entry = parse_line(name, line.substr(kRevoked.size()), &rc);
      if (entry && ssh_key_cmp(entry->publickey, key.get(), SSH_KEY_CMP_PUBLIC) == 0) revoked = true;
      return;
    }
    int rc;
    const KnownHostsEntry entry = parse_line(name, line, &rc);
    if (entry) {
      if (ssh_key_cmp(entry->publickey, key.get(), SSH_KEY_CMP_PUBLIC) == 0) {
        same = true;
      } else {
        (ssh_key_type(entry->publickey) == ssh_key_type(key.get()) ? changed : other_type) = true;
      }
    } else if (rc != SSH_AGAIN) {
      // libssh could not read this line's key. If its host field names this
      // host, the host is known with a key we cannot check: never "new".
      const std::string probe = line.substr(0, line.find(' ')) + " " + type + " " + b64.get();
      parse_line(name, probe, &rc);
      if (rc == SSH_OK) changed = true;
    }
  }, /*with_markers=*/true);

  if (revoked) throw common::HostKeyMismatch("the host key of " + name + " is marked revoked in " + path);
  if (same) return;
  if (changed)
    throw common::HostKeyMismatch("the host key of " + name + " (" + type + ") differs from the key recorded in " +
                                  path);
  if (other_type)
    throw common::HostKeyMismatch("the host " + name + " presented a " + type + " key, but " + path +
                                  " records it only with keys of other types");

  char* raw_entry = nullptr;
  if (ssh_session_export_known_hosts_entry(session, &raw_entry) != SSH_OK)
    raise_ssh_error(session, "cannot format the host key");
  const CString entry(raw_entry);
  std::string line;
  if (!content.empty() && content.back() != '\n') line += '\n';
  line += entry.get();
  if (line.back() != '\n') line += '\n';
  // One write of the whole line: appends from several workers never interleave.
  const ssize_t n = ::write(file.fd, line.data(), line.size());
  if (n < 0) raise_fs_error(path, errno);
  if (static_cast<std::size_t>(n) != line.size()) raise_fs_error(path, EIO);
}

}  // namespace session
