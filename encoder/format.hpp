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

inline constexpr std::array<char, 2> line_end = {'\r', '\n'};

// Fed after the last input byte: it completes a pending group or run, and the
// item it leaves incomplete is dropped. The 0x20 is never written.
inline constexpr std::array<std::uint8_t, 3> end_tail = {0x00, 0x00, 0x20};

// Header letters a..z are raised by clearing this bit; nothing else changes.
inline constexpr char lower_case_bit = 0x20;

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

constexpr char raise_letter(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c & ~lower_case_bit) : c;
}

}  // namespace quodrel::format
