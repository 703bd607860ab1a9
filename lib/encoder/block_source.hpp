#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quodrel::encoding {

// Where the line encoder takes its input from. read_block fills the front of
// `block` and returns how many bytes it put there; 0 means the input has ended.
// A source that cannot read reports that in its own way (the file layer
// throws); the encoder never mistakes a failure for the end of the input.
class block_source {
 public:
  virtual std::size_t read_block(std::span<std::uint8_t> block) = 0;

 protected:
  ~block_source() = default;
};

}  // namespace quodrel::encoding
