/*
 * Reads and writes whole files for the tests, byte for byte, and generates repeatable payloads.
 */
#include "support/files.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_file(const std::string& path, const std::string& content, mode_t mode) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  // Set afterwards because the umask limits a new file's mode and an existing file keeps its old
  // one.
  std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode));
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // "a\n" gives one line, and empty lines inside the text are kept.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string make_payload(const std::string& path, std::size_t size, bool binary) {
  // The fixed seed makes equal arguments give equal bytes.
  std::mt19937_64 random(1234);
  std::string bytes(size, '\0');
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .,;:-_/";
  for (std::size_t i = 0; i < size; ++i) {
    const auto r = random();
    // Bytes 99, 199 and so on are line feeds; the -1 leaves out the alphabet's terminating NUL.
    bytes[i] = binary ? static_cast<char>(r & 0xFF) : (i % 100 == 99 ? '\n' : alphabet[r % (sizeof alphabet - 1)]);
  }
  std::ofstream(path, std::ios::binary) << bytes;
  ::chmod(path.c_str(), 0644);
  return bytes;
}
