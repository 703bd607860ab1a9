// Decoder kernel for AArch64 with Advanced SIMD: a structured load splits
// 16 groups into their first, second, third and fourth characters, the
// three bytes are put together lane-wise from the 6-bit values, and a
// structured store interleaves them.
#if defined(__aarch64__)

#include <arm_neon.h>

#include <cstdint>

#include "decoder/bulk_decoder.hpp"
#include "decoder/decoder_item_loop.hpp"
#include "format/format.hpp"

namespace quodrel::decoding::bulk {
namespace {

constexpr std::size_t groups_per_step = 16;  // 64 characters in, 48 bytes out

// Where the four 6-bit values go in b1 b2 b3: the first is b1's top six
// bits, the second b1's low two and b2's top four, the third b2's low four
// and b3's top two, the fourth b3's low six.
constexpr int byte_bits = 8;
constexpr int spare = byte_bits - static_cast<int>(format::bits_per_char);  // 2

// Each character's mark is its own bit: the comparison results, masked to
// one bit a lane, added up pairwise until each byte holds eight marks.
std::uint64_t gather_marks(const uint8x16_t (&found)[4]) {
  const uint8x16_t lane_bits = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  uint8x16_t marks[4];
  for (std::size_t i = 0; i < 4; ++i) {
    marks[i] = vandq_u8(found[i], lane_bits);
  }
  const uint8x16_t pairs = vpaddq_u8(vpaddq_u8(marks[0], marks[1]), vpaddq_u8(marks[2], marks[3]));
  return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(pairs, pairs)), 0);
}

std::uint64_t data_marks_of_64(const char* text) {
  const uint8x16_t offset = vdupq_n_u8(format::char_offset);
  const uint8x16_t values = vdupq_n_u8(format::largest_char_value + 1);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text);
  uint8x16_t found[4];
  for (std::size_t i = 0; i < 4; ++i) {
    found[i] = vcltq_u8(vsubq_u8(vld1q_u8(bytes + i * sizeof(uint8x16_t)), offset), values);
  }
  return gather_marks(found);
}

std::uint64_t lead_marks_of_64(const char* text) {
  const uint8x16_t lead = vdupq_n_u8(format::run_lead);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text);
  uint8x16_t found[4];
  for (std::size_t i = 0; i < 4; ++i) {
    found[i] = vceqq_u8(vld1q_u8(bytes + i * sizeof(uint8x16_t)), lead);
  }
  return gather_marks(found);
}

// The step of the item loop.
struct sixteen_groups {
  static constexpr std::size_t groups = groups_per_step;
  static constexpr std::size_t sure_steps = 1;
  static constexpr std::size_t store_scratch = 0;

  static std::uint64_t data_marks(const char* text) { return data_marks_of_64(text); }
  static std::uint64_t lead_marks(const char* text) { return lead_marks_of_64(text); }
  [[gnu::always_inline]] static std::size_t take_zero_lines(const char*& text, const char* text_end,
                                                      std::uint8_t*& out, std::uint8_t* out_end) {
    return bulk::take_zero_lines<sixteen_groups>(text, text_end, out, out_end);
  }
  static void decode(const char* in, std::uint8_t* out) {
    const uint8x16x4_t chars = vld4q_u8(reinterpret_cast<const std::uint8_t*>(in));
    const uint8x16_t offset = vdupq_n_u8(format::char_offset);
    const uint8x16_t v1 = vsubq_u8(chars.val[0], offset);
    const uint8x16_t v2 = vsubq_u8(chars.val[1], offset);
    const uint8x16_t v3 = vsubq_u8(chars.val[2], offset);
    const uint8x16_t v4 = vsubq_u8(chars.val[3], offset);
    uint8x16x3_t bytes;
    bytes.val[0] = vorrq_u8(vshlq_n_u8(v1, spare), vshrq_n_u8(v2, 2 * spare));
    bytes.val[1] = vorrq_u8(vshlq_n_u8(v2, 2 * spare), vshrq_n_u8(v3, spare));
    bytes.val[2] = vorrq_u8(vshlq_n_u8(v3, 3 * spare), v4);
    vst3q_u8(out, bytes);
  }
};

void take_items_neon(item_cursor& at, const char* text_end, std::uint8_t* out_end) {
  take_item_loop<sixteen_groups>(at, text_end, out_end);
}

constexpr decoder_kernel with_neon{take_items_neon};

}  // namespace

const decoder_kernel& neon_decoder() { return with_neon; }

}  // namespace quodrel::decoding::bulk

#endif
