// libFuzzer target: arbitrary text through the line decoder, and arbitrary
// bytes through the encoder and back. A failed check aborts, which the
// fuzzer reports as a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/decoder_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string fault = quodrel::testing::check_decoding({data, size});
  if (!fault.empty()) {
    std::fprintf(stderr, "decoder check failed: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
