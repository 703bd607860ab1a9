/*
 * Picks the bulk decoder matching an encoding kernel, falling back to the portable one.
 */
#include "decoder/bulk_decoder.hpp"

#include <algorithm>

namespace quodrel::decoding::bulk {

const decoder_kernel* decoder_for(encoding::kernel k) {
  using encoding::kernel;
  // Null means no bulk kernel, so callers must check before dereferencing.
  if (k == kernel::reference) {
    return nullptr;
  }
  const auto available = encoding::available_kernels();
  if (std::find(available.begin(), available.end(), k) == available.end()) {
    return &scalar_decoder();
  }
  switch (k) {
#if defined(__x86_64__)
    case kernel::ssse3:
      return &ssse3_decoder();
    case kernel::avx2:
      return &avx2_decoder();
#endif
#if defined(__aarch64__)
    case kernel::neon:
      return &neon_decoder();
#endif
    // Also catches available kernels that have no case here, not just scalar.
    default:
      return &scalar_decoder();
  }
}

}  // namespace quodrel::decoding::bulk
