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

#include <bit>
#include <cstdint>
#include <cstring>

#include "encoder/bulk_coder.hpp"
#include "encoder/format.hpp"
#include "encoder/item_loop.hpp"

namespace quodrel::encoder::bulk {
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
// Each lane holds b2 in its byte 0 and b1 in its byte 1: a group begins a
// zero run when both are zero, which shows as bits 0 and 1 of its four
// movemask bits.
constexpr unsigned lane_low_bits = 0x11111111U;
constexpr unsigned lane_bits_shift = 2;  // four mask bits per lane

constexpr unsigned run_starts(unsigned zero_bytes) {
  return zero_bytes & (zero_bytes >> 1) & lane_low_bits;
}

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

// Encodes four groups from exactly 12 bytes; returns how many come before
// the first group that begins a zero run.
__attribute__((target("ssse3"))) std::size_t encode_four(const std::uint8_t* in, char* out) {
  std::uint32_t last = 0;
  std::memcpy(&last, in + sizeof(std::uint64_t), sizeof last);
  const __m128i bytes = _mm_unpacklo_epi64(
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in)), _mm_cvtsi32_si128(static_cast<int>(last)));
  const __m128i lanes = spread_groups(bytes);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), fields_to_chars(lanes));
  const unsigned zeros = run_starts(
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(lanes, _mm_setzero_si128()))));
  return zeros == 0 ? groups_per_xmm
                    : static_cast<std::size_t>(std::countr_zero(zeros)) >> lane_bits_shift;
}

// Eight groups from exactly 24 bytes, as two loads that overlap by 8 bytes,
// the high lane's shuffle reaching 4 bytes further in.
__attribute__((target("avx2"))) std::size_t encode_eight(const std::uint8_t* in, char* out) {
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
  const __m256i chars = _mm256_add_epi8(_mm256_or_si256(high, low),
                                        _mm256_set1_epi8(static_cast<char>(format::char_offset)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), chars);
  const unsigned zeros = run_starts(static_cast<unsigned>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(lanes, _mm256_setzero_si256()))));
  return zeros == 0 ? groups_per_ymm
                    : static_cast<std::size_t>(std::countr_zero(zeros)) >> lane_bits_shift;
}

// The groups are taken `step` at a time; a remainder is covered by one more
// step that ends at the last group and overlaps groups already written,
// which it writes again with the same characters.
__attribute__((target("ssse3"))) std::size_t encode_groups_ssse3(std::span<const std::uint8_t> in,
                                                                  std::span<char> out) {
  const std::size_t groups = in.size() / format::group_bytes;
  if (groups < groups_per_xmm) {
    return scalar_coder().encode_groups(in, out);
  }
  std::size_t done = 0;
  for (; done + groups_per_xmm <= groups; done += groups_per_xmm) {
    const std::size_t valid = encode_four(in.data() + done * format::group_bytes,
                                          out.data() + done * format::group_chars);
    if (valid < groups_per_xmm) {
      return done + valid;
    }
  }
  if (done == groups) {
    return groups;
  }
  const std::size_t last = groups - groups_per_xmm;
  return last + encode_four(in.data() + last * format::group_bytes,
                            out.data() + last * format::group_chars);
}

__attribute__((target("avx2"))) std::size_t encode_groups_avx2(std::span<const std::uint8_t> in,
                                                                std::span<char> out) {
  const std::size_t groups = in.size() / format::group_bytes;
  if (groups < groups_per_ymm) {
    return encode_groups_ssse3(in, out);
  }
  std::size_t done = 0;
  for (; done + groups_per_ymm <= groups; done += groups_per_ymm) {
    const std::size_t valid = encode_eight(in.data() + done * format::group_bytes,
                                           out.data() + done * format::group_chars);
    if (valid < groups_per_ymm) {
      return done + valid;
    }
  }
  if (done == groups) {
    return groups;
  }
  const std::size_t last = groups - groups_per_ymm;
  return last + encode_eight(in.data() + last * format::group_bytes,
                             out.data() + last * format::group_chars);
}

// SSE2 is part of every x86-64 processor.
std::size_t count_zeros_sse2(std::span<const std::uint8_t> in) {
  constexpr std::size_t width = sizeof(__m128i);
  constexpr unsigned all_zero = 0xFFFFU;
  std::size_t count = 0;
  while (in.size() - count >= width) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.data() + count));
    const auto zeros =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
    if (zeros != all_zero) {
      return count + static_cast<std::size_t>(std::countr_one(zeros));
    }
    count += width;
  }
  return count + scalar_coder().count_zeros(in.subspan(count));
}

__attribute__((target("avx2"))) std::size_t count_zeros_avx2(std::span<const std::uint8_t> in) {
  constexpr std::size_t width = sizeof(__m256i);
  constexpr unsigned all_zero = 0xFFFFFFFFU;
  std::size_t count = 0;
  while (in.size() - count >= width) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in.data() + count));
    const auto zeros = static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_setzero_si256())));
    if (zeros != all_zero) {
      return count + static_cast<std::size_t>(std::countr_one(zeros));
    }
    count += width;
  }
  return count + count_zeros_sse2(in.subspan(count));
}

// The steps of the item loop.
struct four_groups {
  static constexpr std::size_t groups = groups_per_xmm;
  __attribute__((target("ssse3"))) static std::size_t encode(const std::uint8_t* in, char* out) {
    return encode_four(in, out);
  }
};

struct eight_groups {
  static constexpr std::size_t groups = groups_per_ymm;
  __attribute__((target("avx2"))) static std::size_t encode(const std::uint8_t* in, char* out) {
    return encode_eight(in, out);
  }
};

__attribute__((target("ssse3"))) std::size_t encode_items_ssse3(std::span<const std::uint8_t> in,
                                                                 std::span<char> line,
                                                                 std::size_t& line_len) {
  return encode_items<four_groups, one_group>(in, line, line_len);
}

__attribute__((target("avx2"))) std::size_t encode_items_avx2(std::span<const std::uint8_t> in,
                                                               std::span<char> line,
                                                               std::size_t& line_len) {
  return encode_items<eight_groups, four_groups>(in, line, line_len);
}

constexpr coder with_ssse3{encode_groups_ssse3, count_zeros_sse2, encode_items_ssse3};
constexpr coder with_avx2{encode_groups_avx2, count_zeros_avx2, encode_items_avx2};

}  // namespace

const coder& ssse3_coder() { return with_ssse3; }
const coder& avx2_coder() { return with_avx2; }

}  // namespace quodrel::encoder::bulk

#endif
