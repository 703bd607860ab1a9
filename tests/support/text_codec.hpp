// Whole encoded texts for the decoder tests: built with the line encoder,
// decoded with the line decoder from memory in spans of chosen sizes.
#pragma once

#include <cstdint>
#include <algorithm>
#include <span>
#include <stdexcept>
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

// The room decode_text gives each call of the decoder.
inline constexpr std::size_t decode_room = std::size_t{64} << 10;

// Decodes `text` handed to the decoder in spans of `read_size` characters
// (0: the whole text at once), each call writing into decode_room bytes.
inline decoded decode_text(const std::string& text, std::size_t read_size = 0) {
  decoding::line_decoder decoder;
  std::vector<std::uint8_t> room(decode_room);
  decoded result;
  std::span<const char> left(text);
  while (!left.empty() && decoder.bad_line() == 0) {
    auto piece = left.first(read_size == 0 ? left.size() : std::min(read_size, left.size()));
    left = left.subspan(piece.size());
    while (!piece.empty() && decoder.bad_line() == 0) {
      const auto step = decoder.decode(piece, room);
      if (step.text_used == 0 && step.written == 0 && decoder.bad_line() == 0) {
        throw std::logic_error("the decoder made no progress");
      }
      result.data.insert(result.data.end(), room.begin(),
                         room.begin() + static_cast<std::ptrdiff_t>(step.written));
      piece = piece.subspan(step.text_used);
    }
  }
  if (decoder.bad_line() == 0) {
    const std::size_t written = decoder.finish(room);
    result.data.insert(result.data.end(), room.begin(),
                       room.begin() + static_cast<std::ptrdiff_t>(written));
  }
  result.bad_line = decoder.bad_line();
  result.in_count = decoder.in_count();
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
