// The checks the decoder fuzz target applies to every input, kept here so
// that the normal tests replay the committed seeds through them too. The
// first byte is the read size (0: whole blocks); the rest is taken twice: as
// text, which must decode or be rejected with a line number; and as bytes,
// whose encoded text must decode back to them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "quodrel/quodrel.h"
#include "support/text_codec.hpp"

namespace quodrel::testing {

// A run item of two characters stands for at most 78 zero bytes.
inline constexpr std::size_t most_bytes_per_char = 39;

inline std::string check_any_text(const std::string& text, std::size_t read_size) {
  const decoded result = decode_text(text, read_size);
  if (result.bad_line < 0) {
    return "negative line number";
  }
  if (result.bad_line == 0 && result.in_count != static_cast<std::int64_t>(text.size())) {
    return "decoded without reading the whole text";
  }
  if (result.data.size() > text.size() * most_bytes_per_char) {
    return "more bytes than the text can stand for";
  }
  // The one-shot call, into exactly its bound, gives the same.
  std::vector<std::uint8_t> whole(quodrel_decode_bound(text.size()));
  std::size_t written = 0;
  const std::int64_t bad_line = quodrel_decode(text.data(), text.size(), whole.data(), &written);
  if (bad_line != result.bad_line ||
      (bad_line == 0 && !std::equal(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(written),
                                    result.data.begin(), result.data.end()))) {
    return "quodrel_decode differs from the decoder in spans";
  }
  return {};
}

inline std::string check_round_trip(const bytes& data, std::size_t read_size) {
  const decoded result = decode_text(encoded_text(data), read_size);
  if (result.bad_line != 0) {
    return "encoded text rejected at line " + std::to_string(result.bad_line);
  }
  if (result.data != expected_decoding(data)) {
    return "round trip of " + std::to_string(data.size()) + " bytes differs";
  }
  return {};
}

// Empty when the input passes every check; else what failed.
inline std::string check_decoding(std::span<const std::uint8_t> raw) {
  if (raw.empty()) {
    return {};
  }
  const std::size_t read_size = raw[0];
  const auto payload = raw.subspan(1);
  std::string fault = check_any_text(std::string(payload.begin(), payload.end()), read_size);
  if (fault.empty()) {
    fault = check_round_trip({payload.begin(), payload.end()}, read_size);
  }
  return fault;
}

}  // namespace quodrel::testing
