// Bulk coder for x86-64 with AVX-512 (F, BW, VBMI): lines of data groups
// only, 16 groups (48 bytes in, 64 characters out) a vector, and zero marks
// 64 bytes a vector. A permute gathers each group's bytes b1 b2 b3 as b2 b1
// b3 b2 in a 32-bit lane, whose 16-bit halves read b1b2 and b2b3; one
// multishift then takes the four 6-bit fields of every group to their own
// bytes, most significant first. Lines with zero runs go through the AVX2
// coder's item loop, bound by its scan of the zero marks rather than by
// the width of its steps.
//
// Every function carries its own target attribute, so that the program
// still runs on processors without these instructions: the coder is called
// only after the processor said it has them.
#if defined(__x86_64__)

#include <immintrin.h>

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "encoder/bulk_encoder.hpp"
#include "encoder/encoder_item_loop.hpp"
#include "format/format.hpp"

#define QUODREL_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))

namespace quodrel::encoding::bulk {
namespace {

using byte_table = std::array<std::uint8_t, sizeof(__m512i)>;

constexpr std::size_t groups_per_zmm = sizeof(__m512i) / format::group_chars;

// Byte 4g + c of the permute: which input byte lane c of group g takes,
// b2 b1 b3 b2 from the group's first byte 3g.
constexpr byte_table lane_bytes = [] {
  constexpr std::array<std::uint8_t, format::group_chars> from_first{1, 0, 2, 1};
  byte_table table{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    table[i] = static_cast<std::uint8_t>(i / format::group_chars * format::group_bytes +
                                         from_first[i % format::group_chars]);
  }
  return table;
}();

// Where the four 6-bit fields start in each pair of such lanes, as
// multishift offsets, most significant first: b1b2 >> 10, b1b2 >> 4,
// b2b3 >> 6 and b2b3 of the first lane (bits 10, 4, 22, 16), then the same
// of the second (bits 42, 36, 54, 48).
constexpr long long field_offsets = 0x3036242A1016040A;

// Every byte of a vector. The permute and the multishift are written with
// it as their zeroing mask, which changes nothing in the code: GCC's
// unmasked forms start from an undefined vector, which its warnings take
// for uninitialised.
constexpr __mmask64 every_byte = ~__mmask64{0};

// The characters of 16 groups from the first 48 of 64 bytes.
QUODREL_AVX512 __m512i sixteen_chars(__m512i bytes) {
  const __m512i lanes = _mm512_maskz_permutexvar_epi8(every_byte, _mm512_loadu_si512(lane_bytes.data()), bytes);
  const __m512i values =
      _mm512_and_si512(_mm512_maskz_multishift_epi64_epi8(every_byte, _mm512_set1_epi64(field_offsets), lanes),
                       _mm512_set1_epi8(static_cast<char>(format::char_value_mask)));
  return _mm512_add_epi8(values, _mm512_set1_epi8(static_cast<char>(format::char_offset)));
}

QUODREL_AVX512 std::uint64_t zeros_of_64(const std::uint8_t* bytes) {
  const __m512i chunk = _mm512_loadu_si512(bytes);
  return _mm512_testn_epi8_mask(chunk, chunk);
}

// The step of a line of groups. It loads 64 bytes for its 48: the last
// step of a line, which ends at its last group, reads no further than the
// read slack behind the line's bytes.
struct sixteen_groups {
  static constexpr std::size_t groups = groups_per_zmm;
  static_assert((line_groups - groups) * format::group_bytes + sizeof(__m512i) <= line_bytes + block_read_slack);
  QUODREL_AVX512 static void encode(const std::uint8_t* in, char* out) {
    _mm512_storeu_si512(out, sixteen_chars(_mm512_loadu_si512(in)));
  }
  QUODREL_AVX512 static std::uint64_t zeros_of(const std::uint8_t* in) { return zeros_of_64(in); }
};

// One vector of 64 bytes a step, one word of marks.
QUODREL_AVX512 void mark_zeros_avx512(std::span<const std::uint8_t> bytes, std::size_t size,
                                      std::span<std::uint8_t> zero_marks) {
  for (std::size_t i = 0; i < size; i += sizeof(__m512i)) {
    const std::uint64_t zeros = zeros_of_64(bytes.data() + i);
    std::memcpy(zero_marks.data() + i / CHAR_BIT, &zeros, sizeof zeros);
  }
  clear_marks_from(size, zero_marks);
}

QUODREL_AVX512 std::size_t encode_line_avx512(const std::uint8_t* bytes, std::size_t left,
                                              std::span<char, line_room> line) {
  return encode_whole_line<sixteen_groups>(bytes, left, line);
}

}  // namespace

// The item loop is the AVX2 coder's: with steps of 16 groups, one sure
// step leaves the stretches between runs longer than 16 groups to a branch
// that often goes wrong, and two would write past the line window.
const encoder_kernel& avx512_encoder() {
  static const encoder_kernel with_avx512{mark_zeros_avx512, encode_line_avx512, avx2_encoder().encode_items,
                                 avx2_encoder().encode_item_lines};
  return with_avx512;
}

}  // namespace quodrel::encoding::bulk

#endif
