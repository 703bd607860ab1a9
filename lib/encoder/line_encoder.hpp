// Turns input bytes into the body lines of the encoded text format, one line
// per call, reading the bytes where they lie. The reference kernel is the
// plain byte-at-a-time state machine: every byte goes through put_byte,
// which collects groups and folds zero runs. The other kernels take the same
// path wherever the state is not at a group boundary, and in between encode
// whole lines, groups and short zero runs in bulk, and count long runs from
// the zero marks of the block of input ahead; the line limit, the end tail
// and the state stay here, shared.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "encoder/bulk_encoder.hpp"
#include "format/format.hpp"
#include "kernels/kernel_table.hpp"

namespace quodrel::encoding {

class line_encoder {
 public:
  static constexpr int end_of_input = -1;
  static constexpr std::size_t line_buf_size = bulk::line_room;
  // Input bytes one line can take: every item a longest zero run, and the
  // group that may be pending before them.
  static constexpr std::size_t most_line_input =
      static_cast<std::size_t>(format::line_limit / static_cast<int>(format::run_chars) + 1) *
          static_cast<std::size_t>(format::longest_zero_run) +
      format::group_bytes;
  // The bytes marked at once: a block from the line's first byte on.
  static constexpr std::size_t marked_block_size = 4096;
  // A line that begins with fewer marked bytes ahead than this has the
  // block marked anew from its first byte: most lines then find their
  // bytes marked in one piece, and the bulk coder takes them whole.
  static constexpr std::size_t line_reach = 128;

  explicit line_encoder(kernels::kernel k = kernels::chosen_kernel()) : bulk_(bulk::encoder_for(k)) {}

  using line_span = std::span<char, line_buf_size>;

  // The bytes the next lines are built from, in place of those given
  // before. bulk::block_read_slack readable bytes must follow them in memory: the
  // kernels' vector loads may reach there, though those bytes are never
  // encoded.
  void read_from(std::span<const std::uint8_t> input);
  // No input follows the bytes given: once they are used up, the next line
  // ends with the end tail.
  void end_input() { input_ended_ = true; }
  // No input follows in this part, and the next part begins at a part cut:
  // once the bytes are used up, the next line ends as the whole text would
  // go on there, with the zero run pending written and nothing else.
  void end_part() {
    input_ended_ = true;
    part_ends_ = true;
  }
  bool input_ended() const { return input_ended_; }

  // The bytes given and not yet encoded; those encoded.
  std::size_t input_left() const { return input_.size() - pos_; }
  std::size_t input_used() const { return pos_; }

  // Builds the next body line in `window`, which holds it until the next
  // call, and returns its length in characters (2 to 76), or end_of_input
  // once the line with the end tail was built. Until the input has ended,
  // the bytes left must hold most_line_input: a line never waits for input.
  int next_line(line_span window);

  // Lines of binaries in one call of the kernel, where the lines before
  // were no lines of groups only: as many as next_line would build from
  // lines of items, each ended with the line end, one after another from
  // the start of `out` while it holds a line window, and while the bytes
  // left hold `input_kept` more than a line begins with. Returns the
  // characters of the lines ended. It may stop at a line begun, whose
  // characters follow them: next_line, given the window from there, must
  // then build that line before anything else. Called only where
  // lines_of_items_due.
  std::size_t put_lines_of_items(std::span<char> out, std::size_t input_kept);
  // A bulk kernel at a group boundary with no run pending, after a line
  // that was not one of groups only, with the input for more than a line's
  // reach. Inline: lines of random data pass here at a few cycles each.
  bool lines_of_items_due(std::size_t input_kept) const {
    return !whole_lines_ && bulk_ != nullptr && !tail_built_ && group_state_ == group_state::first &&
           zero_run_ == 0 && input_left() >= std::max(input_kept, line_reach);
  }

  bool line_begun() const { return line_begun_; }

  // The line last built with CR LF appended, ready to be written in one piece.
  std::span<const char> ended_line();

  // Whether the line with the end tail was built: no line follows.
  bool at_end() const { return tail_built_; }
  // Whether the line built last ended a part short of the line limit: the
  // next part goes on in it, so it has no line end yet.
  bool open_at_end() const { return tail_built_ && part_ends_ && !line_is_full(); }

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
  bool line_is_full() const { return static_cast<int>(line_len_) >= format::line_limit; }

  void mark_for_line();
  void mark_block();
  std::size_t marked_left() const { return marks_end_ - pos_; }
  bulk::marked_block marked_input() const;
  std::uint8_t byte_at(std::size_t offset) const { return input_[pos_ + offset]; }
  void take(std::size_t bytes);
  void put_byte(std::uint8_t b);
  void put_group(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3);
  void put_run();
  void put_tail();
  void append(std::span<const char> chars);
  line_span window() const { return line_span(line_buf_, line_buf_size); }

  const bulk::encoder_kernel* bulk_;  // null for the reference

  std::span<const std::uint8_t> input_;
  std::size_t pos_ = 0;  // the next byte to encode
  bool input_ended_ = false;  // nothing follows input_
  bool tail_built_ = false;  // the line with the end tail was built: no line follows
  bool part_ends_ = false;    // the tail is that of a part, not of the text

  // Bit i of the marks stands for input byte marks_begin_ + i, up to
  // marks_end_; the bulk coder sets them. An empty block: none marked.
  std::array<std::uint8_t, bulk::marks_size(marked_block_size)> zero_marks_{};
  std::size_t marks_begin_ = 0;
  std::size_t marks_end_ = 0;

  char* line_buf_ = nullptr;  // the window the current line is built in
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
  // put_lines_of_items stopped at a line begun with begun_len_ characters,
  // which the item loop left unfinished: next_line finishes it.
  bool line_begun_ = false;
  std::size_t begun_len_ = 0;
};

}  // namespace quodrel::encoding
