// Bulk coder for WebAssembly with 128-bit SIMD, a property of the whole
// module: it is built only when the module is.
//
// A data group is encoded in a 32-bit lane: a shuffle puts b2 b1 b3 b2 in
// its bytes, so that the lane's two 16-bit halves read b1b2 and b2b3, and
// each of the four 6-bit fields is one shift and one mask away from the
// low bits of its own output byte, most significant field first.
#if defined(__wasm_simd128__)

#include <wasm_simd128.h>

#include <climits>
#include <cstdint>

#include "encoder/bulk_encoder.hpp"
#include "encoder/encoder_item_loop.hpp"
#include "format/format.hpp"

namespace quodrel::encoding::bulk {
namespace {

constexpr std::size_t groups_per_vector = 4;  // 12 bytes in, 16 characters out

// Where each field sits in a lane that holds b2 b1 b3 b2 (b1b2 in bits
// 0..15, b2b3 in bits 16..31), and how far it moves to the low bits of its
// output byte: field 1 (b1 >> 2) from bit 10 down to 0, field 2 from bit 4
// up to 8, field 3 from bit 22 down to 16, field 4 from bit 16 up to 24.
constexpr int field_1_down = 10;
constexpr int field_2_up = 4;
constexpr int field_3_down = 6;
constexpr int field_4_up = 8;

// The six bits of output byte `place` of a lane.
constexpr std::uint32_t char_bits(unsigned place) { return format::char_value_mask << (place * CHAR_BIT); }

// Groups at bytes 0, 3, 6, 9; bytes 12..15 are not looked at.
v128_t spread_groups(v128_t bytes) {
  return wasm_i8x16_shuffle(bytes, bytes, 1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
}

// Shifts of whole 32-bit lanes alone: WebAssembly shifts every lane by the
// same amount, and a multiply by powers of two that differ from lane to
// lane is turned by the compiler into shifts of single lanes.
v128_t fields_to_chars(v128_t lanes) {
  const v128_t field_1 = wasm_v128_and(wasm_u32x4_shr(lanes, field_1_down), wasm_u32x4_splat(char_bits(0)));
  const v128_t field_2 = wasm_v128_and(wasm_i32x4_shl(lanes, field_2_up), wasm_u32x4_splat(char_bits(1)));
  const v128_t field_3 = wasm_v128_and(wasm_u32x4_shr(lanes, field_3_down), wasm_u32x4_splat(char_bits(2)));
  const v128_t field_4 = wasm_v128_and(wasm_i32x4_shl(lanes, field_4_up), wasm_u32x4_splat(char_bits(3)));
  return wasm_i8x16_add(wasm_v128_or(wasm_v128_or(field_1, field_2), wasm_v128_or(field_3, field_4)),
                        wasm_u8x16_splat(format::char_offset));
}

// One bit for each zero byte of the 16 at `bytes`.
std::uint16_t zeros_of_16(const std::uint8_t* bytes) {
  const v128_t chunk = wasm_v128_load(bytes);
  return static_cast<std::uint16_t>(wasm_i8x16_bitmask(wasm_i8x16_eq(chunk, wasm_i8x16_splat(0))));
}

// The step of the item loop. A step loads a whole vector for its 12 bytes,
// 4 more than it encodes, which the block's read slack holds.
struct four_groups {
  static constexpr std::size_t groups = groups_per_vector;
  // One: on data like binaries the steps a stretch needs not cost more than
  // the branches they save; under node four sure steps encode it at two
  // thirds of the speed, two no faster than one.
  static constexpr std::size_t sure_steps = 1;

  static void encode(const std::uint8_t* in, char* out) {
    wasm_v128_store(out, fields_to_chars(spread_groups(wasm_v128_load(in))));
  }
  static std::uint64_t zeros_of(const std::uint8_t* in) { return zeros_of_64_by_vectors<zeros_of_16>(in); }
};

constexpr encoder_kernel with_wasm_simd = encoder_in_steps<four_groups>(mark_zeros_by_vectors<zeros_of_16>);

}  // namespace

const encoder_kernel& wasm_simd_encoder() { return with_wasm_simd; }

}  // namespace quodrel::encoding::bulk

#endif
