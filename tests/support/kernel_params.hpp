// The kernels the tests compare with the reference, and their names as
// test parameters.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kernels/kernel.hpp"

namespace quodrel::testing {

// The kernels other than the reference, each compared with it.
inline std::vector<kernels::kernel> fast_kernels() {
  const auto all = kernels::available_kernels();
  return {all.begin() + 1, all.end()};
}

// Every kernel built for this processor family but the reference, those
// this processor cannot run included: their tests say so and are skipped.
inline std::vector<kernels::kernel> built_kernels() {
  std::vector<kernels::kernel> built;
  for (unsigned value = 1; value <= UINT8_MAX; ++value) {
    const auto k = static_cast<kernels::kernel>(value);
    if (kernels::is_built(k)) {
      built.push_back(k);
    }
  }
  return built;
}

// A test fixture of one kernel, skipped with one line where the processor
// lacks the kernel's instructions.
class KernelTest : public ::testing::TestWithParam<kernels::kernel> {
 protected:
  void SetUp() override {
    if (!kernels::processor_has(GetParam())) {
      GTEST_SKIP() << "this processor lacks the instructions of kernel " << kernels::kernel_name(GetParam());
    }
  }
};

inline std::string kernel_param_name(const ::testing::TestParamInfo<kernels::kernel>& info) {
  return std::string(kernels::kernel_name(info.param));
}

}  // namespace quodrel::testing
