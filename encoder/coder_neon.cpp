// Bulk coder for AArch64 with Advanced SIMD: a structured load splits 16
// groups into their first, second and third bytes, the four 6-bit fields
// are cut out lane-wise, and a structured store interleaves the characters.
#if defined(__aarch64__)

#include <arm_neon.h>

#include <bit>
#include <cstdint>

#include "encoder/bulk_coder.hpp"
#include "encoder/format.hpp"
#include "encoder/item_loop.hpp"

namespace quodrel::encoder::bulk {
namespace {

constexpr std::size_t groups_per_step = 16;  // 48 bytes in, 64 characters out
constexpr int nibble_shift = 4;              // a byte mask narrowed to 4 bits a lane
constexpr unsigned bits_per_lane = 4;
constexpr std::uint64_t all_lanes = ~std::uint64_t{0};

// Where the four 6-bit fields sit in b1 b2 b3: b1's top six bits; b1's low
// two above b2's top four; b2's low four above b3's top two; b3's low six.
constexpr int byte_bits = 8;
constexpr int b1_spare = byte_bits - format::bits_per_char;  // 2
constexpr int b2_spare = 2 * b1_spare;                      // 4
constexpr int b3_spare = 3 * b1_spare;                      // 6
constexpr std::uint8_t b1_low = (1U << b1_spare) - 1;
constexpr std::uint8_t b2_low = (1U << b2_spare) - 1;

// One bit pattern of 4 bits per byte lane of a comparison result.
std::uint64_t lane_mask(uint8x16_t matches) {
  const uint8x8_t narrowed = vshrn_n_u16(vreinterpretq_u16_u8(matches), nibble_shift);
  return vget_lane_u64(vreinterpret_u64_u8(narrowed), 0);
}

std::size_t encode_sixteen(const std::uint8_t* in, char* out) {
  const uint8x16x3_t bytes = vld3q_u8(in);
  const uint8x16_t offset = vdupq_n_u8(format::char_offset);
  const uint8x16_t b1 = bytes.val[0];
  const uint8x16_t b2 = bytes.val[1];
  const uint8x16_t b3 = bytes.val[2];
  uint8x16x4_t chars;
  chars.val[0] = vaddq_u8(vshrq_n_u8(b1, b1_spare), offset);
  chars.val[1] = vaddq_u8(
      vorrq_u8(vshlq_n_u8(vandq_u8(b1, vdupq_n_u8(b1_low)), b2_spare), vshrq_n_u8(b2, b2_spare)),
      offset);
  chars.val[2] = vaddq_u8(
      vorrq_u8(vshlq_n_u8(vandq_u8(b2, vdupq_n_u8(b2_low)), b1_spare), vshrq_n_u8(b3, b3_spare)),
      offset);
  chars.val[3] = vaddq_u8(vandq_u8(b3, vdupq_n_u8(format::char_value_mask)), offset);
  vst4q_u8(reinterpret_cast<std::uint8_t*>(out), chars);
  // A group with b1 and b2 zero begins a zero run.
  const std::uint64_t zeros = lane_mask(vandq_u8(vceqzq_u8(b1), vceqzq_u8(b2)));
  return zeros == 0 ? groups_per_step
                    : static_cast<std::size_t>(std::countr_zero(zeros)) / bits_per_lane;
}

// A remainder is covered by one more step that ends at the last group and
// writes again, with the same characters, groups already written.
std::size_t encode_groups_neon(std::span<const std::uint8_t> in, std::span<char> out) {
  const std::size_t groups = in.size() / format::group_bytes;
  if (groups < groups_per_step) {
    return scalar_coder().encode_groups(in, out);
  }
  std::size_t done = 0;
  for (; done + groups_per_step <= groups; done += groups_per_step) {
    const std::size_t valid = encode_sixteen(in.data() + done * format::group_bytes,
                                             out.data() + done * format::group_chars);
    if (valid < groups_per_step) {
      return done + valid;
    }
  }
  if (done == groups) {
    return groups;
  }
  const std::size_t last = groups - groups_per_step;
  return last + encode_sixteen(in.data() + last * format::group_bytes,
                               out.data() + last * format::group_chars);
}

std::size_t count_zeros_neon(std::span<const std::uint8_t> in) {
  constexpr std::size_t width = sizeof(uint8x16_t);
  std::size_t count = 0;
  while (in.size() - count >= width) {
    const std::uint64_t zeros = lane_mask(vceqzq_u8(vld1q_u8(in.data() + count)));
    if (zeros != all_lanes) {
      return count + static_cast<std::size_t>(std::countr_one(zeros)) / bits_per_lane;
    }
    count += width;
  }
  return count + scalar_coder().count_zeros(in.subspan(count));
}

// The wide step of the item loop.
struct sixteen_groups {
  static constexpr std::size_t groups = groups_per_step;
  static std::size_t encode(const std::uint8_t* in, char* out) { return encode_sixteen(in, out); }
};

std::size_t encode_items_neon(std::span<const std::uint8_t> in, std::span<char> line,
                              std::size_t& line_len) {
  return encode_items<sixteen_groups, one_group>(in, line, line_len);
}

constexpr coder with_neon{encode_groups_neon, count_zeros_neon, encode_items_neon};

}  // namespace

const coder& neon_coder() { return with_neon; }

}  // namespace quodrel::encoder::bulk

#endif
