// libFuzzer target for the line decoder. The first byte picks the read size
// (0: whole blocks); the rest is taken twice: as text, which must decode or
// be rejected with a line number and never crash, hang or overrun; and as
// bytes, whose encoded text must decode back to them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "support/text_codec.hpp"

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "decoder check failed: %s\n", what.c_str());
  std::abort();
}

// A run item of two characters stands for at most 78 zero bytes.
constexpr std::size_t most_bytes_per_char = 39;

void check_any_text(const std::string& text, std::size_t read_size) {
  const quodrel::testing::decoded result = quodrel::testing::decode_text(text, read_size);
  if (result.bad_line < 0) {
    fail("negative line number");
  }
  if (result.bad_line == 0 && result.in_count != static_cast<std::int64_t>(text.size())) {
    fail("decoded without reading the whole text");
  }
  if (result.data.size() > text.size() * most_bytes_per_char) {
    fail("more bytes than the text can stand for");
  }
}

void check_round_trip(const quodrel::testing::bytes& data, std::size_t read_size) {
  const quodrel::testing::decoded result =
      quodrel::testing::decode_text(quodrel::testing::encoded_text(data), read_size);
  if (result.bad_line != 0) {
    fail("encoded text rejected at line " + std::to_string(result.bad_line));
  }
  if (result.data != quodrel::testing::expected_decoding(data)) {
    fail("round trip of " + std::to_string(data.size()) + " bytes differs");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::size_t read_size = data[0];
  const std::span<const std::uint8_t> payload(data + 1, size - 1);
  check_any_text(std::string(payload.begin(), payload.end()), read_size);
  check_round_trip({payload.begin(), payload.end()}, read_size);
  return 0;
}
