// The input file as the block source both coders read from.
#pragma once

#include "encoder/block_source.hpp"
#include "platform/files.hpp"

namespace quodrel::app {

class file_block_source final : public encoder::block_source {
 public:
  explicit file_block_source(platform::input_file& file) : file_(file) {}
  std::size_t read_block(std::span<std::uint8_t> block) override { return file_.read(block); }

 private:
  platform::input_file& file_;
};

}  // namespace quodrel::app
