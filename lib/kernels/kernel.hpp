// The ways the coders can turn bytes into characters and back. `reference`
// is the plain byte-at-a-time state machine; every other kernel must give the
// same bytes for every input and is chosen once, at run time, by what the
// processor offers.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quodrel::encoding {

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
std::string_view kernel_name(kernel k);
// Whether this processor runs the kernel's instructions.
bool processor_has(kernel k);

}  // namespace quodrel::encoding
