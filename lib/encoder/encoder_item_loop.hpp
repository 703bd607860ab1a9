// One loop over the items of a line, data groups and short zero runs alike,
// for the bulk coders. Real binaries have a zero run every few groups, at no
// fixed place. So the loop does not look at groups or zero bytes one by one:
// it holds the zero marks of the next 56 bytes in one word, finds the next
// group start that begins a run with a shift and a bit scan, encodes the
// groups before it in whole vector steps, and reads the run's end from the
// same word. Random data, with no run in a whole line, takes the line in one
// stretch of vector steps.
//
// Each coder instantiates encode_whole_line and encode_item_loop with its
// own `Step`, an encoder_step below.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "encoder/bulk_encoder.hpp"
#include "format/format.hpp"
#include "format/word_marks.hpp"

namespace quodrel::encoding::bulk {

// What the loops ask of a kernel's step, which encodes Step::groups whole
// groups at once. The loop of whole lines of groups asks for
// - `encode(in, out)`, which writes the characters of all of them at `out`;
template <typename Step>
concept line_step = requires(const std::uint8_t* in, char* out) {
  { Step::groups } -> std::convertible_to<std::size_t>;
  { Step::encode(in, out) } -> std::same_as<void>;
} && Step::groups >= 1;

// the item loops for that and
// - `sure_steps`, how many steps the loop takes before it asks whether the
//   groups need them;
// - `zeros_of(in)`, with bit i set when byte i of the 64 at `in` is zero.
template <typename Step>
concept encoder_step = line_step<Step> && requires(const std::uint8_t* in) {
  { Step::sure_steps } -> std::convertible_to<std::size_t>;
  { Step::zeros_of(in) } -> std::same_as<std::uint64_t>;
} && Step::sure_steps >= 1;

// A window's marks cover this many bytes: a 64-bit load, less a byte's
// worth for the shift that aligns it to the window's first byte.
inline constexpr std::size_t marks_bits = sizeof(std::uint64_t) * CHAR_BIT;
inline constexpr std::size_t marks_window = marks_bits - CHAR_BIT;

// Groups and bytes of a line of data groups only, the most a line holds.
using format::line_groups;
inline constexpr std::size_t line_bytes = line_groups * format::group_bytes;
inline constexpr std::size_t full_line = line_groups * format::group_chars;

// Bits 0, 3, 6, ... of a marks word: the group starts of a stretch of
// groups that begins at its bit 0.
inline constexpr std::uint64_t every_group = [] {
  std::uint64_t bits = 0;
  for (std::size_t b = 0; b < marks_bits; b += format::group_bytes) {
    bits |= std::uint64_t{1} << b;
  }
  return bits;
}();

// The word of a window's first `bits` marks.
constexpr std::uint64_t first_bits(std::size_t bits) {
  return bits >= marks_bits ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
}

// Bit 3g of a marks word for the first byte of each group g of a line: a
// group begins a run where its first two bytes are marked.
inline constexpr std::uint64_t group_firsts = every_group & first_bits(line_bytes);
// The first two bytes of a line's last group lie in one marks window.
static_assert((line_groups - 1) * format::group_bytes + 1 < marks_window);

// The marks of the bytes from `pos` on: bit j for byte pos + j, j < marks_window.
[[gnu::always_inline]] inline std::uint64_t marks_at(const std::uint8_t* zero_marks, std::size_t pos) {
  std::uint64_t word = 0;
  std::memcpy(&word, zero_marks + pos / CHAR_BIT, sizeof word);
  if constexpr (std::endian::native == std::endian::big) {
    word = __builtin_bswap64(word);
  }
  return word >> (pos % CHAR_BIT);
}

// The zero bytes from `pos` on in `in`, at most `most`, from their marks.
inline std::size_t count_marked_zeros(const marked_block& in, std::size_t pos, std::size_t most) {
  std::size_t count = 0;
  for (;;) {
    const auto ones = static_cast<std::size_t>(std::countr_one(marks_at(in.zero_marks.data(), pos + count)));
    if (ones < marks_window || count + marks_window >= most) {
      return std::min(count + ones, most);
    }
    count += marks_window;
  }
}

// Clears the marks of the block_read_slack bytes from `size` on, which a kernel
// may have set from whatever the bytes behind the block hold: no run then
// seems to go on past the block.
inline void clear_marks_from(std::size_t size, std::span<std::uint8_t> zero_marks) {
  const std::size_t first = size / CHAR_BIT;
  zero_marks[first] = static_cast<std::uint8_t>(zero_marks[first] & ((1U << (size % CHAR_BIT)) - 1U));
  std::memset(zero_marks.subspan(first + 1, block_read_slack / CHAR_BIT).data(), 0, block_read_slack / CHAR_BIT);
}

// Marks the zero bytes a machine word at a time, the portable way: the top
// bit of each byte of `flags` tells whether that byte is zero, and one
// multiplication gathers the eight top bits into one byte of marks.
[[gnu::always_inline]] inline std::uint8_t zero_marks_of_word(const std::uint8_t* bytes) {
  using word = format::marks_word;
  constexpr word low_bits = 0x7F7F7F7F7F7F7F7FU;
  const word w = format::word_at(bytes);
  const word flags = ~(((w & low_bits) + low_bits) | w | low_bits);
  return format::gathered_top_bits(flags);
}

inline void mark_zeros_by_words(std::span<const std::uint8_t> bytes, std::size_t size,
                                std::span<std::uint8_t> zero_marks) {
  for (std::size_t i = 0; i < size; i += sizeof(std::uint64_t)) {
    zero_marks[i / CHAR_BIT] = zero_marks_of_word(bytes.data() + i);
  }
  clear_marks_from(size, zero_marks);
}

// The same for a kernel of 128-bit vectors, from its marks of 16 bytes at
// a time: bit i of `zeros_of_16(bytes)` is set when bytes[i] is zero.
using zeros_of_16_bytes = std::uint16_t (*)(const std::uint8_t* bytes);
inline constexpr std::size_t vector_bytes = sizeof(std::uint16_t) * CHAR_BIT;

// One bit for each zero byte of the 64 at `in`, as Step::zeros_of gives them.
template <zeros_of_16_bytes zeros_of_16>
[[gnu::always_inline]] inline std::uint64_t zeros_of_64_by_vectors(const std::uint8_t* in) {
  std::uint64_t zeros = 0;
  for (std::size_t i = 0; i < marks_bits; i += vector_bytes) {
    zeros |= std::uint64_t{zeros_of_16(in + i)} << i;
  }
  return zeros;
}

template <zeros_of_16_bytes zeros_of_16>
void mark_zeros_by_vectors(std::span<const std::uint8_t> bytes, std::size_t size,
                           std::span<std::uint8_t> zero_marks) {
  for (std::size_t i = 0; i < size; i += vector_bytes) {
    const std::uint16_t marks = zeros_of_16(bytes.data() + i);
    zero_marks[i / CHAR_BIT] = static_cast<std::uint8_t>(marks);
    zero_marks[i / CHAR_BIT + 1] = static_cast<std::uint8_t>(marks >> CHAR_BIT);
  }
  clear_marks_from(size, zero_marks);
}

// A whole line of groups, in steps; a remainder is covered by one more step
// that ends at the last group and writes some groups again, with the same
// characters.
template <line_step Step>
[[gnu::always_inline]] inline void encode_line(const std::uint8_t* in, char* out) {
  static_assert(Step::groups <= line_groups);
  std::size_t g = 0;
  for (; g + Step::groups < line_groups; g += Step::groups) {
    Step::encode(in + g * format::group_bytes, out + g * format::group_chars);
  }
  g = line_groups - Step::groups;
  Step::encode(in + g * format::group_bytes, out + g * format::group_chars);
}

// A line of data groups only, at the start of a line with enough bytes for
// it and no run among them: most lines of random data. It looks at the
// bytes themselves, so that input whose lines are all such lines needs no
// marks. Returns the bytes taken, 0 when it is not such a line.
template <line_step Step>
[[gnu::always_inline]] inline std::size_t encode_whole_line(const std::uint8_t* bytes, std::size_t left,
                                                            std::span<char, line_room> line) {
  if (left < line_bytes) {
    return 0;
  }
  const std::uint64_t zeros = Step::zeros_of(bytes);
  if ((zeros & (zeros >> 1) & group_firsts) != 0) {
    return 0;
  }
  encode_line<Step>(bytes, line.data());
  return line_bytes;
}

// `groups` groups from `in` at `out`, in whole steps: more may be written
// behind them. The first Step::sure_steps are taken whatever the count,
// even for none: the stretches between runs vary in length from one to the
// next, and a branch on it would often be mispredicted.
template <encoder_step Step>
[[gnu::always_inline]] inline void encode_groups(const std::uint8_t* in, std::size_t groups, char* out) {
  constexpr std::size_t sure_groups = Step::sure_steps * Step::groups;
  // Every step starts before the line limit, and so do the sure ones
  // together; they start at a group in the block, and read only as far past
  // it as the block's slack allows.
  static_assert(format::line_limit - 1 + sure_groups * format::group_chars <= line_room);
  // A step after them starts at a group the line still needs.
  static_assert(format::longest_line + (Step::groups - 1) * format::group_chars <= line_room);
  static_assert(sure_groups * format::group_bytes <= format::group_bytes + block_read_slack);
  // Two loops alike but for their bounds: the first runs a fixed number of
  // times and has no branch left once unrolled.
  for (std::size_t g = 0; g < sure_groups; g += Step::groups) {
    Step::encode(in + g * format::group_bytes, out + g * format::group_chars);
  }
  for (std::size_t g = sure_groups; g < groups; g += Step::groups) {
    Step::encode(in + g * format::group_bytes, out + g * format::group_chars);
  }
}

// Takes items from `pos` in `in` into `line` after its first `line_len`
// characters, at a group boundary with no zero run pending, until the line
// reaches the limit or an item comes that the loop leaves to the line
// encoder: a run that goes on past 56 bytes or to the end of the block, or
// fewer bytes than a group. Returns the input bytes taken; `line_len` grows
// by the characters written. Characters past it in the window may have been
// overwritten.
//
// A window holds the marks of the next 56 bytes, or of those left in the
// block, in one word: a run begins at the first group start that has two
// zeros, and the next group starts where its zeros end. A group start can
// be told from the marks of its first two bytes, and needs its three bytes
// in the window. The groups before a run are encoded in whole steps,
// written past the line where they would fill it (the window has room).
template <encoder_step Step>
[[gnu::always_inline]] inline std::size_t encode_item_loop(const marked_block& in, std::size_t pos,
                                                           std::span<char, line_room> line,
                                                           std::size_t& line_len_out) {
  const std::size_t first = pos;
  const std::uint8_t* const bytes = in.bytes.data();
  const std::uint8_t* const marks = in.zero_marks.data();
  const auto limit = static_cast<std::size_t>(format::line_limit);
  // Kept apart from the caller's count: the character stores could alias it.
  std::size_t len = line_len_out;
  bool go_on = true;
  while (go_on && len < limit && in.size - pos >= format::group_bytes) {
    const std::size_t seen = std::min(in.size - pos, marks_window);
    const std::size_t decided = seen - format::group_bytes + 1;
    const std::uint64_t zeros = marks_at(marks, pos) & first_bits(seen);
    const std::uint64_t stops = (zeros & (zeros >> 1)) | ~first_bits(decided);
    std::size_t at = 0;
    for (;;) {
      const auto stop = static_cast<std::size_t>(std::countr_zero(stops & (every_group << at)));
      const std::size_t groups = (stop - at) / format::group_bytes;
      const std::size_t fill = (limit + format::group_chars - 1 - len) / format::group_chars;
      encode_groups<Step>(bytes + pos + at, std::min(groups, fill), line.data() + len);
      if (groups >= fill) {
        pos += at + fill * format::group_bytes;
        len += fill * format::group_chars;
        go_on = false;
        break;
      }
      len += groups * format::group_chars;
      if (stop >= decided) {
        pos += stop;
        break;
      }
      const auto run_end = static_cast<std::size_t>(std::countr_zero(~zeros & (~std::uint64_t{0} << stop)));
      if (run_end >= seen) {
        // The run may go on past the window: the next one begins with it,
        // and a run that fills even that one is the line encoder's.
        pos += stop;
        go_on = stop != 0;
        break;
      }
      const auto item = format::encode_run(static_cast<int>(run_end - stop));
      std::memcpy(line.data() + len, item.data(), item.size());
      len += format::run_chars;
      at = run_end;
      if (len >= limit) {
        pos += at;
        go_on = false;
        break;
      }
    }
  }
  line_len_out = len;
  return pos - first;
}

// Lines of items, one encode_item_loop each, in one call: the line loop
// of a run of binaries calls no kernel through a pointer for each line.
template <encoder_step Step>
[[gnu::always_inline]] inline lines_built encode_item_lines(const marked_block& in, std::size_t pos,
                                                            std::size_t last_start, std::size_t most_lines,
                                                            std::span<char> out) {
  const auto limit = static_cast<std::size_t>(format::line_limit);
  lines_built built{0, 0, 0, false, 0};
  while (built.lines < most_lines && pos <= last_start && out.size() - built.chars >= line_room) {
    const std::span<char, line_room> line(out.data() + built.chars, line_room);
    std::size_t len = 0;
    const std::size_t bytes = encode_item_loop<Step>(in, pos, line, len);
    if (len < limit) {
      built.bytes += bytes;
      built.begun = true;
      built.begun_chars = len;
      break;
    }
    std::memcpy(line.data() + len, format::line_end.data(), format::line_end.size());
    pos += bytes;
    built.bytes += bytes;
    built.chars += len + format::line_end.size();
    ++built.lines;
  }
  return built;
}

// The coder of a kernel whose steps need no target attribute of their
// own (the portable, NEON and WebAssembly kernels): the loops above with
// its Step, as the functions the coder table points to. The x86 kernels
// write these out, each with the target attribute its instructions need.
template <line_step Step>
std::size_t encode_line_in_steps(const std::uint8_t* bytes, std::size_t left, std::span<char, line_room> line) {
  return encode_whole_line<Step>(bytes, left, line);
}

template <encoder_step Step>
std::size_t encode_items_in_steps(const marked_block& in, std::size_t pos, std::span<char, line_room> line,
                                  std::size_t& line_len) {
  return encode_item_loop<Step>(in, pos, line, line_len);
}

template <encoder_step Step>
lines_built encode_item_lines_in_steps(const marked_block& in, std::size_t pos, std::size_t last_start,
                                       std::size_t most_lines, std::span<char> out) {
  return encode_item_lines<Step>(in, pos, last_start, most_lines, out);
}

template <encoder_step Step>
constexpr encoder_kernel encoder_in_steps(decltype(encoder_kernel::mark_zeros) mark_zeros) {
  return {mark_zeros, encode_line_in_steps<Step>, encode_items_in_steps<Step>, encode_item_lines_in_steps<Step>};
}

}  // namespace quodrel::encoding::bulk
