// Feeds the line encoder from bytes in memory, in reads of chosen sizes, so
// that block boundaries can be put anywhere.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "encoder/block_source.hpp"
#include "format/format.hpp"
#include "encoder/line_encoder.hpp"

namespace quodrel::testing {

using bytes = std::vector<std::uint8_t>;

class memory_source final : public encoding::block_source {
 public:
  // Each read returns at most `read_size` bytes (0: as many as asked for).
  explicit memory_source(std::span<const std::uint8_t> data, std::size_t read_size = 0)
      : memory_source(data, std::vector<std::size_t>{read_size}) {}

  // The reads take turns through `read_sizes`, each as above.
  memory_source(std::span<const std::uint8_t> data, std::vector<std::size_t> read_sizes)
      : data_(data), read_sizes_(std::move(read_sizes)) {}

  std::size_t read_block(std::span<std::uint8_t> block) override {
    std::size_t size = std::min(block.size(), data_.size());
    const std::size_t read_size =
        read_sizes_.empty() ? 0 : read_sizes_[static_cast<std::size_t>(reads_) % read_sizes_.size()];
    if (read_size != 0) {
      size = std::min(size, read_size);
    }
    std::copy_n(data_.begin(), size, block.begin());
    data_ = data_.subspan(size);
    ++reads_;
    return size;
  }

  int reads() const { return reads_; }

 private:
  std::span<const std::uint8_t> data_;
  std::vector<std::size_t> read_sizes_;
  int reads_ = 0;
};

struct encoded {
  std::vector<std::string> lines;  // without line ends
  std::int64_t in_count = 0;
};

// Every body line of `source`, built by `k`.
inline encoded encode_lines(encoding::block_source& source, encoding::kernel k) {
  encoding::line_encoder encoder(source, k);
  encoded result;
  while (encoder.next_line() > 0) {
    const auto line = encoder.line();
    result.lines.emplace_back(line.begin(), line.end());
  }
  result.in_count = encoder.in_count();
  return result;
}

// The same, with every line built in a window of a larger buffer that moves
// on by the ended line, as the output file's chunk gives them, and taken
// with its line end removed.
inline encoded encode_lines_in_windows(memory_source& source, encoding::kernel k) {
  using encoding::line_encoder;
  constexpr std::size_t lines_per_area = 4;
  std::array<char, line_encoder::line_buf_size * lines_per_area> area{};
  line_encoder encoder(source, k);
  encoded result;
  std::size_t used = 0;
  for (;;) {
    if (area.size() - used < line_encoder::line_buf_size) {
      used = 0;
    }
    if (encoder.next_line(
            line_encoder::line_window(area.data() + used, line_encoder::line_buf_size)) <= 0) {
      break;
    }
    const auto ended = encoder.ended_line();
    result.lines.emplace_back(ended.begin(), ended.end() - static_cast<std::ptrdiff_t>(format::line_end.size()));
    used += ended.size();
  }
  result.in_count = encoder.in_count();
  return result;
}

inline encoded encode_lines(std::span<const std::uint8_t> data, std::size_t read_size = 0,
                            encoding::kernel k = encoding::best_kernel()) {
  memory_source source(data, read_size);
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
