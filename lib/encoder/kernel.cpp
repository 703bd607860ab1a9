/*
 * Finds out which kernels the processor can run and gives the bulk coder for a kernel. Both the
 * list and coder_for rest on processor_has. The list is filled once and then shared, while
 * coder_for asks anew, so it also takes a kernel that is not in the list.
 */
#include "encoder/kernel.hpp"

#include <array>

#include "encoder/bulk_coder.hpp"

namespace quodrel::encoding {
namespace {

// Slower before faster: detection keeps this order and best_kernel takes the last, so with AVX2
// present it gives avx2.
constexpr std::array all_kernels{kernel::reference, kernel::scalar, kernel::ssse3, kernel::avx2,
                                 kernel::neon};

struct kernel_list {
  std::array<kernel, all_kernels.size()> kernels{};
  std::size_t size = 0;
};

// Asked of the processor once, on first use.
const kernel_list& detected_kernels() {
  static const kernel_list list = [] {
    kernel_list found;
    for (const kernel k : all_kernels) {
      if (bulk::processor_has(k)) {
        found.kernels[found.size++] = k;
      }
    }
    return found;
  }();
  return list;
}

}  // namespace

std::span<const kernel> available_kernels() {
  const kernel_list& list = detected_kernels();
  // Points into the static list, so the span outlives the call.
  return {list.kernels.data(), list.size};
}

// The list is never empty, as reference and scalar pass on every processor.
kernel best_kernel() { return available_kernels().back(); }

std::string_view kernel_name(kernel k) {
  switch (k) {
    case kernel::reference:
      return "reference";
    case kernel::scalar:
      return "scalar";
    case kernel::ssse3:
      return "ssse3";
    case kernel::avx2:
      return "avx2";
    case kernel::neon:
      return "neon";
  }
  return "unknown";
}

namespace bulk {

bool processor_has(kernel k) {
  switch (k) {
    case kernel::reference:
    case kernel::scalar:
      return true;
    case kernel::ssse3:
#if defined(__x86_64__)
      return __builtin_cpu_supports("ssse3");
#else
      return false;
#endif
    case kernel::avx2:
#if defined(__x86_64__)
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
    case kernel::neon:
      // Advanced SIMD is part of every AArch64 processor.
#if defined(__aarch64__)
      return true;
#else
      return false;
#endif
  }
  return false;
}

const coder* coder_for(kernel k) {
  if (k == kernel::reference) {
    // Null makes line_encoder go byte by byte.
    return nullptr;
  }
  // Tested before the switch, which could otherwise return a coder whose instructions the
  // processor lacks.
  if (!processor_has(k)) {
    return &scalar_coder();
  }
  switch (k) {
#if defined(__x86_64__)
    case kernel::ssse3:
      return &ssse3_coder();
    case kernel::avx2:
      return &avx2_coder();
#endif
#if defined(__aarch64__)
    case kernel::neon:
      return &neon_coder();
#endif
    default:
      return &scalar_coder();
  }
}

}  // namespace bulk
}  // namespace quodrel::encoding
