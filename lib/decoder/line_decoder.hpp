// Turns the encoded text format back into the bytes it carries. The header
// line is skipped, never used; the body is decoded item by item as the text
// arrives, in spans of any size, so no line is ever held whole and nothing
// grows with the input. What text channels do to text is tolerated: LF-only
// line ends, a missing line end after the last line, trailing spaces or
// tabs, a final 0x1A. Anything else is a bad line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "decoder/bulk_decoder.hpp"
#include "format/format.hpp"
#include "kernels/kernel_table.hpp"

namespace quodrel::decoding {

// The bytes of whole data groups at `text` up to the first character that
// is no data character, or the end of the text or of the room: two groups
// a step with tables, where a bulk kernel leaves off near the end of a span
// or of the room. Returns where both ended.
struct groups_end {
  const char* text;
  std::uint8_t* out;
};
groups_end decode_groups(const char* text, const char* text_end, std::uint8_t* out,
                         std::uint8_t* out_end);

class line_decoder {
 public:
  // The last bytes decoded may be tail, known only at the end of the text:
  // each call keeps this many back, to be written by the next one.
  static constexpr std::size_t held_size = format::tail_zeros_after_short_run;
  // The room a call needs to make progress: the bytes held back and the
  // longest item.
  static constexpr std::size_t min_out =
      held_size + static_cast<std::size_t>(format::longest_zero_run);

  // Decodes with kernel `k`, one of kernels::available_kernels(): the
  // reference takes every character through the state machine, the others
  // take whole items in bulk wherever they can.
  explicit line_decoder(kernels::kernel k = kernels::chosen_kernel())
      : bulk_(bulk::decoder_for(k)) {}

  // A decoder for a later part of a text cut at part_cut(): the part starts
  // at the start of a body line, after the header and well-formed lines,
  // and counts its own first line as line 1.
  struct later_part_t {
    explicit later_part_t() = default;
  };
  explicit line_decoder(later_part_t, kernels::kernel k = kernels::chosen_kernel())
      : bulk_(bulk::decoder_for(k)), state_(state::line_start), body_seen_(true) {}

  // Where `text` may be cut so that the two sides decode apart, each with a
  // decoder of its own, to the bytes and bad line of the whole: after the
  // last line end that leaves at least two characters behind it; 0 when
  // there is none. The part after then holds an item or a bad line, so the
  // bytes the part before holds back are never tail, and no part is the
  // lone 0x1A a text may end with.
  static std::size_t part_cut(std::span<const char> text);

  struct step {
    std::size_t text_used;
    std::size_t written;
  };

  // Decodes `text` into `out` until the text is used up or fewer than
  // min_out bytes of room are left. Once a line is bad, nothing more is
  // taken and bad_line() names it.
  step decode(std::span<const char> text, std::span<std::uint8_t> out);
  // At the end of the text: writes the bytes held back, less the tail bytes
  // that are certain, and checks that the text ended where it may. Needs
  // held_size bytes of room; writes nothing on a second call.
  std::size_t finish(std::span<std::uint8_t> out);
  // At the end of a part that another part follows: writes the bytes held
  // back, none of which is tail then. The part must end after a line end;
  // otherwise its last line is bad. Needs held_size bytes of room; writes
  // nothing on a second call.
  std::size_t end_part(std::span<std::uint8_t> out);

  // The number of the first bad line, the header being line 1; 0 while none.
  std::int64_t bad_line() const { return bad_line_; }
  // Text bytes taken so far, the header line included.
  std::int64_t in_count() const { return in_count_; }
  // Line ends taken so far, the header's included.
  std::int64_t lines_ended() const { return line_number_ - first_line; }
  // Whether finish() or end_part() has written the last bytes.
  bool finished() const { return finished_; }
  // Bytes written so far.
  std::int64_t out_count() const { return out_count_; }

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
    bad,              // a bad line was found; nothing more is taken
  };
  using item = bulk::item;

  std::uint8_t* put_held(std::uint8_t* out);
  std::size_t hold_back(std::uint8_t* out_begin, std::size_t written);
  std::uint8_t* take_items(const char*& text, const char* text_end, std::uint8_t* out,
                           std::uint8_t* out_end);
  std::uint8_t* take_groups(const char*& text, const char* text_end, std::uint8_t* out,
                            std::uint8_t* out_end);
  std::uint8_t* take_char(char c, std::uint8_t* out);
  std::uint8_t* take_group_char(char c, std::uint8_t* out);
  std::uint8_t* take_run_count(char c, std::uint8_t* out);
  void take_line_char(char c);
  void end_line();
  bool ended_where_it_may();
  bool ended_with_tail(state last);
  std::size_t certain_tail() const;
  void reject();

  const bulk::decoder_kernel* bulk_;

  std::int64_t in_count_ = 0;
  std::int64_t out_count_ = 0;
  std::int64_t bad_line_ = 0;
  bool finished_ = false;

  std::array<std::uint8_t, held_size> held_{};
  std::size_t held_len_ = 0;

  state state_ = state::header;
  state state_before_mark_ = state::header;
  static constexpr std::int64_t first_line = 1;
  std::int64_t line_number_ = first_line;
  bool body_seen_ = false;
  unsigned group_bits_ = 0;
  std::size_t group_chars_seen_ = 0;
  item last_item_ = item::none;
  int last_run_ = 0;
};

}  // namespace quodrel::decoding
