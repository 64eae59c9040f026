// The host-key file: an OpenSSH known_hosts file that the worker creates
// private, reads to choose host-key algorithms, and extends (append only) with
// hosts seen for the first time.
#pragma once

#include <string>
#include <vector>

#include <libssh/libssh.h>

namespace session {

// Creates the directory part of `path` (the last directory, if created now,
// with mode 0700), creates the file if nothing is there, and sets its mode to
// 0600. A path without a directory part names a file in the working directory.
void prepare_host_key_file(const std::string& path);

// The whole file, read as it is now (FileSystemError if it cannot be read).
std::string read_host_key_file(const std::string& path);

// How the file names a host: "host" on port 22, else "[host]:port", lower case.
std::string known_hosts_name(const std::string& host, int port);

// Key types recorded for `name`, in file order, without repeats.
std::vector<std::string> recorded_key_types(const std::string& file, const std::string& name);

// Trust on first use for the connected `session`: under an exclusive lock on
// the file, accepts a key recorded for `name`, refuses (HostKeyMismatch) when
// the host is recorded with any other key or a key the file does not let us
// read, and appends one line for a host not recorded at all.
void verify_host_key(const std::string& path, const std::string& name, ssh_session session);

}  // namespace session
