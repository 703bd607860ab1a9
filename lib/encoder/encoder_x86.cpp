// Bulk coders for x86-64 with SSSE3 and AVX2. Each function carries its own
// target attribute, so the program still runs on a plain x86-64 processor:
// these are called only after the processor said it has the instructions.
//
// A data group is encoded in a 32-bit lane: the shuffle puts b2 b1 b3 b2 in
// its bytes, so that the lane's two 16-bit halves read b1b2 and b2b3; two
// masks pick the four 6-bit fields and two 16-bit multiplies move each to
// the low bits of its own output byte, most significant field first.
#if defined(__x86_64__)

#include <immintrin.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include "encoder/bulk_encoder.hpp"
#include "format/format.hpp"
#include "encoder/encoder_item_loop.hpp"

namespace quodrel::encoding::bulk {
namespace {

constexpr std::size_t groups_per_xmm = 4;   // 12 bytes in, 16 characters out
constexpr std::size_t groups_per_ymm = 8;   // 24 bytes in, 32 characters out
constexpr std::size_t ymm_high_offset = 8;  // the high half loads bytes 8..23

// Fields 1 and 3 (b1 >> 2 and the middle of b2b3) and the multipliers that
// shift them down by 10 and 6 bits through the high half of a product.
constexpr int fields_1_3_mask = 0x0FC0FC00;
constexpr int fields_1_3_shift = 0x04000040;
// Fields 2 and 4 and the multipliers that shift them up by 4 and 8 bits.
constexpr int fields_2_4_mask = 0x003F03F0;
constexpr int fields_2_4_shift = 0x01000010;
__attribute__((target("ssse3"))) __m128i spread_groups(__m128i bytes) {
  // Groups at bytes 0, 3, 6, 9.
  const __m128i order = _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  return _mm_shuffle_epi8(bytes, order);
}

__attribute__((target("ssse3"))) __m128i fields_to_chars(__m128i lanes) {
  const __m128i high = _mm_mulhi_epu16(_mm_and_si128(lanes, _mm_set1_epi32(fields_1_3_mask)),
                                       _mm_set1_epi32(fields_1_3_shift));
  const __m128i low = _mm_mullo_epi16(_mm_and_si128(lanes, _mm_set1_epi32(fields_2_4_mask)),
                                      _mm_set1_epi32(fields_2_4_shift));
  return _mm_add_epi8(_mm_or_si128(high, low), _mm_set1_epi8(static_cast<char>(format::char_offset)));
}

// The characters of four groups from exactly 12 bytes.
__attribute__((target("ssse3"))) __m128i four_chars(const std::uint8_t* in) {
  std::uint32_t last = 0;
  std::memcpy(&last, in + sizeof(std::uint64_t), sizeof last);
  const __m128i bytes = _mm_unpacklo_epi64(
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in)), _mm_cvtsi32_si128(static_cast<int>(last)));
  return fields_to_chars(spread_groups(bytes));
}

// The characters of eight groups from exactly 24 bytes, as two loads that
// overlap by 8 bytes, the high lane's shuffle reaching 4 bytes further in.
__attribute__((target("avx2"))) __m256i eight_chars(const std::uint8_t* in) {
  const __m128i front = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i back = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + ymm_high_offset));
  const __m256i bytes = _mm256_inserti128_si256(_mm256_castsi128_si256(front), back, 1);
  const __m256i order = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                         5, 4, 6, 5, 8, 7, 9, 8, 11, 10, 12, 11, 14, 13, 15, 14);
  const __m256i lanes = _mm256_shuffle_epi8(bytes, order);
  const __m256i high = _mm256_mulhi_epu16(_mm256_and_si256(lanes, _mm256_set1_epi32(fields_1_3_mask)),
                                          _mm256_set1_epi32(fields_1_3_shift));
  const __m256i low = _mm256_mullo_epi16(_mm256_and_si256(lanes, _mm256_set1_epi32(fields_2_4_mask)),
                                         _mm256_set1_epi32(fields_2_4_shift));
  return _mm256_add_epi8(_mm256_or_si256(high, low),
                         _mm256_set1_epi8(static_cast<char>(format::char_offset)));
}

// One bit for each zero byte of the 64 at `bytes`.
std::uint64_t zeros_of_64_sse2(const std::uint8_t* bytes) {
  constexpr std::size_t width = sizeof(__m128i);
  std::uint64_t zeros = 0;
  for (std::size_t i = 0; i < sizeof(std::uint64_t) * CHAR_BIT; i += width) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const auto part =
        static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_setzero_si128())));
    zeros |= std::uint64_t{part} << i;
  }
  return zeros;
}

