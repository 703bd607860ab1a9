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

// ThreadSanitizer: it makes a large run many times slower, so the fault
// sweep takes a sample of the calls under it.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool under_thread_sanitizer = true;
#elif defined(__has_feature)
inline constexpr bool under_thread_sanitizer = __has_feature(thread_sanitizer);
#else
inline constexpr bool under_thread_sanitizer = false;
#endif

// It also hands a signal that comes as the program enters a system call to
// the program's handler only once the call returns.
inline constexpr bool sanitizer_defers_signals = under_thread_sanitizer;

}  // namespace quodrel::testing
