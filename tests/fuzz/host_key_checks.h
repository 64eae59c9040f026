// Checks run on one fuzz input of the host-key classifier, shared by the
// libFuzzer target and the replay test of the kept inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

// The input is three lines and the rest: the host name, the port (decimal;
// 22 if it is not a port), the presented key ("type base64"; a fixed ed25519
// key if it cannot be read), then the bytes of a known_hosts file. Checks:
//  - classify_host_key and recorded_key_types give the same answer twice;
//  - the verdict's line is a line of the file, and 0 exactly when the host
//    is unknown; the types named are OpenSSH names, each once;
//  - for an unknown host with a plain name short enough to be recorded and
//    a plain key, the line the worker would append makes the key known;
//  - pattern lists match as a straightforward transcription of OpenSSH's
//    recursive matcher says (on short fields and names);
//  - the fingerprint has the form ssh-keygen -l prints.
// Returns the problems found.
std::vector<std::string> check_host_key_input(const std::uint8_t* data, std::size_t size);

}  // namespace fuzz
