// What a kernel does in bulk, on bytes already in memory: mark the zero
// bytes of a block (the input the line encoder marks at once), encode a
// whole line of data groups, and encode the data groups and short zero runs
// of a line; the marks also count the zero bytes of a long run. The line
// encoder calls these only where they give the same characters as the
// byte-at-a-time state machine: at a group boundary, within one marked
// block and within one line.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <span>

#include "format/format.hpp"

namespace quodrel::encoding::bulk {

// The room a line is built in, the line encoder's line buffer: the
// format's line room. Each kernel's steps are checked against it where the
// item loop takes them (encoder_item_loop.hpp).
inline constexpr std::size_t line_room = format::line_room;

// How far past the end of a block a kernel may read its bytes and their
// marks: its steps load whole vectors and words, and the item loop's sure
// steps (three AVX2 steps, 72 bytes) may start at the block's last group.
inline constexpr std::size_t block_read_slack = 72;

// The bytes of zero marks kept for a block of `size` bytes and its slack.
constexpr std::size_t marks_size(std::size_t size) {
  return (size + block_read_slack) / CHAR_BIT + sizeof(std::uint64_t);
}

// An input block with its zero bytes marked: bit i % 8 of zero_marks[i / 8]
// is set when bytes[i] is zero, for i below `size`; the marks of the next
// block_read_slack bytes are clear. `bytes` holds block_read_slack bytes more than
// `size`.
struct marked_block {
  std::span<const std::uint8_t> bytes;
  std::span<const std::uint8_t> zero_marks;
  std::size_t size;
};

// What encode_item_lines built: the input bytes taken, the characters of
// the ended lines (line ends included), the lines, and whether it stopped
// at a line the item loop left unfinished, begun with `begun_chars`
// characters after those of the lines (its bytes are among those taken).
struct lines_built {
  std::size_t bytes;
  std::size_t chars;
  std::size_t lines;
  bool begun;
  std::size_t begun_chars;
};

struct encoder_kernel {
  // Marks the zero bytes among the first `size` of `bytes` in `zero_marks`,
  // as marked_block tells; `zero_marks` holds marks_size(size) bytes.
  void (*mark_zeros)(std::span<const std::uint8_t> bytes, std::size_t size,
                     std::span<std::uint8_t> zero_marks);
  // A whole line of data groups, 57 bytes at `bytes` (`left` of them in the
  // block, block_read_slack more readable), into the empty line window `line`,
  // when no run begins among them; needs no marks. Returns the bytes taken,
  // 0 otherwise.
  std::size_t (*encode_line)(const std::uint8_t* bytes, std::size_t left,
                             std::span<char, line_room> line);
  // Data groups and short zero runs from `pos` of `in` into the line window
  // `line` after its first `line_len` characters, at a group boundary with
  // no run pending, until the line is full or an item comes that needs the
  // line encoder (encoder_item_loop.hpp). Returns the bytes taken and adds the
  // characters written to `line_len`.
  std::size_t (*encode_items)(const marked_block& in, std::size_t pos,
                              std::span<char, line_room> line, std::size_t& line_len);
  // Whole lines of items, each taken by encode_items from an empty line and
  // ended with the line end, one after another from the start of `out`:
  // from `pos` of `in`, at a group boundary with no run pending, while a
  // line begins at `last_start` or before, `out` has a line window of room
  // and fewer than `most_lines` were built. Stops at the first line
  // encode_items leaves unfinished, begun after the lines ended, which the
  // line encoder then finishes.
  lines_built (*encode_item_lines)(const marked_block& in, std::size_t pos, std::size_t last_start,
                                   std::size_t most_lines, std::span<char> out);
};

// The portable coder, always there.
const encoder_kernel& scalar_encoder();
#if defined(__x86_64__)
// Built for every x86-64 processor, run only on those that have the
// instructions (processor_has).
const encoder_kernel& ssse3_encoder();
const encoder_kernel& avx2_encoder();
const encoder_kernel& avx512_encoder();
#endif
#if defined(__aarch64__)
const encoder_kernel& neon_encoder();
#endif
#if defined(__wasm_simd128__)
const encoder_kernel& wasm_simd_encoder();
#endif

}  // namespace quodrel::encoding::bulk
