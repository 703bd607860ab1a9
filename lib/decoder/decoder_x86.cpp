// Decoder kernels for x86-64 with SSSE3 and AVX2. Each function carries its
// own target attribute, so the program still runs on a plain x86-64
// processor: these are called only after the processor said it has the
// instructions.
//
// Four characters become a group in a 32-bit lane: less the offset 0x30
// each is its 6-bit value; one multiply-add joins each pair into 12 bits
// (first value * 64 + second), a second joins the two halves into the 24
// bits of the group, and a shuffle puts their three bytes in order, most
// significant first, the lanes' fourth bytes left out.
#if defined(__x86_64__)

#include <immintrin.h>

#include <climits>
#include <cstdint>

#include "decoder/bulk_decoder.hpp"
#include "decoder/decoder_item_loop.hpp"
#include "format/format.hpp"

namespace quodrel::decoding::bulk {
namespace {

constexpr std::size_t groups_per_xmm = 4;  // 16 characters in, 12 bytes out
constexpr std::size_t groups_per_ymm = 8;  // 32 characters in, 24 bytes out

// The multipliers of the two multiply-adds: 64 and 1 for each pair of
// values, 4096 and 1 for each pair of 12-bit halves.
constexpr int join_values = 0x01400140;
constexpr int join_halves = 0x00011000;
// The first and last character that is no data character around the range
// 0x30..0x6F, for signed comparisons (bytes from 0x80 are negative).
constexpr char below_data = static_cast<char>(format::char_offset - 1);
constexpr char above_data = static_cast<char>(format::char_offset + format::largest_char_value + 1);

__attribute__((target("ssse3"))) __m128i join_groups(__m128i chars) {
  const __m128i values = _mm_sub_epi8(chars, _mm_set1_epi8(static_cast<char>(format::char_offset)));
  const __m128i halves = _mm_maddubs_epi16(values, _mm_set1_epi32(join_values));
  return _mm_madd_epi16(halves, _mm_set1_epi32(join_halves));
}

// Bytes 2, 1, 0 of each lane, then zeros.
__attribute__((target("ssse3"))) __m128i order_bytes(__m128i lanes) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  return _mm_shuffle_epi8(lanes, order);
}

__attribute__((target("avx2"))) __m256i join_groups(__m256i chars) {
  const __m256i values =
      _mm256_sub_epi8(chars, _mm256_set1_epi8(static_cast<char>(format::char_offset)));
  const __m256i halves = _mm256_maddubs_epi16(values, _mm256_set1_epi32(join_values));
  return _mm256_madd_epi16(halves, _mm256_set1_epi32(join_halves));
}

// Each 128-bit half is ordered alone, then its three words of bytes are
// moved together: 24 bytes, then 8 of zeros.
__attribute__((target("avx2"))) __m256i order_bytes(__m256i lanes) {
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                                         2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i halves = _mm256_shuffle_epi8(lanes, order);
  return _mm256_permutevar8x32_epi32(halves, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
}

// SSE2 is part of every x86-64 processor.
std::uint64_t data_marks_sse2(const char* text) {
  constexpr std::size_t width = sizeof(__m128i);
  std::uint64_t marks = 0;
  for (std::size_t i = 0; i < sizeof(std::uint64_t) * CHAR_BIT; i += width) {
    const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    const __m128i data = _mm_and_si128(_mm_cmpgt_epi8(chars, _mm_set1_epi8(below_data)),
                                       _mm_cmplt_epi8(chars, _mm_set1_epi8(above_data)));
    marks |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(data))} << i;
  }
  return marks;
}

std::uint64_t lead_marks_sse2(const char* text) {
  constexpr std::size_t width = sizeof(__m128i);
  std::uint64_t marks = 0;
  for (std::size_t i = 0; i < sizeof(std::uint64_t) * CHAR_BIT; i += width) {
    const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    const __m128i leads = _mm_cmpeq_epi8(chars, _mm_set1_epi8(static_cast<char>(format::run_lead)));
    marks |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(leads))} << i;
  }
  return marks;
}

__attribute__((target("avx2"))) std::uint32_t lead_marks_of_32(const char* text) {
  const __m256i chars = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text));
  const __m256i leads = _mm256_cmpeq_epi8(chars, _mm256_set1_epi8(static_cast<char>(format::run_lead)));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(leads));
}

__attribute__((target("avx2"))) std::uint32_t data_marks_of_32(const char* text) {
  const __m256i chars = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text));
  const __m256i data = _mm256_and_si256(_mm256_cmpgt_epi8(chars, _mm256_set1_epi8(below_data)),
                                        _mm256_cmpgt_epi8(_mm256_set1_epi8(above_data), chars));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(data));
}

// The steps of the item loop.
struct four_groups {
  static constexpr std::size_t groups = groups_per_xmm;
  static constexpr std::size_t sure_steps = 2;
  static constexpr std::size_t store_scratch = sizeof(__m128i) - groups * format::group_bytes;
  static std::uint64_t data_marks(const char* text) { return data_marks_sse2(text); }
  static std::uint64_t lead_marks(const char* text) { return lead_marks_sse2(text); }
  __attribute__((target("ssse3"), noinline)) static std::size_t take_zero_lines(const char*& text,
                                                                                const char* text_end,
                                                                                std::uint8_t*& out,
                                                                                std::uint8_t* out_end) {
    return bulk::take_zero_lines<four_groups>(text, text_end, out, out_end);
  }
  __attribute__((target("ssse3"))) static void decode(const char* in, std::uint8_t* out) {
    const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), order_bytes(join_groups(chars)));
  }
};

struct eight_groups {
  static constexpr std::size_t groups = groups_per_ymm;
  static constexpr std::size_t sure_steps = 2;
  static constexpr std::size_t store_scratch = sizeof(__m256i) - groups * format::group_bytes;
  __attribute__((target("avx2"))) static std::uint64_t data_marks(const char* text) {
    return data_marks_of_32(text) | std::uint64_t{data_marks_of_32(text + sizeof(__m256i))} << sizeof(__m256i);
  }
  __attribute__((target("avx2"))) static std::uint64_t lead_marks(const char* text) {
    return lead_marks_of_32(text) | std::uint64_t{lead_marks_of_32(text + sizeof(__m256i))} << sizeof(__m256i);
  }
  // Inlined: a call in the item loop would cost the vector constants of
  // the steps their registers.
  [[gnu::always_inline]] static std::size_t take_zero_lines(const char*& text, const char* text_end,
                                                           std::uint8_t*& out, std::uint8_t* out_end) {
    return bulk::take_zero_lines<eight_groups>(text, text_end, out, out_end);
  }
  __attribute__((target("avx2"))) static void decode(const char* in, std::uint8_t* out) {
    const __m256i chars = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), order_bytes(join_groups(chars)));
  }
};

__attribute__((target("ssse3"))) void take_items_ssse3(item_cursor& at, const char* text_end,
                                                       std::uint8_t* out_end) {
  take_item_loop<four_groups>(at, text_end, out_end);
}

__attribute__((target("avx2"))) void take_items_avx2(item_cursor& at, const char* text_end,
                                                     std::uint8_t* out_end) {
  take_item_loop<eight_groups>(at, text_end, out_end);
}

constexpr decoder_kernel with_ssse3{take_items_ssse3};
constexpr decoder_kernel with_avx2{take_items_avx2};

}  // namespace

const decoder_kernel& ssse3_decoder() { return with_ssse3; }
const decoder_kernel& avx2_decoder() { return with_avx2; }

}  // namespace quodrel::decoding::bulk

#endif
