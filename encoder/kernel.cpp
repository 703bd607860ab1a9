/*
 * Lists the selectable kernels and names them for display.
 */
#include "encoder/kernel.hpp"

#include <array>

namespace quodrel::encoder {

std::span<const kernel> available_kernels() {
  static constexpr std::array kernels{kernel::reference};
  return kernels;
}

// Takes the last entry, so the list must stay non-empty with the preferred kernel last.
kernel best_kernel() { return available_kernels().back(); }

std::string_view kernel_name(kernel k) {
  switch (k) {
    case kernel::reference:
      return "reference";
  }
  return "unknown";
}

}  // namespace quodrel::encoder
