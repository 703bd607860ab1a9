// The one table of kernels gives each its encoder and its decoder. It is
// the only part of the library that sees both coders: the encoder never
// includes the decoder's headers, nor the decoder the encoder's.
#pragma once

#include "kernels/kernel.hpp"

namespace quodrel::encoding::bulk {

struct encoder_kernel;
// The coder of `k` (encoder/bulk_encoder.hpp): null for the reference kernel,
// which works byte by byte. `k` must be one of available_kernels(): for any
// other the process aborts.
const encoder_kernel* encoder_for(kernels::kernel k);

}  // namespace quodrel::encoding::bulk

namespace quodrel::decoding::bulk {

struct decoder_kernel;
// The decoder of `k` (decoder/bulk_decoder.hpp): null for the reference
// kernel, which works character by character. Asking for a kernel the
// processor lacks ends the program.
const decoder_kernel* decoder_for(kernels::kernel k);

}  // namespace quodrel::decoding::bulk
