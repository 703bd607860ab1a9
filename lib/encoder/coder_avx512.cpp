// Bulk coder for x86-64 with AVX-512 (F, BW, VBMI, VBMI2) and BMI2: its item
// loop takes 64 bytes at a time with no branch per item.
//
// A window's zero bytes are one mask. A short scan of that mask, one step
// per zero run, finds where each of the window's items begins (a data group
// every three bytes from the last run's end, a run where a group start has
// two zeros) and which of them are runs. From there the window is encoded
// as a whole: the item starts, compressed out of the byte offsets, say which
// bytes each item's four characters come from; one permute gathers them, a
// multishift cuts out the 6-bit fields, runs get "~" and their count, and a
// compress drops the two characters a run does not use. The line ends at
// the item that holds its limit's character, found by depositing one bit
// into the mask of the characters kept.
//
// Every function carries its own target attribute, so that the program
// still runs on processors without these instructions: the coder is called
// only after the processor said it has them.
#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>

#include "encoder/bulk_coder.hpp"
#include "encoder/item_loop.hpp"
#include "format/format.hpp"

#define QUODREL_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))
// The helpers of the item loop: inlined, so that their masks and vectors
// stay in registers.
#define QUODREL_AVX512_INLINE [[gnu::always_inline]] inline QUODREL_AVX512

