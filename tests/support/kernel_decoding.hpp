// Texts decoded by every decoder kernel and compared with the reference:
// the differential tests and the decoder fuzz target share this. Each span
// of text is copied into memory of exactly its size and the room lies
// between guard bytes, so that a kernel reading past its span (the
// sanitizers) or writing past its room (the guards) is caught.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "decoder/line_decoder.hpp"
#include "kernels/kernel.hpp"
#include "support/text_codec.hpp"

namespace quodrel::testing {

// How the text and the room are handed to the decoder: a first span, then
// spans of `span_size` (0 for either: all that is left), each call with
// `room` bytes to write into.
struct text_split {
  std::size_t first_span = 0;
  std::size_t span_size = 0;
  std::size_t room = decode_room;
};

struct kernel_decoding {
  decoded result;
  std::string fault;  // what the kernel did wrong besides its result
};

inline kernel_decoding decode_with_kernel(std::span<const char> text, kernels::kernel k,
                                          text_split split) {
  constexpr std::uint8_t guard = 0xA5;
  constexpr std::size_t guard_size = 128;
  const std::size_t room_size = std::max(split.room, decoding::line_decoder::min_out);
  decoding::line_decoder decoder(k);
  std::vector<std::uint8_t> area(guard_size + room_size + guard_size, guard);
  const std::span<std::uint8_t> room(area.data() + guard_size, room_size);
  kernel_decoding d;
  const auto check_guards = [&] {
    const bool kept = std::all_of(area.begin(), area.begin() + guard_size,
                                  [](std::uint8_t b) { return b == guard; }) &&
                      std::all_of(area.end() - guard_size, area.end(),
                                  [](std::uint8_t b) { return b == guard; });
    if (!kept && d.fault.empty()) {
      d.fault = "wrote outside its room";
    }
  };
  std::size_t next_span = split.first_span;
  while (!text.empty() && decoder.bad_line() == 0 && d.fault.empty()) {
    const std::size_t size = next_span == 0 ? text.size() : std::min(next_span, text.size());
    next_span = split.span_size;
    const std::vector<char> span(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
    text = text.subspan(size);
    std::span<const char> left(span);
    while (!left.empty() && decoder.bad_line() == 0) {
      const auto step = decoder.decode(left, room);
      check_guards();
      if (step.text_used == 0 && step.written == 0 && decoder.bad_line() == 0) {
        d.fault = "made no progress";
        break;
      }
      d.result.data.insert(d.result.data.end(), room.begin(),
                           room.begin() + static_cast<std::ptrdiff_t>(step.written));
      left = left.subspan(step.text_used);
    }
  }
  if (decoder.bad_line() == 0 && d.fault.empty()) {
    const std::size_t written = decoder.finish(room);
    check_guards();
    d.result.data.insert(d.result.data.end(), room.begin(),
                         room.begin() + static_cast<std::ptrdiff_t>(written));
  }
  d.result.bad_line = decoder.bad_line();
  d.result.in_count = decoder.in_count();
  if (d.fault.empty() && d.result.bad_line == 0 &&
      decoder.out_count() != static_cast<std::int64_t>(d.result.data.size())) {
    d.fault = "counted " + std::to_string(decoder.out_count()) + " bytes out";
  }
  return d;
}

// Empty when kernel `k` decodes `text` as the reference does; else how it
// differs.
inline std::string compare_with_reference(std::span<const char> text, kernels::kernel k,
                                          text_split split) {
  const kernel_decoding expected = decode_with_kernel(text, kernels::kernel::reference, split);
  const kernel_decoding actual = decode_with_kernel(text, k, split);
  const std::string name(kernels::kernel_name(k));
  if (!expected.fault.empty()) {
    return "the reference " + expected.fault;
  }
  if (!actual.fault.empty()) {
    return name + " " + actual.fault;
  }
  if (actual.result.bad_line != expected.result.bad_line) {
    return name + " rejected line " + std::to_string(actual.result.bad_line) + " instead of " +
           std::to_string(expected.result.bad_line);
  }
  if (actual.result.in_count != expected.result.in_count) {
    return name + " took " + std::to_string(actual.result.in_count) + " characters instead of " +
           std::to_string(expected.result.in_count);
  }
  if (actual.result.data != expected.result.data) {
    const auto differ = std::mismatch(actual.result.data.begin(), actual.result.data.end(),
                                      expected.result.data.begin(), expected.result.data.end());
    return name + " gave " + std::to_string(actual.result.data.size()) + " bytes instead of " +
           std::to_string(expected.result.data.size()) + ", the first difference at byte " +
           std::to_string(differ.first - actual.result.data.begin());
  }
  return {};
}

// The same for every kernel this processor runs.
inline std::string compare_every_kernel(std::span<const char> text, text_split split) {
  for (const kernels::kernel k : kernels::available_kernels().subspan(1)) {
    std::string fault = compare_with_reference(text, k, split);
    if (!fault.empty()) {
      return fault;
    }
  }
  return {};
}

}  // namespace quodrel::testing
