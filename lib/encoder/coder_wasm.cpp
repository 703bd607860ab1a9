// Bulk coder for WebAssembly with 128-bit SIMD, a property of the whole
// module: it is built only when the module is.
//
// A data group is encoded in a 32-bit lane: a shuffle puts b2 b1 b3 b2 in
// its bytes, so that the lane's two 16-bit halves read b1b2 and b2b3. Two
// masks pick the four 6-bit fields; WebAssembly shifts every lane by the
// same amount, so a 16-bit multiply first moves fields 1 and 3 to the same
// place in their halves, where one shift takes both down, and another moves
// fields 2 and 4 up to the low bits of their own output bytes.
#if defined(__wasm_simd128__)

#include <wasm_simd128.h>

#include <climits>
#include <cstdint>

#include "encoder/bulk_coder.hpp"
#include "encoder/item_loop.hpp"
#include "format/format.hpp"

namespace quodrel::encoding::bulk {
namespace {

constexpr std::size_t groups_per_vector = 4;  // 12 bytes in, 16 characters out

// Fields 1 and 3 (b1 >> 2 and the middle of b2b3) sit at bits 10..15 of
// the low half and 6..11 of the high half; the multipliers raise the high
// half's by 4 bits to match, and the shift takes both to bits 0..5.
constexpr std::uint16_t field_1_mask = 0xFC00;
constexpr std::uint16_t field_3_mask = 0x0FC0;
constexpr std::uint16_t field_1_raise = 1;
constexpr std::uint16_t field_3_raise = 1U << 4;
constexpr int fields_1_3_shift = 10;
// Fields 2 and 4 sit at bits 4..9 and 0..5; the multipliers raise them by
// 4 and 8 bits, to bits 8..13 of their halves.
constexpr std::uint16_t field_2_mask = 0x03F0;
constexpr std::uint16_t field_4_mask = 0x003F;
constexpr std::uint16_t field_2_raise = 1U << 4;
constexpr std::uint16_t field_4_raise = 1U << 8;

// Groups at bytes 0, 3, 6, 9; bytes 12..15 are not looked at.
v128_t spread_groups(v128_t bytes) {
  return wasm_i8x16_shuffle(bytes, bytes, 1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
}

v128_t fields_to_chars(v128_t lanes) {
  const v128_t fields_1_3 =
      wasm_v128_and(lanes, wasm_u16x8_const(field_1_mask, field_3_mask, field_1_mask, field_3_mask,
                                            field_1_mask, field_3_mask, field_1_mask, field_3_mask));
  const v128_t low = wasm_u16x8_shr(
      wasm_i16x8_mul(fields_1_3, wasm_u16x8_const(field_1_raise, field_3_raise, field_1_raise,
                                                  field_3_raise, field_1_raise, field_3_raise,
                                                  field_1_raise, field_3_raise)),
      fields_1_3_shift);
  const v128_t fields_2_4 =
      wasm_v128_and(lanes, wasm_u16x8_const(field_2_mask, field_4_mask, field_2_mask, field_4_mask,
                                            field_2_mask, field_4_mask, field_2_mask, field_4_mask));
  const v128_t high =
      wasm_i16x8_mul(fields_2_4, wasm_u16x8_const(field_2_raise, field_4_raise, field_2_raise,
                                                  field_4_raise, field_2_raise, field_4_raise,
                                                  field_2_raise, field_4_raise));
  return wasm_i8x16_add(wasm_v128_or(low, high), wasm_u8x16_splat(format::char_offset));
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
  static constexpr std::size_t sure_steps = 4;

  static void encode(const std::uint8_t* in, char* out) {
    wasm_v128_store(out, fields_to_chars(spread_groups(wasm_v128_load(in))));
  }
  static std::uint64_t zeros_of(const std::uint8_t* in) {
    constexpr std::size_t width = sizeof(v128_t);
    std::uint64_t zeros = 0;
    for (std::size_t i = 0; i < sizeof(std::uint64_t) * CHAR_BIT; i += width) {
      zeros |= std::uint64_t{zeros_of_16(in + i)} << i;
    }
    return zeros;
  }
};

void mark_zeros_wasm(std::span<const std::uint8_t> bytes, std::size_t size,
                     std::span<std::uint8_t> zero_marks) {
  constexpr std::size_t width = sizeof(v128_t);
  for (std::size_t i = 0; i < size; i += width) {
    const std::uint16_t marks = zeros_of_16(bytes.data() + i);
    zero_marks[i / CHAR_BIT] = static_cast<std::uint8_t>(marks);
    zero_marks[i / CHAR_BIT + 1] = static_cast<std::uint8_t>(marks >> CHAR_BIT);
  }
  clear_marks_from(size, zero_marks);
}

std::size_t encode_line_wasm(const std::uint8_t* bytes, std::size_t left, std::span<char, window_size> line) {
  return encode_whole_line<four_groups>(bytes, left, line);
}

std::size_t encode_items_wasm(const marked_block& in, std::size_t pos, std::span<char, window_size> line,
                              std::size_t& line_len) {
  return encode_item_loop<four_groups>(in, pos, line, line_len);
}

constexpr coder with_wasm_simd{mark_zeros_wasm, encode_line_wasm, encode_items_wasm};

}  // namespace

const coder& wasm_simd_coder() { return with_wasm_simd; }

}  // namespace quodrel::encoding::bulk

#endif
