// Data groups decoded with tables, one group at a time: the reference's
// fast stretch and the portable kernel's step.
#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>

#include "format/format.hpp"

namespace quodrel::decoding {

inline constexpr std::size_t byte_values = std::size_t{1} << CHAR_BIT;
inline constexpr std::size_t group_bits = format::group_chars * format::bits_per_char;

// Set in a group's bits when one of its characters is no data character.
inline constexpr std::uint32_t not_data = std::uint32_t{1} << 31;

// The value of a data character shifted to its place among the group's 24
// bits (position 0 is the most significant); not_data for any other byte.
// One table per position lets a group be decoded with four loads and ORs.
constexpr std::array<std::uint32_t, byte_values> make_value_table(std::size_t position) {
  std::array<std::uint32_t, byte_values> table{};
  const auto shift =
      static_cast<unsigned>(format::bits_per_char * (format::group_chars - 1 - position));
  for (std::size_t b = 0; b < byte_values; ++b) {
    const unsigned value = format::char_value(static_cast<char>(b));
    table[b] = value == format::no_char_value ? not_data : value << shift;
  }
  return table;
}
inline constexpr std::array<std::array<std::uint32_t, byte_values>, format::group_chars>
    value_tables = {make_value_table(0), make_value_table(1), make_value_table(2),
                    make_value_table(3)};

inline std::uint8_t byte_at(const char* p) { return static_cast<std::uint8_t>(*p); }

// The 24 bits of the group at `p`, with not_data set if it is no group.
inline std::uint32_t group_at(const char* p) {
  return value_tables[0][byte_at(p)] | value_tables[1][byte_at(p + 1)] |
         value_tables[2][byte_at(p + 2)] | value_tables[3][byte_at(p + 3)];
}

inline void store_group(std::uint8_t* out, std::uint32_t bits) {
  for (std::size_t i = 0; i < format::group_bytes; ++i) {
    out[i] = static_cast<std::uint8_t>(bits >> (CHAR_BIT * (format::group_bytes - 1 - i)));
  }
}

}  // namespace quodrel::decoding
