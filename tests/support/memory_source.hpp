// Bytes in memory handed to the encoder in spans of chosen sizes, so that
// span boundaries can be put anywhere; the tests and the benchmark share it.
// Also the helpers that encode such a source into body lines with a chosen
// kernel, and build inputs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "encoder/stream_encoder.hpp"
#include "format/format.hpp"
#include "kernels/kernel.hpp"

namespace quodrel::testing {

using bytes = std::vector<std::uint8_t>;

class memory_source {
 public:
  // Spans of at most `span_size` bytes (0: all that is left).
  explicit memory_source(std::span<const std::uint8_t> data, std::size_t span_size = 0)
      : memory_source(data, std::vector<std::size_t>{span_size}) {}

  // The spans take turns through `span_sizes`, each as above; with
  // `first_span` (not 0), the first span alone has that size.
  memory_source(std::span<const std::uint8_t> data, std::vector<std::size_t> span_sizes,
                std::size_t first_span = 0)
      : data_(data), left_(data), span_sizes_(std::move(span_sizes)), first_span_(first_span) {}

  // The next span; empty once the data is used up.
  std::span<const std::uint8_t> next_span() {
    std::size_t wanted = 0;
    if (spans_ == 0 && first_span_ != 0) {
      wanted = first_span_;
    } else if (!span_sizes_.empty()) {
      wanted = span_sizes_[turn_++ % span_sizes_.size()];
    }
    const std::size_t size = wanted == 0 ? left_.size() : std::min(wanted, left_.size());
    const auto span = left_.first(size);
    left_ = left_.subspan(size);
    ++spans_;
    return span;
  }

  bool ended() const { return left_.empty(); }
  // The data from its start again, the sizes from the first.
  void rewind() {
    left_ = data_;
    turn_ = 0;
    spans_ = 0;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::span<const std::uint8_t> left_;
  std::vector<std::size_t> span_sizes_;
  std::size_t first_span_;
  std::size_t turn_ = 0;
  std::size_t spans_ = 0;
};

struct encoded {
  std::vector<std::string> lines;  // without line ends
  std::int64_t in_count = 0;
  std::string fault;  // empty unless the encoder broke a rule of its interface
};

// The body lines of a text without a header name: an empty header line,
// then lines each ended by CR LF.
inline std::vector<std::string> body_lines(const std::string& text) {
  const std::string line_end(format::line_end.begin(), format::line_end.end());
  std::vector<std::string> lines;
  for (std::size_t at = line_end.size(); at < text.size();) {
    const std::size_t end = text.find(line_end, at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + line_end.size();
  }
  return lines;
}

// Every body line of `source`, built by `k`, with the room of the bound
// for every span.
inline encoded encode_lines(memory_source& source, kernels::kernel k) {
  using encoding::stream_encoder;
  stream_encoder encoder("", k);
  std::string text;
  std::vector<char> room;
  encoded result;
  while (!source.ended()) {
    const auto span = source.next_span();
    room.resize(stream_encoder::encode_bound(span.size()) + stream_encoder::header_size(0));
    const auto step = encoder.encode(span, room);
    text.append(room.data(), step.written);
    if (step.in_used != span.size()) {
      result.fault = "a span was not taken whole with the room of its bound";
      return result;
    }
  }
  room.resize(stream_encoder::finish_bound + stream_encoder::header_size(0));
  text.append(room.data(), encoder.finish(room));
  if (!encoder.finished()) {
    result.fault = "the room of the finish bound did not finish";
  }
  result.lines = body_lines(text);
  result.in_count = encoder.in_count();
  return result;
}

// The same, with every call given a window of only min_out bytes, at
// another offset of a larger area each time, the rest of which holds a
// guard: each call builds at most one line, there. The fault tells of a
// call that wrote outside its window or made no progress.
inline encoded encode_lines_in_windows(memory_source& source, kernels::kernel k) {
  using encoding::stream_encoder;
  constexpr char guard = '#';
  constexpr std::size_t window_size = stream_encoder::min_out;
  stream_encoder encoder("", k);
  std::string area(window_size * 3, guard);
  std::string text;
  encoded result;
  std::size_t calls = 0;
  // Runs one call in the next window; false when it broke a rule.
  auto in_window = [&](auto call) {
    std::fill(area.begin(), area.end(), guard);
    const std::size_t offset = window_size / 2 + calls++ % window_size;
    const std::size_t written = call(std::span(area).subspan(offset, window_size));
    text.append(area, offset, written);
    if (area.find_first_not_of(guard) < offset ||
        area.find_first_not_of(guard, offset + window_size) != std::string::npos) {
      result.fault = "call " + std::to_string(calls) + " wrote outside its window";
    }
    return written;
  };
  while (!source.ended() && result.fault.empty()) {
    auto span = source.next_span();
    while (!span.empty() && result.fault.empty()) {
      std::size_t used = 0;
      const std::size_t written = in_window([&](std::span<char> out) {
        const auto step = encoder.encode(span, out);
        used = step.in_used;
        return step.written;
      });
      if (used == 0 && written == 0) {
        result.fault = "call " + std::to_string(calls) + " made no progress";
      }
      span = span.subspan(used);
    }
  }
  while (!encoder.finished() && result.fault.empty()) {
    in_window([&](std::span<char> out) { return encoder.finish(out); });
  }
  result.lines = body_lines(text);
  result.in_count = encoder.in_count();
  return result;
}

inline encoded encode_lines(std::span<const std::uint8_t> data, std::size_t span_size = 0,
                            kernels::kernel k = kernels::best_kernel()) {
  memory_source source(data, span_size);
  return encode_lines(source, k);
}

inline std::string join_lines(const std::vector<std::string>& lines) {
  std::string body;
  for (const auto& line : lines) {
    body += line;
  }
  return body;
}

inline bytes repeated(std::size_t count, std::uint8_t value) { return bytes(count, value); }

inline bytes concat(std::initializer_list<bytes> parts) {
  bytes data;
  for (const auto& part : parts) {
    data.insert(data.end(), part.begin(), part.end());
  }
  return data;
}

}  // namespace quodrel::testing
