#pragma once

// Whether this build has AddressSanitizer in it (the tests and the worker
// they drive are built alike). It runs everything slower, and its shadow
// memory and its quarantine of freed blocks make a process's resident memory
// say nothing of the process's own use.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif
