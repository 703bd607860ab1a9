// Whole encoded texts for the decoder tests: built with the line encoder,
// decoded with the line decoder from memory in reads of chosen sizes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "decoder/line_decoder.hpp"
#include "support/memory_source.hpp"

namespace quodrel::testing {

// The text quodrel writes for `data`: the header line, then the body lines,
// every line ended by CR LF.
inline std::string encoded_text(std::span<const std::uint8_t> data,
                                const std::string& header = "IN.BIN") {
  std::string text = header + "\r\n";
  for (const auto& line : encode_lines(data).lines) {
    text += line + "\r\n";
  }
  return text;
}

struct decoded {
  bytes data;
  std::int64_t bad_line = 0;  // the line rejected, 0 when none was
  std::int64_t in_count = 0;
};

inline decoded decode_text(const std::string& text, std::size_t read_size = 0) {
  memory_source source({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                       read_size);
  // The decoder's blocks are large: kept off the stack.
  const auto decoder = std::make_unique<decoder::line_decoder>(source);
  decoded result;
  try {
    for (auto block = decoder->next_block(); !block.empty(); block = decoder->next_block()) {
      result.data.insert(result.data.end(), block.begin(), block.end());
    }
  } catch (const decoder::bad_line& bad) {
    result.bad_line = bad.number();
  }
  result.in_count = decoder->in_count();
  return result;
}

// What decoding must give back. The body does not record whether its last
// bytes came from the input or from the end tail; when the input and the
// input followed by one more zero byte encode to the same text, the decoder
// cannot tell them apart and gives the longer, so that no byte is lost.
// Otherwise it gives the input exactly.
inline bytes expected_decoding(const bytes& input) {
  const bytes longer = concat({input, {0x00}});
  return encode_lines(input).lines == encode_lines(longer).lines ? longer : input;
}

}  // namespace quodrel::testing