__attribute__((target("avx2"))) std::uint32_t zeros_in(const std::uint8_t* bytes) {
  const __m256i chunk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(chunk, _mm256_setzero_si256())));
}

__attribute__((target("avx2"))) std::uint64_t zeros_of_64_avx2(const std::uint8_t* bytes) {
  return zeros_in(bytes) | std::uint64_t{zeros_in(bytes + sizeof(__m256i))} << sizeof(__m256i);
}

// The steps of the item loop.
struct four_groups {
  static constexpr std::size_t groups = groups_per_xmm;
  static constexpr std::size_t sure_steps = 4;
  __attribute__((target("ssse3"))) static void encode(const std::uint8_t* in, char* out) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), four_chars(in));
  }
  static std::uint64_t zeros_of(const std::uint8_t* in) { return zeros_of_64_sse2(in); }
};

struct eight_groups {
  static constexpr std::size_t groups = groups_per_ymm;
  static constexpr std::size_t sure_steps = 3;
  __attribute__((target("avx2"))) static void encode(const std::uint8_t* in, char* out) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), eight_chars(in));
  }
  __attribute__((target("avx2"))) static std::uint64_t zeros_of(const std::uint8_t* in) {
    return zeros_of_64_avx2(in);
  }
};

// SSE2 is part of every x86-64 processor.
void mark_zeros_sse2(std::span<const std::uint8_t> bytes, std::size_t size,
                     std::span<std::uint8_t> zero_marks) {
  constexpr std::size_t width = sizeof(__m128i);
  for (std::size_t i = 0; i < size; i += width) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
    const auto zeros =
        static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_setzero_si128())));
    std::memcpy(zero_marks.data() + i / CHAR_BIT, &zeros, sizeof zeros);
  }
  clear_marks_from(size, zero_marks);
}

// Two vectors a step, so that each step stores one word of marks.
__attribute__((target("avx2"))) void mark_zeros_avx2(std::span<const std::uint8_t> bytes,
                                                     std::size_t size,
                                                     std::span<std::uint8_t> zero_marks) {
  constexpr std::size_t width = sizeof(__m256i);
  for (std::size_t i = 0; i < size; i += 2 * width) {
    const std::uint64_t zeros = zeros_of_64_avx2(bytes.data() + i);
    std::memcpy(zero_marks.data() + i / CHAR_BIT, &zeros, sizeof zeros);
  }
  clear_marks_from(size, zero_marks);
}

__attribute__((target("ssse3"))) std::size_t encode_line_ssse3(const std::uint8_t* bytes,
                                                                std::size_t left,
                                                                std::span<char, line_room> line) {
  return encode_whole_line<four_groups>(bytes, left, line);
}

__attribute__((target("ssse3"))) std::size_t encode_items_ssse3(const marked_block& in,
                                                                 std::size_t pos,
                                                                 std::span<char, line_room> line,
                                                                 std::size_t& line_len) {
  return encode_item_loop<four_groups>(in, pos, line, line_len);
}

__attribute__((target("avx2"))) std::size_t encode_line_avx2(const std::uint8_t* bytes, std::size_t left,
                                                              std::span<char, line_room> line) {
  return encode_whole_line<eight_groups>(bytes, left, line);
}

__attribute__((target("avx2"))) std::size_t encode_items_avx2(const marked_block& in,
                                                               std::size_t pos,
                                                               std::span<char, line_room> line,
                                                               std::size_t& line_len) {
  return encode_item_loop<eight_groups>(in, pos, line, line_len);
}

__attribute__((target("ssse3"))) lines_built encode_item_lines_ssse3(const marked_block& in, std::size_t pos,
                                                                     std::size_t last_start,
                                                                     std::size_t most_lines,
                                                                     std::span<char> out) {
  return encode_item_lines<four_groups>(in, pos, last_start, most_lines, out);
}

__attribute__((target("avx2"))) lines_built encode_item_lines_avx2(const marked_block& in, std::size_t pos,
                                                                   std::size_t last_start,
                                                                   std::size_t most_lines,
                                                                   std::span<char> out) {
  return encode_item_lines<eight_groups>(in, pos, last_start, most_lines, out);
}

constexpr encoder_kernel with_ssse3{mark_zeros_sse2, encode_line_ssse3, encode_items_ssse3, encode_item_lines_ssse3};
constexpr encoder_kernel with_avx2{mark_zeros_avx2, encode_line_avx2, encode_items_avx2, encode_item_lines_avx2};

}  // namespace

const encoder_kernel& ssse3_encoder() { return with_ssse3; }
const encoder_kernel& avx2_encoder() { return with_avx2; }

}  // namespace quodrel::encoding::bulk

#endif
