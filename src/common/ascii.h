// ASCII character classes as the C locale has them, whatever the process's
// locale: request text and known_hosts files are read the same everywhere.
#pragma once

namespace common {

// isspace(): space, tab, line feed, vertical tab, form feed, carriage return.
constexpr bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// tolower(): "A"-"Z" become "a"-"z", every other byte stays.
constexpr char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

}  // namespace common
