// Bytes or characters marked a machine word at a time, the portable way
// both coders' kernels take: a word is read with byte i of memory in its
// byte i from the lowest, a test sets the top bit of each byte it finds,
// and one multiplication gathers the eight top bits into one byte of
// marks, byte i's in bit i.
#pragma once

#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>

namespace quodrel::format {

using marks_word = std::uint64_t;

// The eight bytes at `bytes`, byte i in bits 8i to 8i + 7.
[[gnu::always_inline]] inline marks_word word_at(const void* bytes) {
  marks_word w = 0;
  std::memcpy(&w, bytes, sizeof w);
  if constexpr (std::endian::native == std::endian::big) {
    w = __builtin_bswap64(w);
  }
  return w;
}

// The top bits of the bytes of `flags` as the bits of one byte: each top
// bit, moved to the bottom of its byte, is carried by the multiplier to
// its own bit of the top byte.
[[gnu::always_inline]] constexpr std::uint8_t gathered_top_bits(marks_word flags) {
  constexpr marks_word gather = 0x0102040810204080U;
  constexpr unsigned top_byte = (sizeof(marks_word) - 1) * CHAR_BIT;
  return static_cast<std::uint8_t>(((flags >> (CHAR_BIT - 1)) * gather) >> top_byte);
}

}  // namespace quodrel::format
