// Checks run on one fuzz input, shared by the libFuzzer target and the replay
// test that runs the kept inputs in the ordinary build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

// Runs `data` through the request path and the JSON helpers:
//  - each line of it goes through handle_line() with one set of empty slots
//    (so earlier lines can affect later ones); each must produce exactly one
//    response line that parses as one JSON object with "ok" first and the
//    documented shape;
//  - append_json_text() of the whole input parses back to the input, with
//    every byte that is not part of well-formed UTF-8 replaced by U+FFFD;
//  - to_whole_number() and to_real_number() on the input parsed as JSON (and
//    on its members) either succeed with the value a reference conversion
//    gives or fail with InvalidArgument.
// No request reaches the network or the file system outside a private
// temporary directory (see request_checks.cpp). Returns the problems found.
std::vector<std::string> check_input(const std::uint8_t* data, std::size_t size);

}  // namespace fuzz
