// Decoder kernel for WebAssembly with 128-bit SIMD, a property of the whole
// module: it is built only when the module is.
//
// Four characters become a group in a 32-bit lane: less the offset 0x30
// each is its 6-bit value; shifts join each pair into 12 bits (first value
// * 64 + second), a dot product joins the two halves into the 24 bits of
// the group, and a shuffle puts their three bytes in order, most
// significant first, the lanes' fourth bytes behind them.
#if defined(__wasm_simd128__)

#include <wasm_simd128.h>

#include <climits>
#include <cstdint>

#include "decoder/bulk_decoder.hpp"
#include "decoder/decoder_item_loop.hpp"
#include "format/format.hpp"

namespace quodrel::decoding::bulk {
namespace {

constexpr std::size_t groups_per_vector = 4;  // 16 characters in, 12 bytes out

// In each 16-bit half the first value is the low byte, the second the
// high one: the first moves up by 6 bits, kept apart by the mask from the
// second's bits moved along with it, and the second comes down by 8.
constexpr int first_value_shift = static_cast<int>(format::bits_per_char);
constexpr int second_value_shift = CHAR_BIT;
constexpr std::uint16_t first_value_bits = format::char_value_mask << format::bits_per_char;
// The multipliers of the dot product: 4096 for the first 12-bit half, 1 for
// the second.
constexpr std::int16_t first_half_raise = 1 << (2 * format::bits_per_char);
constexpr std::int16_t second_half_raise = 1;
// The first and last character that is no data character around the range
// 0x30..0x6F, for signed comparisons (bytes from 0x80 are negative).
constexpr std::int8_t below_data = static_cast<std::int8_t>(format::char_offset - 1);
constexpr std::int8_t above_data =
    static_cast<std::int8_t>(format::char_offset + format::largest_char_value + 1);

v128_t join_groups(v128_t chars) {
  const v128_t values = wasm_i8x16_sub(chars, wasm_u8x16_splat(format::char_offset));
  const v128_t halves = wasm_v128_or(
      wasm_v128_and(wasm_i16x8_shl(values, first_value_shift), wasm_u16x8_splat(first_value_bits)),
      wasm_u16x8_shr(values, second_value_shift));
  return wasm_i32x4_dot_i16x8(halves, wasm_i16x8_const(first_half_raise, second_half_raise,
                                                       first_half_raise, second_half_raise,
                                                       first_half_raise, second_half_raise,
                                                       first_half_raise, second_half_raise));
}

// Bytes 2, 1, 0 of each lane, then the lanes' fourth bytes.
v128_t order_bytes(v128_t lanes) {
  return wasm_i8x16_shuffle(lanes, lanes, 2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, 3, 7, 11, 15);
}

// One bit for each character of the 64 at `text` that `found` tells.
template <v128_t (*found)(v128_t chars)>
std::uint64_t marks_of_64(const char* text) {
  constexpr std::size_t width = sizeof(v128_t);
  std::uint64_t marks = 0;
  for (std::size_t i = 0; i < sizeof(std::uint64_t) * CHAR_BIT; i += width) {
    const v128_t chars = wasm_v128_load(text + i);
    marks |= std::uint64_t{static_cast<std::uint16_t>(wasm_i8x16_bitmask(found(chars)))} << i;
  }
  return marks;
}

v128_t data_chars(v128_t chars) {
  return wasm_v128_and(wasm_i8x16_gt(chars, wasm_i8x16_splat(below_data)),
                       wasm_i8x16_lt(chars, wasm_i8x16_splat(above_data)));
}

v128_t run_leads(v128_t chars) { return wasm_i8x16_eq(chars, wasm_u8x16_splat(format::run_lead)); }

// The step of the item loop.
struct four_groups {
  static constexpr std::size_t groups = groups_per_vector;
  static constexpr std::size_t sure_steps = 2;
  static constexpr std::size_t store_scratch = sizeof(v128_t) - groups * format::group_bytes;

  static std::uint64_t data_marks(const char* text) { return marks_of_64<data_chars>(text); }
  static std::uint64_t lead_marks(const char* text) { return marks_of_64<run_leads>(text); }
  [[gnu::always_inline]] static std::size_t take_zero_lines(const char*& text, const char* text_end,
                                                           std::uint8_t*& out, std::uint8_t* out_end) {
    return bulk::take_zero_lines<four_groups>(text, text_end, out, out_end);
  }
  static void decode(const char* in, std::uint8_t* out) {
    wasm_v128_store(out, order_bytes(join_groups(wasm_v128_load(in))));
  }
};

void take_items_wasm(item_cursor& at, const char* text_end, std::uint8_t* out_end) {
  take_item_loop<four_groups>(at, text_end, out_end);
}

constexpr decoder_kernel with_wasm_simd{take_items_wasm};

}  // namespace

const decoder_kernel& wasm_simd_decoder() { return with_wasm_simd; }

}  // namespace quodrel::decoding::bulk

#endif
