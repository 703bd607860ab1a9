// libFuzzer target: arbitrary bytes, split into spans of arbitrary sizes,
// through the encoder with every kernel and through the library. A broken rule, a wrong decoding or a kernel that disagrees
// with the reference aborts, which the fuzzer reports as a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "support/encoder_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string fault =
      quodrel::testing::check_encoding(quodrel::testing::split_fuzz_input({data, size}));
  if (!fault.empty()) {
    std::fprintf(stderr, "encoder check failed: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
