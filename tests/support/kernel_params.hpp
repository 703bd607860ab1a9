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
inline std::vector<encoding::kernel> fast_kernels() {
  const auto all = encoding::available_kernels();
  return {all.begin() + 1, all.end()};
}

// Every kernel built for this processor family but the reference, those
// this processor cannot run included: their tests say so and are skipped.
inline std::vector<encoding::kernel> built_kernels() {
  std::vector<encoding::kernel> built;
  for (unsigned value = 1; value <= UINT8_MAX; ++value) {
    const auto k = static_cast<encoding::kernel>(value);
    if (encoding::is_built(k)) {
      built.push_back(k);
    }
  }
  return built;
}

// A test fixture of one kernel, skipped with one line where the processor
// lacks the kernel's instructions.
class KernelTest : public ::testing::TestWithParam<encoding::kernel> {
 protected:
  void SetUp() override {
    if (!encoding::processor_has(GetParam())) {
      GTEST_SKIP() << "this processor lacks the instructions of kernel " << encoding::kernel_name(GetParam());
    }
  }
};

inline std::string kernel_param_name(const ::testing::TestParamInfo<encoding::kernel>& info) {
  return std::string(encoding::kernel_name(info.param));
}

}  // namespace quodrel::testing
