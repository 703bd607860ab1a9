// One loop over the items of a line, data groups and short zero runs alike,
// for the bulk coders. Real binaries have a zero run every few groups: taking
// each in the same loop as the groups around it, rather than going back to
// the line encoder for every run, spares most of the turns between them.
//
// Each coder instantiates encode_items with its own steps: `Wide` and
// `Narrow` encode Wide::groups and Narrow::groups whole groups from exactly
// that many bytes, write group_chars for each, and return how many come
// before the first group whose first two bytes are zero.
#pragma once

#include <algorithm>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "encoder/bulk_coder.hpp"
#include "encoder/format.hpp"

namespace quodrel::encoder::bulk {

// One group at a time, the portable step.
struct one_group {
  static constexpr std::size_t groups = 1;
  static std::size_t encode(const std::uint8_t* in, char* out) {
    const auto chars = format::encode_group(in[0], in[1], in[2]);
    std::memcpy(out, chars.data(), chars.size());
    return in[0] == 0 && in[1] == 0 ? 0 : 1;
  }
};

// The zero bytes at the front of the `size` bytes at `in`, a word at a time.
[[gnu::always_inline]] inline std::size_t leading_zeros(const std::uint8_t* in, std::size_t size) {
  using word = std::uint64_t;
  std::size_t count = 0;
  for (; count + sizeof(word) <= size; count += sizeof(word)) {
    word w = 0;
    std::memcpy(&w, in + count, sizeof w);
    if (w != 0) {
      const int zero_bits =
          std::endian::native == std::endian::little ? std::countr_zero(w) : std::countl_zero(w);
      return count + static_cast<std::size_t>(zero_bits) / CHAR_BIT;
    }
  }
  while (count < size && in[count] == 0) {
    ++count;
  }
  return count;
}

// A zero run that begins at `in`, when the loop can take it whole: it is
// ended by a non-zero byte within `size`, it is shorter than the longest
// run, and its item leaves the line below the limit. 0 otherwise.
[[gnu::always_inline]] inline std::size_t short_run_at(const std::uint8_t* in, std::size_t size,
                                                       std::size_t line_len) {
  if (line_len + format::run_chars >= static_cast<std::size_t>(format::line_limit)) {
    return 0;
  }
  const std::size_t bound = std::min(size, static_cast<std::size_t>(format::longest_zero_run));
  const std::size_t zeros = leading_zeros(in, bound);
  return zeros < bound ? zeros : 0;
}

// Encodes one step of groups at `in` if the input and the window have room
// for it; the groups taken stop at a run and at the line limit.
template <typename Step>
[[gnu::always_inline]] inline bool put_step(const std::uint8_t*& in, std::size_t left, char* line,
                                            std::size_t line_size, std::size_t& line_len,
                                            std::size_t line_groups) {
  if (left < Step::groups * format::group_bytes ||
      line_len + Step::groups * format::group_chars > line_size) {
    return false;
  }
  const std::size_t taken = std::min(Step::encode(in, line + line_len), line_groups);
  in += taken * format::group_bytes;
  line_len += taken * format::group_chars;
  return true;
}

// Takes items from the front of `in` into `line` after its first `line_len`
// characters, at a group boundary with no zero run pending, until the line
// reaches the limit or an item comes that the loop leaves to the line
// encoder: a run that is long, unended within `in` or ends the line, or
// fewer bytes than a group. Returns the input bytes taken; `line_len` grows
// by the characters written. Characters past it may have been overwritten.
template <typename Wide, typename Narrow>
[[gnu::always_inline]] inline std::size_t encode_items(std::span<const std::uint8_t> in,
                                                       std::span<char> line, std::size_t& line_len_out) {
  // Kept apart from the caller's count: the character stores could alias it.
  std::size_t line_len = line_len_out;
  const std::uint8_t* at = in.data();
  const std::uint8_t* const end = at + in.size();
  const auto limit = static_cast<std::size_t>(format::line_limit);
  while (line_len < limit) {
    const auto left = static_cast<std::size_t>(end - at);
    if (left < format::group_bytes) {
      break;
    }
    if (at[0] == 0 && at[1] == 0) {
      const std::size_t zeros = short_run_at(at, left, line_len);
      if (zeros == 0) {
        break;
      }
      const auto item = format::encode_run(static_cast<int>(zeros));
      std::memcpy(line.data() + line_len, item.data(), item.size());
      line_len += item.size();
      at += zeros;
      continue;
    }
    const std::size_t line_groups = (limit - line_len + format::group_chars - 1) / format::group_chars;
    if (!put_step<Wide>(at, left, line.data(), line.size(), line_len, line_groups) &&
        !put_step<Narrow>(at, left, line.data(), line.size(), line_len, line_groups)) {
      put_step<one_group>(at, left, line.data(), line.size(), line_len, line_groups);
    }
  }
  line_len_out = line_len;
  return static_cast<std::size_t>(at - in.data());
}

}  // namespace quodrel::encoder::bulk
