// The whole judgement of the line encoder on one input, shared by the fuzz
// target and by the test that replays its corpus: the body keeps the rules of
// the format, stands for the input and one or two zero bytes, and every
// kernel, given the input in any split into spans, gives the same lines as
// the reference kernel given it in one span; so does the library's interface, streaming in spans
// of those sizes and in one shot.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "kernels/kernel.hpp"
#include "quodrel/quodrel.hpp"
#include "support/body_reader.hpp"
#include "support/memory_source.hpp"

namespace quodrel::testing {

// One fuzz input: the low three bits of its first byte say how many of the
// following bytes are span sizes (0: the rest), the spans taking turns
// through them; everything after them is the data. A byte below
// large_span_from is the size itself; a larger one stands for
// large_span_step times as many bytes, so that spans are also read in
// place, beyond the staging point.
struct split_input {
  std::vector<std::size_t> read_sizes;
  std::span<const std::uint8_t> data;
};

inline constexpr std::uint8_t read_size_count_mask = 0x07;
inline constexpr std::uint8_t large_span_from = 0x80;
inline constexpr std::size_t large_span_step = 24;

inline std::size_t fuzz_span_size(std::uint8_t b) {
  return b < large_span_from ? b : b * large_span_step;
}

inline split_input split_fuzz_input(std::span<const std::uint8_t> raw) {
  if (raw.empty()) {
    return {{}, raw};
  }
  const std::size_t count = std::min<std::size_t>(raw[0] & read_size_count_mask, raw.size() - 1);
  const auto sizes = raw.subspan(1, count);
  std::vector<std::size_t> read_sizes;
  std::transform(sizes.begin(), sizes.end(), std::back_inserter(read_sizes), fuzz_span_size);
  return {read_sizes, raw.subspan(1 + count)};
}

inline std::string describe_reads(const std::vector<std::size_t>& read_sizes) {
  std::string text = "spans of";
  for (const std::size_t size : read_sizes) {
    text += ' ';
    text += std::to_string(size);
  }
  return read_sizes.empty() ? "one span" : text;
}

// The whole text through the public streaming interface, the spans taking
// turns through `span_sizes` (0: the rest), each call given the documented
// bound as room; empty when a call does not take its whole span.
inline std::string encode_through_library(const std::string& name, std::span<const std::uint8_t> data,
                                          const std::vector<std::size_t>& span_sizes) {
  quodrel::encoder encoder(name);
  std::string text;
  std::vector<char> room;
  memory_source source(data, span_sizes);
  while (!source.ended()) {
    const auto span = source.next_span();
    room.resize(quodrel::encoder::bound(span.size()) + quodrel::encoder::header_size(name.size()));
    const encode_step step = encoder.encode(span, room);
    if (step.in_used != span.size()) {
      return {};
    }
    text.append(room.data(), step.written);
  }
  room.resize(quodrel::encoder::finish_bound() + quodrel::encoder::header_size(name.size()));
  text.append(room.data(), encoder.finish(room));
  return encoder.finished() ? text : std::string();
}

// The same with every call given `room_size` bytes of room, any size from
// one byte, and called again on what it left; empty when a call with room
// makes no progress.
inline std::string encode_in_rooms(const std::string& name, std::span<const std::uint8_t> data,
                                   const std::vector<std::size_t>& span_sizes, std::size_t room_size) {
  quodrel::encoder encoder(name);
  std::string text;
  std::vector<char> room(room_size);
  memory_source source(data, span_sizes);
  while (!source.ended()) {
    for (auto span = source.next_span(); !span.empty();) {
      const encode_step step = encoder.encode(span, room);
      if (step.in_used == 0 && step.written == 0) {
        return {};
      }
      text.append(room.data(), step.written);
      span = span.subspan(step.in_used);
    }
  }
  while (!encoder.finished()) {
    const std::size_t written = encoder.finish(room);
    if (written == 0 && !encoder.finished()) {
      return {};
    }
    text.append(room.data(), written);
  }
  return text;
}

// Empty when the input passes every check; else what failed.
inline std::string check_encoding(const split_input& input) {
  memory_source one_span(input.data);
  const encoded reference = encode_lines(one_span, kernels::kernel::reference);
  const std::size_t size = input.data.size();
  if (reference.in_count != static_cast<std::int64_t>(size)) {
    return "in_count " + std::to_string(reference.in_count) + " for " + std::to_string(size) +
           " bytes";
  }
  const body_check body = read_body(reference.lines);
  if (!body.fault.empty()) {
    return body.fault;
  }
  if (body.bytes.size() < size + 1 || body.bytes.size() > size + 2 ||
      !std::equal(input.data.begin(), input.data.end(), body.bytes.begin()) ||
      !std::all_of(body.bytes.begin() + static_cast<std::ptrdiff_t>(size), body.bytes.end(),
                   [](std::uint8_t b) { return b == 0; })) {
    return "the body does not stand for the input and one or two zero bytes";
  }
  for (const kernels::kernel k : kernels::available_kernels()) {
    memory_source split(input.data, input.read_sizes);
    const encoded lines = encode_lines(split, k);
    if (!lines.fault.empty() || lines.lines != reference.lines || lines.in_count != reference.in_count) {
      return std::string("kernel ") + std::string(kernels::kernel_name(k)) + " with " +
             describe_reads(input.read_sizes) + " differs from the reference";
    }
    memory_source split_again(input.data, input.read_sizes);
    const encoded windowed = encode_lines_in_windows(split_again, k);
    if (!windowed.fault.empty() || windowed.lines != reference.lines ||
        windowed.in_count != reference.in_count) {
      return std::string("kernel ") + std::string(kernels::kernel_name(k)) + " with " +
             describe_reads(input.read_sizes) + " in a window per line differs from the reference";
    }
  }
  std::string text = "IN\r\n";
  for (const auto& line : reference.lines) {
    text += line + "\r\n";
  }
  if (encode_through_library("in", input.data, input.read_sizes) != text) {
    return "the library in spans of the " + describe_reads(input.read_sizes) +
           " differs from the reference";
  }
  // A room from one byte to past the room for full speed, chosen by the
  // first read size.
  const std::size_t room_size =
      (input.read_sizes.empty() ? 0 : input.read_sizes.front()) % (quodrel::encoder::min_out + 1) + 1;
  if (encode_in_rooms("in", input.data, input.read_sizes, room_size) != text) {
    return "the library in spans of the " + describe_reads(input.read_sizes) + " and rooms of " +
           std::to_string(room_size) + " differs from the reference";
  }
  std::vector<char> whole(quodrel_encode_bound(2, size));
  if (std::string(whole.data(), quodrel_encode("in", 2, input.data.data(), size, whole.data())) !=
      text) {
    return "quodrel_encode differs from the reference";
  }
  return {};
}

}  // namespace quodrel::testing
