// What a kernel does in bulk, on bytes already in memory: encode many whole
// data groups, or count zero bytes. The line encoder calls these only where
// they give the same characters as the byte-at-a-time state machine: at a
// group boundary, within one input block and within one line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "encoder/kernel.hpp"

namespace quodrel::encoder::bulk {

struct coder {
  // Encodes the whole groups of `in` into `out` (group_chars for each group
  // of group_bytes), stopping before the first group whose first two bytes
  // are zero, since they begin a zero run. Called with no run pending, so a
  // group whose first byte alone is zero is a lone zero, which the format
  // carries in that very group. Returns the groups encoded. Characters past
  // them in `out` may have been overwritten.
  std::size_t (*encode_groups)(std::span<const std::uint8_t> in, std::span<char> out);
  // The number of zero bytes at the front of `in`.
  std::size_t (*count_zeros)(std::span<const std::uint8_t> in);
  // Data groups and short zero runs from the front of `in` into the line
  // window `line` after its first `line_len` characters, at a group
  // boundary with no run pending, until the line is full or an item comes
  // that needs the line encoder (item_loop.hpp). Returns the bytes taken and
  // adds the characters written to `line_len`.
  std::size_t (*encode_items)(std::span<const std::uint8_t> in, std::span<char> line,
                              std::size_t& line_len);
};

// The portable coder, always there.
const coder& scalar_coder();
#if defined(__x86_64__)
// Built for every x86-64 processor, run only on those that have the
// instructions (processor_has).
const coder& ssse3_coder();
const coder& avx2_coder();
#endif
#if defined(__aarch64__)
const coder& neon_coder();
#endif

// Whether this processor runs the kernel's instructions.
bool processor_has(kernel k);

// The coder of `k`: null for the reference kernel, which works byte by byte,
// and the scalar coder for a kernel this processor lacks.
const coder* coder_for(kernel k);

}  // namespace quodrel::encoder::bulk
