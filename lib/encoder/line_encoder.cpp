#include "encoder/line_encoder.hpp"

#include <algorithm>

#include "encoder/encoder_item_loop.hpp"

namespace quodrel::encoding {

void line_encoder::read_from(std::span<const std::uint8_t> input) {
  input_ = input;
  pos_ = 0;
  marks_begin_ = 0;
  marks_end_ = 0;
}

int line_encoder::next_line(line_span window) {
  if (tail_built_) {
    return end_of_input;
  }
  line_buf_ = window.data();
  line_len_ = begun_len_;
  if (bulk_ == nullptr) {
    fill_line_by_bytes();
  } else {
    fill_line_in_bulk();
  }
  return static_cast<int>(line_len_);
}

std::size_t line_encoder::put_lines_of_items(std::span<char> out, std::size_t input_kept) {
  mark_for_line();
  const std::size_t last_start = std::min(marks_end_ - line_reach, input_.size() - input_kept);
  if (pos_ > last_start) {
    return 0;
  }
  // The lines whole_line_due would give to the item loop before it next
  // tries a line of groups only.
  const auto most_lines = static_cast<std::size_t>(whole_line_retry - 1 - lines_since_whole_);
  const bulk::lines_built built =
      bulk_->encode_item_lines(marked_input(), pos_ - marks_begin_, last_start - marks_begin_, most_lines, out);
  take(built.bytes);
  lines_since_whole_ += static_cast<int>(built.lines);
  line_begun_ = built.begun;
  begun_len_ = built.begun_chars;
  return built.chars;
}

std::span<const char> line_encoder::ended_line() {
  std::copy(format::line_end.begin(), format::line_end.end(), line_buf_ + line_len_);
  return {line_buf_, line_len_ + format::line_end.size()};
}

// A line that finds the input used up ends there; with the input ended,
// after the end tail. Tested only after real input bytes, never inside the
// tail: a line holds at most 72 characters before the tail adds its last
// items.
//
// The bytes are counted in a local and taken once the line is built: the
// characters stored through the line window could alias the members, which
// would otherwise be stored and loaded again for every byte.
void line_encoder::fill_line_by_bytes() {
  const std::span<const std::uint8_t> left = input_.subspan(pos_);
  std::size_t used = 0;
  while (used != left.size()) {
    put_byte(left[used++]);
    if (line_is_full()) {
      take(used);
      return;
    }
  }
  take(used);
  if (input_ended_) {
    tail_built_ = true;
    put_tail();
  }
}

// The same steps as fill_line_by_bytes, with runs of bytes taken at once
// where that leaves the same state and characters. The bulk coder sees the
// marked block only; past its end the block is marked anew.
void line_encoder::fill_line_in_bulk() {
  if (line_begun_) {
    // Begun by put_lines_of_items as put_line_of_items would leave it.
    line_begun_ = false;
    begun_len_ = 0;
  } else if (group_state_ == group_state::first && zero_run_ == 0 &&
             (whole_line_due() ? put_whole_line() : put_line_of_items())) {
    return;
  }
  mark_for_line();
  while (pos_ != input_.size()) {
    if (marked_left() == 0) {
      mark_block();
    }
    if (!put_in_bulk()) {
      const std::uint8_t b = byte_at(0);
      take(1);
      put_byte(b);
    }
    if (line_is_full()) {
      return;
    }
  }
  if (input_ended_) {
    tail_built_ = true;
    put_tail();
  }
}

// The helpers below run once per item or run of groups: kept inline, since
// a call would cost about as much as their work.

// At a group boundary, zeros that begin or continue a run are counted
// together; at the non-zero byte after them a lone zero takes that byte into
// its group, a longer run is written. With no run pending the bulk coder
// takes data groups and short runs, the most of the input. Anything else
// (inside a group, or too near the end of the marked block) goes byte by
// byte.
[[gnu::always_inline]] inline bool line_encoder::put_in_bulk() {
  if (group_state_ != group_state::first) {
    return false;
  }
  if (byte_at(0) == 0 && !lone_zero_ahead()) {
    put_zeros_in_bulk();
    if (marked_left() == 0 || byte_at(0) == 0 || line_is_full()) {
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
  return zero_run_ == 0 && marked_left() > 1 && byte_at(1) != 0;
}

// The lone zero and the next two bytes make one group.
[[gnu::always_inline]] inline bool line_encoder::put_group_after_lone_zero() {
  if (marked_left() < format::group_bytes - 1) {
    return false;
  }
  put_group(0, byte_at(0), byte_at(1));
  zero_run_ = 0;
  take(format::group_bytes - 1);
  return true;
}

// Takes the zeros ahead in the marked block, up to the one that completes
// a longest run, which is written as put_byte would write it.
[[gnu::always_inline]] inline void line_encoder::put_zeros_in_bulk() {
  const auto room = static_cast<std::size_t>(format::longest_zero_run - zero_run_);
  const std::size_t zeros =
      bulk::count_marked_zeros(marked_input(), pos_ - marks_begin_, std::min(marked_left(), room));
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
// themselves: it needs no marks, so random data is never marked.
[[gnu::always_inline]] inline bool line_encoder::put_whole_line() {
  const std::size_t bytes = bulk_->encode_line(input_.data() + pos_, input_left(), window());
  whole_lines_ = bytes != 0;
  take(bytes);
  line_len_ = whole_lines_ ? bulk::full_line : 0;
  return whole_lines_;
}

// Most lines of binaries, begun at a group boundary, with a line's reach
// marked ahead: the item loop takes the whole line, a run at its front
// included, sparing the checks made for the bytes it leaves to the line
// encoder. False when it leaves some, as it leaves a run longer than its
// window at once: a line of zeros pays that call for nothing, less than a
// check of every line would cost the binaries.
[[gnu::always_inline]] inline bool line_encoder::put_line_of_items() {
  mark_for_line();
  if (marked_left() < line_reach) {
    return false;
  }
  put_items_in_bulk();
  return line_is_full();
}

// Groups and the short runs between them up to the item that fills the
// line, from the marked block only.
[[gnu::always_inline]] inline bool line_encoder::put_items_in_bulk() {
  const std::size_t before = line_len_;
  const std::size_t bytes = bulk_->encode_items(marked_input(), pos_ - marks_begin_, window(), line_len_);
  take(bytes);
  return line_len_ != before;
}

// A line begins with its reach marked, unless the input ends sooner: the
// block is marked anew from the line's first byte when fewer are left.
// Random data, whose lines are whole lines of groups, seldom comes here.
[[gnu::always_inline]] inline void line_encoder::mark_for_line() {
  if (marks_end_ < pos_ + std::min(line_reach, input_left())) {
    mark_block();
  }
}

// The block from the next byte on, as far as marked_block_size or the input
// goes; the bytes block_read_slack past it are readable, as the coder needs.
void line_encoder::mark_block() {
  marks_begin_ = pos_;
  marks_end_ = pos_ + std::min(marked_block_size, input_left());
  const std::size_t size = marks_end_ - marks_begin_;
  bulk_->mark_zeros(std::span(input_.data() + marks_begin_, size + bulk::block_read_slack), size, zero_marks_);
}

bulk::marked_block line_encoder::marked_input() const {
  const std::size_t size = marks_end_ - marks_begin_;
  return {std::span(input_.data() + marks_begin_, size + bulk::block_read_slack), zero_marks_, size};
}

// The one place where bytes leave the input for the coder: the position
// and the count move together.
[[gnu::always_inline]] inline void line_encoder::take(std::size_t bytes) {
  pos_ += bytes;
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
  if (part_ends_) {
    put_byte(format::part_end_tail);
    return;
  }
  for (const std::uint8_t b : format::end_tail) {
    put_byte(b);
  }
}

void line_encoder::append(std::span<const char> chars) {
  std::copy(chars.begin(), chars.end(), line_buf_ + line_len_);
  line_len_ += chars.size();
}

}  // namespace quodrel::encoding
