#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

// The whole file, or "" if it cannot be read.
std::string read_file(const std::string& path);

// Writes `content` to `path` (replacing what was there) with mode `mode`.
void write_file(const std::string& path, const std::string& content, mode_t mode = 0600);

// The lines of `text`, without their line feeds.
std::vector<std::string> lines_of(const std::string& text);

// Writes `size` bytes to `path` (mode 0644, so the test user can read it)
// and returns them: random bytes of every value when `binary`, else
// printable text in lines of 100.
std::string make_payload(const std::string& path, std::size_t size, bool binary);