namespace quodrel::encoding::bulk {
namespace {

using byte_table = std::array<std::uint8_t, sizeof(__m512i)>;

// The bytes of a window: one vector, one bit of a mask each.
constexpr std::size_t window_bytes = sizeof(__m512i);
// Items whose characters one vector holds, four characters each.
constexpr std::size_t items_per_vector = sizeof(__m512i) / format::group_chars;
// A window holds at most 26 items (a run of two zeros and the group after
// it take five bytes): two vectors of items hold them all.
constexpr std::size_t item_vectors = 2;
static_assert(window_bytes / (format::shortest_zero_run + format::group_bytes) * 2 + 2 <=
              item_vectors * items_per_vector);
// A run within a window never needs more than one item.
static_assert(window_bytes <= static_cast<std::size_t>(format::longest_zero_run));

// Bit 4i of a mask of characters for each item i of a vector, and the
// characters an item keeps: all four of a group, two of a run.
constexpr std::uint64_t item_first_chars = 0x1111111111111111U;
constexpr std::uint64_t group_keeps = (1U << format::group_chars) - 1;
constexpr std::uint64_t run_keeps = (1U << format::run_chars) - 1;

// Byte i is i + `from`.
constexpr byte_table offsets_from(std::size_t from) {
  byte_table table{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    table[i] = static_cast<std::uint8_t>(i + from);
  }
  return table;
}

// Byte i is the item that character i of a vector of items belongs to.
constexpr byte_table item_of_char = [] {
  byte_table table{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    table[i] = static_cast<std::uint8_t>(i / format::group_chars);
  }
  return table;
}();

constexpr byte_table byte_offsets = offsets_from(0);
constexpr byte_table next_offsets = offsets_from(1);

// The four characters of a group come from its bytes b1 b2 b3 gathered as
// b2 b1 b3 b2, whose 16-bit halves read b1b2 and b2b3: these are the
// offsets from the group's first byte, little-endian in each 32-bit lane.
constexpr int lane_picks = 0x01020001;
// Where the 6-bit fields lie in each pair of such lanes, most significant
// first: b1b2 >> 10, b1b2 >> 4, b2b3 >> 6 and b2b3, as multishift offsets.
constexpr long long field_offsets = 0x3036242A1016040A;

QUODREL_AVX512_INLINE __m512i load(const byte_table& table) { return _mm512_loadu_si512(table.data()); }

// Where the items of a window begin, and which of them are runs.
struct window_items {
  std::uint64_t starts;
  std::uint64_t runs;
  std::size_t end;  // the byte after the window's last item
};

// The window's items from its first byte, a group boundary with no run
// pending: groups every three bytes until a group start has two zeros,
// which begins a run to the next non-zero byte. It stops at the first group
// that would reach past the `seen` bytes, or at a run that may go on past
// them.
QUODREL_AVX512_INLINE window_items find_items(std::uint64_t zeros, std::size_t seen) {
  const std::size_t decided = seen - format::group_bytes + 1;
  const std::uint64_t stops = (zeros & (zeros >> 1)) | ~first_bits(decided);
  const std::uint64_t non_zeros = ~zeros;
  window_items items{0, 0, 0};
  std::size_t at = 0;
  for (;;) {
    const std::uint64_t groups = every_group << at;
    const auto stop = static_cast<std::size_t>(std::countr_zero(stops & groups));
    items.starts |= groups & first_bits(stop);
    items.end = stop;
    if (stop >= decided) {
      return items;
    }
    const auto run_end =
        static_cast<std::size_t>(std::countr_zero(non_zeros & (~std::uint64_t{0} << stop)));
    if (run_end >= seen) {
      return items;
    }
    items.starts |= std::uint64_t{1} << stop;
    items.runs |= std::uint64_t{1} << stop;
    at = run_end;
  }
}

// The window's items laid out for encoding: byte i of `starts` is where
// item i begins (the window's end past the last), of `counts` the count
// character item i has if it is a run; bit i of `runs` tells whether it is.
struct item_list {
  __m512i starts;
  __m512i counts;
  std::uint64_t runs;
  std::uint64_t present;
};

QUODREL_AVX512_INLINE item_list list_items(const window_items& items) {
  const __m512i starts = _mm512_mask_compress_epi8(_mm512_set1_epi8(static_cast<char>(items.end)),
                                                   items.starts, load(byte_offsets));
  const __m512i next = _mm512_permutexvar_epi8(load(next_offsets), starts);
  const __m512i counts =
      _mm512_add_epi8(_mm512_sub_epi8(next, starts), _mm512_set1_epi8(static_cast<char>(format::char_offset)));
  return {starts, counts, _pext_u64(items.runs, items.starts),
          first_bits(static_cast<std::size_t>(std::popcount(items.starts)))};
}

// The characters of one vector of items, from item `first` on, with the
// mask of those they keep.
struct item_chars {
  __m512i chars;
  std::uint64_t keeps;
};

QUODREL_AVX512_INLINE item_chars encode_vector(__m512i bytes, const item_list& items, std::size_t first) {
  const __m512i item_index =
      _mm512_add_epi8(load(item_of_char), _mm512_set1_epi8(static_cast<char>(first)));
  const __m512i picks =
      _mm512_add_epi8(_mm512_permutexvar_epi8(item_index, items.starts), _mm512_set1_epi32(lane_picks));
  const __m512i lanes = _mm512_permutexvar_epi8(picks, bytes);
  const __m512i values = _mm512_and_si512(_mm512_multishift_epi64_epi8(_mm512_set1_epi64(field_offsets), lanes),
                                          _mm512_set1_epi8(static_cast<char>(format::char_value_mask)));
  const __m512i groups = _mm512_add_epi8(values, _mm512_set1_epi8(static_cast<char>(format::char_offset)));
  const std::uint64_t runs = _pdep_u64(items.runs >> first, item_first_chars);
  const std::uint64_t group_items = _pdep_u64((items.present & ~items.runs) >> first, item_first_chars);
  const __m512i counted = _mm512_mask_permutexvar_epi8(groups, runs << 1, item_index, items.counts);
  const __m512i chars =
      _mm512_mask_blend_epi8(runs, counted, _mm512_set1_epi8(static_cast<char>(format::run_lead)));
  return {chars, group_items * group_keeps | runs * run_keeps};
}

// Keeps the characters of the items up to the one that holds the line's
// `room`th character from here, when the vectors hold that many; returns
// the items kept, all `item_count` of them when they hold fewer. Chosen
// with selects, not branches: where the line ends varies from line to line.
QUODREL_AVX512_INLINE std::size_t keep_line(std::array<item_chars, item_vectors>& vectors, std::size_t room,
                                            std::size_t item_count) {
  static_assert(item_vectors == 2);
  const auto kept_first = static_cast<std::size_t>(std::popcount(vectors[0].keeps));
  const bool in_second = room > kept_first;
  const std::size_t v = in_second ? 1 : 0;
  const std::size_t rest = in_second ? room - kept_first : room;
  const std::uint64_t keeps = vectors[v].keeps;
  const bool ends_here = rest <= static_cast<std::size_t>(std::popcount(keeps));
  const std::uint64_t last_bit = std::uint64_t{1} << ((rest - 1) % (sizeof(std::uint64_t) * CHAR_BIT));
  const auto last_char = static_cast<std::size_t>(std::countr_zero(_pdep_u64(last_bit, keeps)));
  const std::size_t items = last_char / format::group_chars + 1;
  const std::uint64_t line_keeps = keeps & first_bits(items * format::group_chars);
  vectors[v].keeps = ends_here ? line_keeps : keeps;
  vectors[1].keeps = ends_here && !in_second ? 0 : vectors[1].keeps;
  return ends_here ? v * items_per_vector + items : item_count;
}

// Writes the characters of the window's items into the line after its
// first `len`, up to the item that reaches the line limit; returns the
// bytes they take.
QUODREL_AVX512_INLINE std::size_t put_window(__m512i bytes, const window_items& found, char* line,
                                      std::size_t& len) {
  const item_list items = list_items(found);
  std::array<item_chars, item_vectors> vectors{encode_vector(bytes, items, 0),
                                               encode_vector(bytes, items, items_per_vector)};
  const auto item_count = static_cast<std::size_t>(std::popcount(found.starts));
  const std::size_t kept = keep_line(vectors, static_cast<std::size_t>(format::line_limit) - len, item_count);
  for (const item_chars& v : vectors) {
    const auto chars = static_cast<std::size_t>(std::popcount(v.keeps));
    _mm512_mask_storeu_epi8(line + len, first_bits(chars), _mm512_maskz_compress_epi8(v.keeps, v.chars));
    len += chars;
  }
  // From the masks, not from the vectors: the next window's load waits for it.
  return kept == item_count ? found.end
                            : static_cast<std::size_t>(std::countr_zero(_pdep_u64(std::uint64_t{1} << kept, found.starts)));
}

// The item loop a window at a time, as bulk_coder.hpp describes it: until
// the line is full, fewer bytes than a group are left in the block, or a
// run fills a whole window or goes on to the block's end.
QUODREL_AVX512 std::size_t encode_items_avx512(const marked_block& in, std::size_t pos,
                                               std::span<char, window_size> line, std::size_t& line_len) {
  const std::size_t first = pos;
  // Kept apart from the caller's count: the character stores could alias it.
  std::size_t len = line_len;
  while (len < static_cast<std::size_t>(format::line_limit) && in.size - pos >= format::group_bytes) {
    const std::size_t seen = std::min(in.size - pos, window_bytes);
    const __m512i bytes = _mm512_loadu_si512(in.bytes.data() + pos);
    const std::uint64_t zeros = _mm512_testn_epi8_mask(bytes, bytes) & first_bits(seen);
    const window_items found = find_items(zeros, seen);
    if (found.end == 0) {
      break;
    }
    pos += put_window(bytes, found, line.data(), len);
  }
  line_len = len;
  return pos - first;
}

}  // namespace

// Zeros are marked, and lines of groups only encoded, as the AVX2 coder
// does: those loops are bound by loads and stores, not by the vector width.
const coder& avx512_coder() {
  static const coder with_avx512{avx2_coder().mark_zeros, avx2_coder().encode_line, encode_items_avx512};
  return with_avx512;
}

}  // namespace quodrel::encoding::bulk

#endif
