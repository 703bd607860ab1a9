// The ways the coders can turn bytes into characters and back, and the one
// table that gives each kernel's encoder and decoder. `reference` is the
// plain byte-at-a-time state machine in each direction; every other kernel
// must give the same bytes and characters for every input and is chosen
// once, at run time, by what the processor offers. Both coders stand on
// this room: the encoder never includes the decoder's headers, nor the
// decoder the encoder's; only the table sees both.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quodrel::encoding {

// `scalar` encodes whole groups and counts zero runs in bulk with portable
// code; `ssse3`, `avx2` (x86-64) and `neon` (AArch64) do the same with SIMD.
enum class kernel : std::uint8_t { reference, scalar, ssse3, avx2, neon };

// Every kernel this processor can run, the reference first, slower before
// faster.
std::span<const kernel> available_kernels();
// The fastest of them.
kernel best_kernel();
std::string_view kernel_name(kernel k);

// Whether this processor runs the kernel's instructions.
bool processor_has(kernel k);

namespace bulk {
struct coder;
// The coder of `k` (encoder/bulk_coder.hpp): null for the reference kernel,
// which works byte by byte. `k` must be one of available_kernels(): for any
// other the process aborts.
const coder* coder_for(kernel k);
}  // namespace bulk

}  // namespace quodrel::encoding

namespace quodrel::decoding::bulk {

struct decoder_kernel;
// The decoder of `k` (decoder/bulk_decoder.hpp): null for the reference
// kernel, which works character by character. Asking for a kernel the
// processor lacks ends the program.
const decoder_kernel* decoder_for(encoding::kernel k);

}  // namespace quodrel::decoding::bulk
