// What a decoder kernel does in bulk, on text already in memory: it takes
// whole items of the body (data groups, zero runs, line ends after an item)
// as long as they are well formed and the text and the room are long
// enough for its vector steps, and stops before anything else. The line
// decoder's state machine takes what is left character by character, so it
// alone judges a fault and names the bad line.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quodrel::decoding::bulk {

// The item a line decoder took last: the end of the text tells from it
// which tail bytes are certain.
enum class item : std::uint8_t { none, group, run };

// Where the items stand: a kernel moves it on past what it takes.
struct item_cursor {
  const char* text;
  std::uint8_t* out;
  std::int64_t lines_ended;  // line ends taken
  bool line_has_item;        // the current line holds an item, so it may end
  item last_item;
  int last_run;  // the zero bytes of the last run item
};

// A kernel looks at the text a line at a time, in windows of 128
// characters (the longest line and its line end fit), one bit of a pair of
// 64-bit words for each.
inline constexpr std::size_t window_chars = 128;
// How far past a window's end it may read: a vector step of groups that
// starts at the window's last character (NEON decodes 16 groups, 64
// characters, a step; AVX2 takes two steps of 8), and the character after
// an item's first.
inline constexpr std::size_t window_read_slack = 64;
// It starts a window only with this many characters left in the text.
inline constexpr std::size_t text_needed = window_chars + window_read_slack;
// The room it needs past the output position to write a stretch of data
// groups and the item after it: the groups of a window (at most 32, 96
// bytes) in whole vector steps with their scratch lanes, then a zero run
// stored as the 78 bytes of the longest run, in whole overlapping vectors.
inline constexpr std::size_t room_needed = 192;

struct decoder_kernel {
  // Takes items from `at` on, within `text_end` and `out_end`, until the
  // text or the room is too short for a window or an item, or a character
  // comes that is no item's start or a line end where one may stand.
  void (*take_items)(item_cursor& at, const char* text_end, std::uint8_t* out_end);
};

// The portable kernel, always there.
const decoder_kernel& scalar_decoder();
#if defined(__x86_64__)
// Built for every x86-64 processor, run only on those that have the
// instructions.
const decoder_kernel& ssse3_decoder();
const decoder_kernel& avx2_decoder();
#endif
#if defined(__aarch64__)
const decoder_kernel& neon_decoder();
#endif
#if defined(__wasm_simd128__)
const decoder_kernel& wasm_simd_decoder();
#endif

}  // namespace quodrel::decoding::bulk
