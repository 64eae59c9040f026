// The host-key file: an OpenSSH known_hosts file that the worker creates
// private, reads to choose host-key algorithms, and extends (append only) with
// hosts seen for the first time.
#pragma once

#include <string>
#include <string_view>

#include "session/ssh_key.h"

namespace session {

// Creates the directory part of `path` (the last directory, if created now,
// with mode 0700), creates the file if nothing is there, and sets its mode to
// 0600. A path without a directory part names a file in the working directory.
void prepare_host_key_file(const std::string& path);

// The whole file, read as it is now (FileSystemError if it cannot be read).
std::string read_host_key_file(const std::string& path);

// The host key a server presented: read, and as it came (the blob).
struct PresentedKey {
  PublicKey key;
  std::string blob;
};

// Trust on first use for the key `presented` by `host` on `port`, which the
// file names `name` (known_hosts_name): under an exclusive lock on the
// file, accepts a key the file records for the host (see
// classify_host_key), appends one line for a host it does not know, and
// refuses (HostKeyMismatch) a key that is revoked, differs from the recorded
// ones, is of a type the host is not recorded with, or a host named on a line
// that cannot be read, leaving the file as it was.
void verify_host_key(const std::string& path, const std::string& host, int port, const std::string& name,
                     const PresentedKey& presented);

}  // namespace session
