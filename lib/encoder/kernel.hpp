// The ways the line encoder can turn bytes into characters. `reference` is
// the plain byte-at-a-time state machine; every other kernel must give the
// same bytes for every input and is chosen once, at run time, by what the
// processor offers.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quodrel::encoding {

// `scalar` encodes whole groups and counts zero runs in bulk with portable
// code; `ssse3`, `avx2` (x86-64), `neon` (AArch64) and `wasm_simd`
// (WebAssembly's 128-bit SIMD) do the same with SIMD.
enum class kernel : std::uint8_t { reference, scalar, ssse3, avx2, neon, wasm_simd };

// Every kernel this processor can run, the reference first, slower before
// faster.
std::span<const kernel> available_kernels();
// The fastest of them.
kernel best_kernel();
std::string_view kernel_name(kernel k);

}  // namespace quodrel::encoding
