// The encoded text format: a header line naming the input, then body lines of
// data groups (three bytes as four characters "0".."o") and zero-run items
// ("~" and a count character), every line ended by CR LF.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quodrel::format {

// Every character of the body is this offset plus a 6-bit value or a run count.
inline constexpr std::uint8_t char_offset = 0x30;
// First character of a zero-run item.
inline constexpr std::uint8_t run_lead = 0x7E;

inline constexpr std::size_t group_bytes = 3;
inline constexpr std::size_t group_chars = 4;
inline constexpr std::size_t run_chars = 2;
inline constexpr unsigned bits_per_char = 6;
inline constexpr unsigned char_value_mask = (1U << bits_per_char) - 1;

// A zero run item stands for this many zero bytes at the least and at the most.
inline constexpr int shortest_zero_run = 2;
inline constexpr int longest_zero_run = 78;

// A body line ends as soon as it holds at least line_limit characters; since
// items have 2 or 4 characters, no line ever exceeds longest_line.
inline constexpr int line_limit = 73;
inline constexpr int longest_line = line_limit - 1 + static_cast<int>(group_chars);

// Every line ends with CR LF.
inline constexpr char cr = '\r';
inline constexpr char lf = '\n';
inline constexpr std::array<char, 2> line_end = {cr, lf};

// The groups of a line of data groups only, the most a line holds and the
// line most texts are made of.
inline constexpr std::size_t line_groups =
    (static_cast<std::size_t>(line_limit) + group_chars - 1) / group_chars;

// The room a body line is built in, which every encoder call needs and
// the interface names (QUODREL_ENCODE_MIN_OUT): the longest line and its
// line end, and room behind them into which the encoder's kernels may
// write whole vector steps from any place before the line limit. Each
// kernel checks that its steps fit; a kernel whose steps do not is the one
// to fail, and the room stays what callers were told.
inline constexpr std::size_t line_room = 168;
static_assert(line_room >= static_cast<std::size_t>(longest_line) + line_end.size());

// Fed after the last input byte: it completes a pending group or run, and the
// item it leaves incomplete is dropped. The 0x20 is never written.
inline constexpr std::array<std::uint8_t, 3> end_tail = {0x00, 0x00, 0x20};

// Parts that encode apart. After a run of zeros whose length leaves none of
// the three group phases with one zero pending (at least shortest_cut_run,
// and no multiple of the longest run plus 1 to 3), the non-zero byte that
// follows begins a group whatever the state before the run: the text from
// that byte on does not depend on the bytes before it, but for where its
// lines are cut. A part that ends there is given this one non-zero byte as
// its tail: it writes the run pending, as the byte after the cut would,
// and begins a group that is dropped.
inline constexpr int shortest_cut_run = 4;
inline constexpr int phases_without_cut = 3;
inline constexpr std::uint8_t part_end_tail = 0x20;

constexpr bool run_resets_state(std::size_t zero_bytes) {
  return zero_bytes >= static_cast<std::size_t>(shortest_cut_run) &&
         (zero_bytes % static_cast<std::size_t>(longest_zero_run) == 0 ||
          zero_bytes % static_cast<std::size_t>(longest_zero_run) >
              static_cast<std::size_t>(phases_without_cut));
}

// Header letters a..z are raised by clearing this bit.
inline constexpr char lower_case_bit = 0x20;
// The header line ends at its line end, so a CR or LF in the name would end
// it early (or be mended by a channel that rewrites line ends): each stands
// in the header as this character instead.
inline constexpr char header_line_end_stand_in = '?';

constexpr char value_char(unsigned value) { return static_cast<char>(char_offset + value); }

constexpr std::array<char, group_chars> encode_group(std::uint8_t b1, std::uint8_t b2,
                                                     std::uint8_t b3) {
  const unsigned bits = (unsigned{b1} << 16) | (unsigned{b2} << 8) | unsigned{b3};
  return {value_char((bits >> 18) & char_value_mask), value_char((bits >> 12) & char_value_mask),
          value_char((bits >> 6) & char_value_mask), value_char(bits & char_value_mask)};
}

constexpr std::array<char, run_chars> encode_run(int zero_bytes) {
  return {static_cast<char>(run_lead), value_char(static_cast<unsigned>(zero_bytes))};
}

// Decoding: the inverse of value_char, encode_group and encode_run.

// Largest 6-bit value a data character carries; "o" is its character.
inline constexpr unsigned largest_char_value = char_value_mask;
// Returned by char_value for a byte that is no data character.
inline constexpr unsigned no_char_value = largest_char_value + 1;

constexpr unsigned char_value(char c) {
  const auto value = static_cast<unsigned>(static_cast<std::uint8_t>(c)) - char_offset;
  return value <= largest_char_value ? value : no_char_value;
}

constexpr std::array<std::uint8_t, group_bytes> decode_group(std::array<char, group_chars> chars) {
  unsigned bits = 0;
  for (const char c : chars) {
    bits = (bits << bits_per_char) | char_value(c);
  }
  return {static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 8),
          static_cast<std::uint8_t>(bits)};
}

// The zero bytes a run item's count character stands for; 0 when the
// character is no count (a run item needs 2 to 78).
constexpr int run_count(char c) {
  const int count = static_cast<int>(static_cast<std::uint8_t>(c)) - char_offset;
  return count >= shortest_zero_run && count <= longest_zero_run ? count : 0;
}

// The end tail adds two zero bytes to the body, but only one when it meets
// 77 pending zeros (the run item reaches the longest) or two collected bytes
// of a group. So a final run item shorter than the longest ends with two
// tail zeros for certain; any other final item with at least one.
inline constexpr int tail_zeros_after_short_run = 2;
inline constexpr int tail_zeros_certain = 1;

constexpr char raise_letter(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c & ~lower_case_bit) : c;
}

// One byte of the input's name as it stands in the header: letters raised,
// CR and LF replaced, every other byte as it is.
constexpr char header_char(char c) {
  return (c == cr || c == lf) ? header_line_end_stand_in : raise_letter(c);
}

}  // namespace quodrel::format
