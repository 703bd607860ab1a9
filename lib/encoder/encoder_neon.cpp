// Bulk coder for AArch64 with Advanced SIMD: a structured load splits 16
// groups into their first, second and third bytes, the four 6-bit fields
// are cut out lane-wise, and a structured store interleaves the characters.
#if defined(__aarch64__)

#include <arm_neon.h>

#include <array>
#include <climits>
#include <cstdint>

#include "encoder/bulk_encoder.hpp"
#include "format/format.hpp"
#include "encoder/encoder_item_loop.hpp"

namespace quodrel::encoding::bulk {
namespace {

constexpr std::size_t groups_per_step = 16;  // 48 bytes in, 64 characters out

// Where the four 6-bit fields sit in b1 b2 b3: b1's top six bits; b1's low
// two above b2's top four; b2's low four above b3's top two; b3's low six.
constexpr int byte_bits = 8;
constexpr int b1_spare = byte_bits - format::bits_per_char;  // 2
constexpr int b2_spare = 2 * b1_spare;                      // 4
constexpr int b3_spare = 3 * b1_spare;                      // 6
constexpr std::uint8_t b1_low = (1U << b1_spare) - 1;
constexpr std::uint8_t b2_low = (1U << b2_spare) - 1;

// The characters of 16 groups, one vector for each of their four places.
uint8x16x4_t sixteen_chars(const std::uint8_t* in) {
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
  return chars;
}

// Each byte's mark is its own bit: the comparison result, masked to one
// bit a lane, added up across each half.
std::uint16_t zeros_of_16(const std::uint8_t* bytes) {
  const uint8x16_t lane_bits = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  const uint8x16_t marks = vandq_u8(vceqzq_u8(vld1q_u8(bytes)), lane_bits);
  return static_cast<std::uint16_t>(vaddv_u8(vget_low_u8(marks)) |
                                    unsigned{vaddv_u8(vget_high_u8(marks))} << CHAR_BIT);
}

// The step of the item loop.
struct sixteen_groups {
  static constexpr std::size_t groups = groups_per_step;
  static constexpr std::size_t sure_steps = 1;

  static void encode(const std::uint8_t* in, char* out) {
    vst4q_u8(reinterpret_cast<std::uint8_t*>(out), sixteen_chars(in));
  }
  static std::uint64_t zeros_of(const std::uint8_t* in) { return zeros_of_64_by_vectors<zeros_of_16>(in); }
};

constexpr encoder_kernel with_neon = encoder_in_steps<sixteen_groups>(mark_zeros_by_vectors<zeros_of_16>);

}  // namespace

const encoder_kernel& neon_encoder() { return with_neon; }

}  // namespace quodrel::encoding::bulk

#endif
