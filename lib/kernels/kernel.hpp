// The ways the coders can turn bytes into characters and back. `reference`
// is the plain byte-at-a-time state machine; every other kernel must give the
// same bytes for every input and is chosen once, at run time, by what the
// processor offers.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quodrel::kernels {

// `scalar` encodes whole groups and counts zero runs in bulk with portable
// code; `ssse3`, `avx2` (x86-64), `neon` (AArch64) and `wasm_simd`
// (WebAssembly's 128-bit SIMD) do the same with SIMD; `avx512` (x86-64 with
// AVX-512 BW and VBMI) encodes lines of groups and marks zeros 64 bytes at
// a time, and takes AVX2's item loop.
enum class kernel : std::uint8_t { reference, scalar, ssse3, avx2, neon, avx512, wasm_simd };

// Every kernel this processor can run, the reference first, slower before
// faster.
std::span<const kernel> available_kernels();
// The fastest of them.
kernel best_kernel();
// The name of any kernel, built here or not.
std::string_view kernel_name(kernel k);
// Whether the kernel is built for this processor family (x86-64, AArch64,
// WebAssembly with SIMD): built, this processor may still lack its
// instructions.
bool is_built(kernel k);
// Whether this processor runs the kernel's instructions.
bool processor_has(kernel k);

// The environment variable that names the kernel the coders use, so that
// every kernel can be run end to end: read once, when the coders first ask.
inline constexpr std::string_view kernel_variable = "QUODREL_KERNEL";

// The kernel a value of kernel_variable chooses, or why it is refused.
struct kernel_choice {
  kernel chosen;
  // Empty when the choice stands; else what is wrong with it, and the
  // best kernel is chosen in its place.
  std::string_view refusal;
};
// `named` null or empty chooses the best kernel. The refusal's text lives
// in `room`.
kernel_choice choose_kernel(const char* named, std::span<char> room);

// The kernel the coders use: the one kernel_variable names, the best one
// where it names none or one that is refused.
kernel chosen_kernel();
// Why kernel_variable's kernel was refused, or empty.
std::string_view kernel_refusal();

}  // namespace quodrel::kernels
