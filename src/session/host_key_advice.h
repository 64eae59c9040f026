// What a refused host key's message tells the user to do next.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace session {

// `text` as one word for a POSIX shell: in single quotes, a single quote
// within written as '\''.
std::string shell_quoted(std::string_view text);

// "; once the change is known to be legitimate, remove the recorded key with:
// ssh-keygen -R NAME -f FILE", the host's name and the file's absolute path
// (`path` as given when it cannot be resolved) quoted for the shell.
std::string removal_advice(const std::string& name, const std::string& path);

// Why a host recorded with an ssh-rsa key presents a key of another type:
// the worker asks for ssh-rsa signatures first and the server makes none.
// Empty unless "ssh-rsa" is among `recorded_types` and `presented_type` is
// not it.
std::string rsa_sha2_reason(const std::vector<std::string>& recorded_types, const std::string& presented_type);

}  // namespace session
