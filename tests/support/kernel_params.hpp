// The kernels the tests compare with the reference, and their names as
// test parameters.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernels/kernel.hpp"

namespace quodrel::testing {

// The kernels other than the reference, each compared with it.
inline std::vector<encoding::kernel> fast_kernels() {
  const auto all = encoding::available_kernels();
  return {all.begin() + 1, all.end()};
}

inline std::string kernel_param_name(const ::testing::TestParamInfo<encoding::kernel>& info) {
  return std::string(encoding::kernel_name(info.param));
}

}  // namespace quodrel::testing
