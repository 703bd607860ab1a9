// Which sanitizer a test binary is built with, by the compilers' own marks
// (GCC's __SANITIZE_*__, clang's __has_feature): a few tests measure or
// wait differently under one.
#pragma once

namespace quodrel::testing {

// AddressSanitizer: its shadow memory and quarantine dwarf a run's own.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool under_sanitizer = true;
#elif defined(__has_feature)
inline constexpr bool under_sanitizer = __has_feature(address_sanitizer);
#else
inline constexpr bool under_sanitizer = false;
#endif

// ThreadSanitizer: it hands a signal that comes as the program enters a
// system call to the program's handler only once the call returns.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool sanitizer_defers_signals = true;
#elif defined(__has_feature)
inline constexpr bool sanitizer_defers_signals = __has_feature(thread_sanitizer);
#else
inline constexpr bool sanitizer_defers_signals = false;
#endif

}  // namespace quodrel::testing
