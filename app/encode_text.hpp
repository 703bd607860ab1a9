// The one-thread encoding, which the parts run falls back on for an input
// whose first part has no cut: the text goes straight from the input's
// buffer to the end of the output's chunk, where the encoder builds it, so
// that writing it only counts it in.
#pragma once

#include <cstdint>
#include <span>

#include "app/report.hpp"
#include "platform/files.hpp"
#include "quodrel/quodrel.hpp"

namespace quodrel::app {

// Encodes `bytes` into the output's chunks.
inline void encode_into(quodrel::encoder& encoder, std::span<const std::uint8_t> bytes,
                        platform::gathered_output& output) {
  while (!bytes.empty()) {
    const std::span<char> room = output.free_room(quodrel::encoder::min_out);
    const encode_step step = encoder.encode(bytes, room);
    output.write(room.first(step.written));
    bytes = bytes.subspan(step.in_used);
  }
}

// The whole text of `lead`, bytes of the input already read, then of the
// rest of `input`.
inline byte_counts write_text(const char* in_name, std::span<const std::uint8_t> lead,
                              platform::input_file& input, platform::gathered_output& output) {
  quodrel::encoder encoder(in_name);
  encode_into(encoder, lead, output);
  for (auto bytes = input.read_in_place(); !bytes.empty(); bytes = input.read_in_place()) {
    encode_into(encoder, bytes, output);
  }
  while (!encoder.finished()) {
    const std::span<char> room = output.free_room(quodrel::encoder::min_out);
    output.write(room.first(encoder.finish(room)));
  }
  return {encoder.in(), encoder.out()};
}

}  // namespace quodrel::app
