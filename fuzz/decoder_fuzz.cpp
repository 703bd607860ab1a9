// libFuzzer target: arbitrary text through the line decoder, and arbitrary
// bytes through the encoder and back; then the text through every decoder
// kernel, which must decode it as the reference does, in spans of the size
// the first byte chooses, and in a room that much over the least; and in
// parts cut within stretches of that size, which must decode as the whole
// does, with ample room and with a room of one byte or more that the first
// byte chooses. A failed check aborts, which the fuzzer reports as a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/decoder_check.hpp"
#include "support/kernel_decoding.hpp"
#include "support/parts_decoding.hpp"

namespace {

std::string check_kernels(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return {};
  }
  const std::size_t choice = data[0];
  const std::span<const char> text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string fault = quodrel::testing::compare_every_kernel(text, {0, choice, 4096});
  if (fault.empty()) {
    fault = quodrel::testing::compare_every_kernel(
        text, {0, 0, quodrel::decoding::line_decoder::min_out + choice});
  }
  if (fault.empty()) {
    fault = quodrel::testing::compare_parts_with_whole({text.data(), text.size()}, choice + 1);
  }
  // Rooms from one byte to past the room for full speed, through the
  // public interface, whole and in parts.
  if (fault.empty()) {
    fault = quodrel::testing::compare_parts_with_whole(
        {text.data(), text.size()}, choice + 1, choice % (quodrel::decoder::min_out + 1) + 1);
  }
  return fault;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string fault = quodrel::testing::check_decoding({data, size});
  if (fault.empty()) {
    fault = check_kernels(data, size);
  }
  if (!fault.empty()) {
    std::fprintf(stderr, "decoder check failed: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
