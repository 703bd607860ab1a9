// Turns the encoded text format back into the bytes it carries. The header
// line is skipped, never used; the body is decoded item by item as the text
// arrives in blocks, so no line is ever held whole and nothing grows with
// the input. What text channels do to text is tolerated: LF-only line ends,
// a missing line end after the last line, trailing spaces or tabs, a final
// 0x1A. Anything else is a bad line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "encoder/block_source.hpp"
#include "encoder/format.hpp"

namespace quodrel::decoder {

// Thrown for text that breaks the format; names the line, the header being
// line 1.
class bad_line {
 public:
  explicit bad_line(std::int64_t number) : number_(number) {}
  std::int64_t number() const { return number_; }

 private:
  std::int64_t number_;
};

class line_decoder {
 public:
  static constexpr std::size_t in_block_size = 64 * 1024;
  static constexpr std::size_t out_block_size = 64 * 1024;

  explicit line_decoder(encoder::block_source& input) : input_(input) {}

  // Decodes on from where the last call stopped and returns the next bytes
  // of the original; empty once all of them were returned. The tail bytes
  // that are certain are dropped from the end. Throws bad_line.
  std::span<const char> next_block();

  // Text bytes read so far, the header line included.
  std::int64_t in_count() const { return in_count_; }

 private:
  enum class state : std::uint8_t {
    header,           // skipping the header line
    line_start,       // a body line with no item yet
    between_items,    // after a whole item
    group,            // inside a data group
    run_count,        // after a run lead
    blanks,           // trailing spaces or tabs after the items
    carriage_return,  // a CR that must be followed by LF
    end_mark,         // after a 0x1A, which must be the last byte
  };
  enum class item : std::uint8_t { none, group, run };

  bool refill();
  void take_held_bytes();
  void decode_groups();
  void take_char(char c);
  void take_group_char(char c);
  void take_run_count(char c);
  void take_line_char(char c);
  void end_line();
  void finish();
  [[noreturn]] void reject() const;

  encoder::block_source& input_;
  std::array<char, in_block_size> in_{};
  std::size_t in_pos_ = 0;
  std::size_t in_len_ = 0;
  std::int64_t in_count_ = 0;

  // The fast path stores two groups as one 8-byte word: room for the two
  // bytes past the six it fills.
  static constexpr std::size_t store_slack = 2;
  std::array<char, out_block_size + store_slack> out_{};
  std::size_t out_len_ = 0;
  // Bytes at the end of the last block that were kept back: they may be
  // tail, which is known only at the end of the text.
  std::size_t held_ = 0;
  bool finished_ = false;

  state state_ = state::header;
  state state_before_mark_ = state::header;
  std::int64_t line_number_ = 1;
  bool body_seen_ = false;
  unsigned group_bits_ = 0;
  std::size_t group_chars_seen_ = 0;
  item last_item_ = item::none;
  int last_run_ = 0;
};

}  // namespace quodrel::decoder
