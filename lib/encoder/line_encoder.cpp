#include "encoder/line_encoder.hpp"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#include "encoder/item_loop.hpp"

namespace quodrel::encoding {

int line_encoder::next_line(line_window window) {
  if (tail_built_) {
    return end_of_input;
  }
  line_buf_ = window;
  line_len_ = 0;
  if (bulk_ == nullptr) {
    fill_line_by_bytes();
  } else {
    fill_line_in_bulk();
  }
  return static_cast<int>(line_len_);
}

std::span<const char> line_encoder::ended_line() {
  std::copy(format::line_end.begin(), format::line_end.end(), line_buf_.data() + line_len_);
  const std::size_t ended_len = line_len_ + format::line_end.size();
  return {line_buf_.data(), ended_len};
}

void line_encoder::fill_line_by_bytes() {
  for (;;) {
    const int b = next_byte();
    if (b == end_of_input) {
      tail_built_ = true;
      put_tail();
      return;
    }
    put_byte(static_cast<std::uint8_t>(b));
    // Tested only after real input bytes, never inside the tail: a line
    // holds at most 72 characters before the tail adds its last items.
    if (line_is_full()) {
      return;
    }
  }
}

// The same steps as fill_line_by_bytes, with runs of bytes taken at once
// where that leaves the same state and characters.
void line_encoder::fill_line_in_bulk() {
  if (group_state_ == group_state::first && zero_run_ == 0) {
    if (whole_line_due()) {
      carry_if_short();
      if (put_whole_line()) {
        return;
      }
    } else if (put_line_of_items()) {
      return;
    }
  }
  carry_if_short();
  if (!zeros_marked_) {
    mark_zeros();
  }
  for (;;) {
    if (block_left_ == 0 && !read_next_block()) {
      tail_built_ = true;
      put_tail();
      return;
    }
    if (!put_in_bulk()) {
      const std::uint8_t b = in_block_[block_pos_];
      take(1);
      put_byte(b);
    }
    if (line_is_full()) {
      return;
    }
  }
}

// The helpers below run once per item or run of groups: kept inline, since
// a call would cost about as much as their work.

// At a group boundary, zeros that begin or continue a run are counted
// together; at the non-zero byte after them a lone zero takes that byte into
// its group, a longer run is written. With no run pending the bulk coder
// takes data groups and short runs, the most of the input. Anything else
// (inside a group, or too near the end of the block) goes byte by byte.
[[gnu::always_inline]] inline bool line_encoder::put_in_bulk() {
  if (group_state_ != group_state::first) {
    return false;
  }
  if (in_block_[block_pos_] == 0 && !lone_zero_ahead()) {
    put_zeros_in_bulk();
    if (block_left_ == 0 || in_block_[block_pos_] == 0 || line_is_full()) {
      return true;
    }
  }
  if (zero_run_ == 1) {
    return put_group_after_lone_zero();
  }
  if (zero_run_ >= format::shortest_zero_run) {
    put_run();
    // A full line still takes this byte, as the first of a group.
    if (line_is_full()) {
      return false;
    }
  }
  return put_items_in_bulk();
}

// A zero byte at a group boundary, with no run pending, followed by a
// non-zero byte: it goes into a data group like any other byte.
[[gnu::always_inline]] inline bool line_encoder::lone_zero_ahead() const {
  return zero_run_ == 0 && block_left_ > 1 && in_block_[block_pos_ + 1] != 0;
}

// The lone zero and the next two bytes make one group.
[[gnu::always_inline]] inline bool line_encoder::put_group_after_lone_zero() {
  if (block_left_ < format::group_bytes - 1) {
    return false;
  }
  put_group(0, in_block_[block_pos_], in_block_[block_pos_ + 1]);
  zero_run_ = 0;
  take(format::group_bytes - 1);
  return true;
}

// Takes the zeros at the front of the block, up to the one that completes a
// longest run, which is written as put_byte would write it.
[[gnu::always_inline]] inline void line_encoder::put_zeros_in_bulk() {
  const auto room = static_cast<std::size_t>(format::longest_zero_run - zero_run_);
  const std::size_t zeros =
      bulk::count_marked_zeros(marked_input(), block_pos_, std::min(block_left_, room));
  take(zeros);
  zero_run_ += static_cast<int>(zeros);
  if (zero_run_ == format::longest_zero_run) {
    put_run();
  }
}

// Whether a line that begins at a group boundary is first tried as a line
// of groups only: while lines are such lines, as in random data, every one
// is; otherwise, as in binaries, one now and then, sparing the others a
// call that would fail.
[[gnu::always_inline]] inline bool line_encoder::whole_line_due() {
  if (!whole_lines_ && ++lines_since_whole_ < whole_line_retry) {
    return false;
  }
  lines_since_whole_ = 0;
  return true;
}

// A line of groups only, at a group boundary, tested from the bytes
// themselves: it needs no marks.
[[gnu::always_inline]] inline bool line_encoder::put_whole_line() {
  const std::size_t bytes =
      bulk_->encode_line(in_block_.data() + block_pos_, block_left_, line_buf_);
  whole_lines_ = bytes != 0;
  take(bytes);
  line_len_ = whole_lines_ ? bulk::full_line : 0;
  return whole_lines_;
}

// Most lines of binaries, begun at a group boundary in a block whose zeros
// are marked and that needs no carry yet: the item loop takes the whole
// line, a run at its front included, sparing the checks made for the
// bytes it leaves to the line encoder. False when it leaves some,
// as it leaves a run longer than its window at once: a line of zeros pays
// that call for nothing, less than a check of every line would cost the
// binaries.
[[gnu::always_inline]] inline bool line_encoder::put_line_of_items() {
  if (!zeros_marked_ || block_left_ < carry_size) {
    return false;
  }
  put_items_in_bulk();
  return line_is_full();
}

// Groups and the short runs between them up to the item that fills the
// line, from this block only.
[[gnu::always_inline]] inline bool line_encoder::put_items_in_bulk() {
  const std::size_t before = line_len_;
  const std::size_t bytes = bulk_->encode_items(marked_input(), block_pos_, line_buf_, line_len_);
  take(bytes);
  return line_len_ != before;
}

bool line_encoder::read_next_block() {
  block_pos_ = carry_size;
  block_left_ = 0;
  const bool got = read_behind_left_bytes();
  // Within a line, the bulk coder goes on from the marks.
  if (bulk_ != nullptr) {
    mark_zeros();
  }
  return got;
}

// The bytes left end where the block is read; once a read has given none,
// no other is made.
bool line_encoder::read_behind_left_bytes() {
  const std::size_t got =
      source_ended_ ? 0 : input_.read_block(std::span(in_block_).subspan<carry_size, in_block_size>());
  source_ended_ = got == 0;
  block_left_ += got;
  zeros_marked_ = false;
  return got != 0;
}

// A line finds its bytes in one piece when the block has fewer left than
// the carry area holds.
[[gnu::always_inline]] inline void line_encoder::carry_if_short() {
  if (block_left_ < carry_size && !source_ended_) {
    carry_into_next_block();
  }
}

// Always the whole carry area, ending with the bytes left: a copy of fixed
// size, done with a few vector moves. The bytes left end at or after
// carry_size, so the area copied lies in the block.
void line_encoder::carry_into_next_block() {
  const std::size_t end = block_pos_ + block_left_;
  std::memmove(in_block_.data(), in_block_.data() + end - carry_size, carry_size);
  block_pos_ = carry_size - block_left_;
  read_behind_left_bytes();
}

// From the mark byte of the first byte left, so that every byte's mark
// stays where its index says. A block read before a line begins is marked
// only when the line is not a whole line of groups: random data needs none.
void line_encoder::mark_zeros() {
  zeros_marked_ = true;
  const std::size_t first = block_pos_ / CHAR_BIT * CHAR_BIT;
  bulk_->mark_zeros(std::span(in_block_).subspan(first), block_pos_ + block_left_ - first,
                    std::span(zero_marks_).subspan(first / CHAR_BIT));
}

int line_encoder::next_byte() {
  if (block_left_ == 0 && !read_next_block()) {
    return end_of_input;
  }
  const std::uint8_t b = in_block_[block_pos_];
  take(1);
  return b;
}

// The one place where bytes leave the block for the coder: the position,
// the bytes left and the count move together.
[[gnu::always_inline]] inline void line_encoder::take(std::size_t bytes) {
  block_pos_ += bytes;
  block_left_ -= bytes;
  in_count_ += static_cast<std::int64_t>(bytes);
}

// Inlined where it is called: one call per byte would cost more than its work.
[[gnu::always_inline]] inline void line_encoder::put_byte(std::uint8_t b) {
  switch (group_state_) {
    case group_state::first:
      if (b == 0) {
        if (++zero_run_ == format::longest_zero_run) {
          put_run();
        }
        return;
      }
      if (zero_run_ == 1) {
        // A lone zero byte at a group boundary is carried in a data group.
        group_[0] = 0;
        group_[1] = b;
        zero_run_ = 0;
        group_state_ = group_state::third;
        return;
      }
      if (zero_run_ >= format::shortest_zero_run) {
        put_run();
      }
      group_[0] = b;
      group_state_ = group_state::second;
      return;
    case group_state::second:
      group_[1] = b;
      group_state_ = group_state::third;
      return;
    case group_state::third:
      group_[2] = b;
      put_group(group_[0], group_[1], group_[2]);
      group_state_ = group_state::first;
      return;
  }
}

void line_encoder::put_group(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
  append(format::encode_group(b1, b2, b3));
}

void line_encoder::put_run() {
  append(format::encode_run(zero_run_));
  zero_run_ = 0;
}

void line_encoder::put_tail() {
  for (const std::uint8_t b : format::end_tail) {
    put_byte(b);
  }
}

void line_encoder::append(std::span<const char> chars) {
  std::copy(chars.begin(), chars.end(), line_buf_.data() + line_len_);
  line_len_ += chars.size();
}

}  // namespace quodrel::encoding
