// Turns a byte stream into the body lines of the encoded text format, one line
// per call. The reference kernel is the plain byte-at-a-time state machine:
// every byte goes through put_byte, which collects groups and folds zero
// runs. The other kernels take the same path wherever the state is not at a
// group boundary, and in between encode whole lines, groups and short zero
// runs in bulk, and count long runs from the block's zero marks; the line
// limit, the end tail and the state stay here, shared.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "encoder/block_source.hpp"
#include "encoder/bulk_coder.hpp"
#include "format/format.hpp"
#include "encoder/kernel.hpp"

namespace quodrel::encoding {

class line_encoder {
 public:
  static constexpr int end_of_input = -1;
  static constexpr std::size_t in_block_size = 500;
  // With a bulk kernel, a block with fewer bytes left than this has them
  // carried to just before the next block, read early behind them: most
  // lines then find their input in one piece.
  static constexpr std::size_t carry_size = 128;
  static constexpr std::size_t line_buf_size = bulk::window_size;

  explicit line_encoder(block_source& input, kernel k = best_kernel())
      : input_(input), bulk_(bulk::coder_for(k)) {}

  using line_window = std::span<char, line_buf_size>;

  // Builds the next body line and returns its length in characters (2 to 76),
  // or end_of_input once an earlier call has used up the input.
  int next_line() { return next_line(own_line_buf_); }
  // The same, building the line in `window`, which stands in for the line
  // buffer until the next call: a caller that gathers lines can have each
  // built where it will be gathered, sparing a copy.
  int next_line(line_window window);

  // The characters of the line last built, without its line end.
  std::span<const char> line() const { return {line_buf_.data(), line_len_}; }

  // The line last built with CR LF appended, ready to be written in one piece.
  std::span<const char> ended_line();

  // Whether the line with the end tail was built: no line follows.
  bool at_end() const { return tail_built_; }

  // Input bytes handed to the coder so far; the end tail is not counted.
  std::int64_t in_count() const { return in_count_; }

 private:
  enum class group_state : std::uint8_t { first, second, third };

  void fill_line_by_bytes();
  void fill_line_in_bulk();
  bool put_in_bulk();
  void put_zeros_in_bulk();
  bool put_group_after_lone_zero();
  bool lone_zero_ahead() const;
  bool whole_line_due();
  bool put_whole_line();
  bool put_line_of_items();
  bool put_items_in_bulk();
  bulk::marked_block marked_input() const { return {in_block_, zero_marks_, block_pos_ + block_left_}; }
  bool line_is_full() const { return static_cast<int>(line_len_) >= format::line_limit; }

  bool read_next_block();
  bool read_behind_left_bytes();
  void carry_if_short();
  void carry_into_next_block();
  void mark_zeros();
  int next_byte();
  void take(std::size_t bytes);
  void put_byte(std::uint8_t b);
  void put_group(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3);
  void put_run();
  void put_tail();
  void append(std::span<const char> chars);

  block_source& input_;
  const bulk::coder* bulk_;  // null for the reference
  // The source fills the in_block_size bytes after the first carry_size,
  // where bytes carried over stand; the kernels' vector loads may reach into
  // the slack behind. The zero marks are the bulk coder's.
  std::array<std::uint8_t, carry_size + in_block_size + bulk::read_slack> in_block_{};
  std::array<std::uint8_t, bulk::marks_size(carry_size + in_block_size)> zero_marks_{};
  std::size_t block_pos_ = carry_size;  // the bytes left end at the block
  std::size_t block_left_ = 0;
  bool zeros_marked_ = false;  // the zero marks are those of the bytes left
  bool source_ended_ = false;  // a read gave no bytes; there is no other
  bool tail_built_ = false;  // the line with the end tail was built: no line follows

  std::array<char, line_buf_size> own_line_buf_{};
  line_window line_buf_{own_line_buf_};  // where the current line is built
  std::size_t line_len_ = 0;

  group_state group_state_ = group_state::first;
  std::array<std::uint8_t, format::group_bytes> group_{};
  int zero_run_ = 0;
  std::int64_t in_count_ = 0;

  // Whether the last line tried as a whole line was one, and the lines
  // since one was last tried: after a failure, one in whole_line_retry is.
  static constexpr int whole_line_retry = 64;
  bool whole_lines_ = true;
  int lines_since_whole_ = 0;
};

}  // namespace quodrel::encoding
