/*
 * Turns input bytes into text one line per next_line call, through a state machine that gathers
 * three-byte groups and counts zeros at group boundaries. The pending group or run and the unread
 * part of the block survive between calls, so a byte read for one line may be written in the next.
 * ended_line then completes the line left in the buffer.
 */
#include "encoder/line_encoder.hpp"

#include <algorithm>

namespace quodrel::encoder {

int line_encoder::next_line() {
  // The tail must be fed only once.
  if (at_eof_) {
    return end_of_input;
  }
  line_len_ = 0;
  for (;;) {
    const int b = next_byte();
    if (b == end_of_input) {
      at_eof_ = true;
      put_tail();
      break;
    }
    ++in_count_;
    put_byte(static_cast<std::uint8_t>(b));
    // Tested only after real input bytes, never inside the tail: a line
    // holds at most 72 characters before the tail adds its last items.
    if (static_cast<int>(line_len_) >= format::line_limit) {
      break;
    }
  }
  line_buf_[line_len_] = '\0';
  return static_cast<int>(line_len_);
}

// Leaves line_len_ unchanged, so a repeated call gives the same text. The view lasts until
// next_line rewrites the buffer.
std::span<const char> line_encoder::ended_line() {
  std::copy(format::line_end.begin(), format::line_end.end(), line_buf_.begin() + line_len_);
  const std::size_t ended_len = line_len_ + format::line_end.size();
  line_buf_[ended_len] = '\0';
  return {line_buf_.data(), ended_len};
}

int line_encoder::next_byte() {
  if (block_left_ == 0) {
    block_left_ = input_.read_block(in_block_);
    if (block_left_ == 0) {
      return end_of_input;
    }
    block_pos_ = 0;
  }
  --block_left_;
  return in_block_[block_pos_++];
}

void line_encoder::put_byte(std::uint8_t b) {
  switch (group_state_) {
    case group_state::first:
      if (b == 0) {
        // A run of 78 is written at once; a 79th zero starts a new count.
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
      // The run is written before b is stored, so if it fills the line, b waits as the first byte
      // of a group for the next one.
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

// Input of the single byte 41 ends as group 41 00 00, with 20 left pending; empty input gives a
// run of two.
void line_encoder::put_tail() {
  for (const std::uint8_t b : format::end_tail) {
    put_byte(b);
  }
}

void line_encoder::append(std::span<const char> chars) {
  std::copy(chars.begin(), chars.end(), line_buf_.begin() + line_len_);
  line_len_ += chars.size();
  line_buf_[line_len_] = '\0';
}

}  // namespace quodrel::encoder
