// One loop over the items of the body for the decoder kernels. The text of
// random data is whole lines of data groups; that of real binaries has a
// zero run every few groups, at no fixed place. So the loop does not look
// at characters one by one: it marks the data characters of a line in one
// window, finds the next character that is none with a bit scan, decodes
// the groups before it in whole vector steps, and looks only at that one
// character: a run lead, a line end, or something it leaves to the state
// machine. Each line gets a window of its own, from its first character,
// so that no item of an encoded line is ever cut by a window's end. Lines
// made only of runs of the longest, the text of many zero bytes in a row,
// are taken a line at a time from the marks of run leads and their zeros
// written together.
//
// Each kernel instantiates take_item_loop with its own `Step`, a
// decoder_step below.
#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "decoder/bulk_decoder.hpp"
#include "format/format.hpp"

namespace quodrel::decoding::bulk {

// What the item loops ask of a kernel's step, which decodes Step::groups
// whole groups at once:
// - `data_marks(text)` has bit i set when character i of the 64 at `text`
//   is a data character, `lead_marks(text)` when it is the run lead;
// - `sure_steps` is how many steps a stretch of groups takes before it is
//   asked whether it needs them;
// - `take_zero_lines(text, text_end, out, out_end)` is take_zero_lines
//   below, built for the kernel's instructions;
// - `decode(in, out)` writes the bytes of Step::groups groups at `out`,
//   whatever characters they are (a stretch shorter than a step leaves
//   scratch bytes behind it, which the next item writes over), and
//   `store_scratch` more bytes behind them where its stores are wider.
template <typename Step>
concept decoder_step = requires(const char* text, const char* text_end, std::uint8_t* out,
                                std::uint8_t* out_end) {
  { Step::groups } -> std::convertible_to<std::size_t>;
  { Step::sure_steps } -> std::convertible_to<std::size_t>;
  { Step::store_scratch } -> std::convertible_to<std::size_t>;
  { Step::data_marks(text) } -> std::same_as<std::uint64_t>;
  { Step::lead_marks(text) } -> std::same_as<std::uint64_t>;
  { Step::take_zero_lines(text, text_end, out, out_end) } -> std::same_as<std::size_t>;
  { Step::decode(text, out) } -> std::same_as<void>;
} && Step::groups >= 1 && Step::sure_steps >= 1;

using format::cr;
using format::lf;

// The marks of a window: bit i for character i.
__extension__ using window_marks = unsigned __int128;
inline constexpr std::size_t marks_word_bits = 64;
static_assert(window_chars == 2 * marks_word_bits);

// How many characters from `pos` on are marked, one after another.
[[gnu::always_inline]] inline std::size_t marked_run_at(window_marks marks, std::size_t pos) {
  const window_marks rest = marks >> pos;
  const auto low = static_cast<std::uint64_t>(rest);
  const auto high = static_cast<std::uint64_t>(rest >> marks_word_bits);
  return low == ~std::uint64_t{0} ? marks_word_bits + static_cast<std::size_t>(std::countr_one(high))
                                  : static_cast<std::size_t>(std::countr_one(low));
}

inline constexpr std::size_t window_groups = window_chars / format::group_chars;

// Zeros are stored in vectors of this many bytes, the width of an AVX2
// store: a kernel built for narrower vectors gets two stores or more for
// each. Left to itself the compiler writes a fixed-size memset in 16-byte
// stores even where it may use wider ones.
inline constexpr std::size_t zero_vector_bytes = 32;
using zero_vector = std::uint8_t __attribute__((vector_size(zero_vector_bytes)));

[[gnu::always_inline]] inline void store_zero_vector(std::uint8_t* out) {
  constexpr zero_vector zeros{};
  std::memcpy(out, &zeros, sizeof zeros);
}

// `count` zero bytes at `out`, count >= zero_vector_bytes, and not one
// more: whole vectors, the last ending where the zeros end.
template <std::size_t count>
[[gnu::always_inline]] inline void store_zeros(std::uint8_t* out) {
  static_assert(count >= zero_vector_bytes);
  for (std::size_t i = 0; i + zero_vector_bytes < count; i += zero_vector_bytes) {
    store_zero_vector(out + i);
  }
  store_zero_vector(out + count - zero_vector_bytes);
}

// A zero run is written as this many zero bytes, those of the longest run:
// a few fixed stores, with no branch on the run's length.
inline constexpr auto longest_run_bytes = static_cast<std::size_t>(format::longest_zero_run);
static_assert(window_groups * format::group_bytes + longest_run_bytes <= room_needed);

// Lines of runs of the longest, the text of many zero bytes in a row, are
// written in blocks of this many bytes, aligned to their size but for the
// first and last: fewer stores than one store of a run's zeros per run, and
// none split across cache lines.
inline constexpr std::size_t fill_block = 64;
static_assert(longest_run_bytes >= fill_block);

// `count` zero bytes at `out`, count >= fill_block, and not one byte more:
// the first and last blocks overlap the aligned ones between.
[[gnu::always_inline]] inline void fill_zeros(std::uint8_t* out, std::size_t count) {
  std::uint8_t* const last = out + count - fill_block;
  store_zeros<fill_block>(out);
  const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(out) % fill_block;
  for (std::uint8_t* block = out + (fill_block - misalignment); block < last; block += fill_block) {
    store_zeros<fill_block>(block);
  }
  store_zeros<fill_block>(last);
}

// `groups` groups from `in` at `out`, in whole steps, the first
// Step::sure_steps taken whatever the count, even for none: the stretches
// between runs vary in length from one to the next, and a branch on it
// would often be mispredicted. A vector kernel's sure steps cover a whole
// window.
template <decoder_step Step>
[[gnu::always_inline]] inline void decode_stretch(const char* in, std::size_t groups, std::uint8_t* out) {
  // A stretch lies in one window; its steps start in it and read no
  // further than the text a window needs, and write no further than an
  // item may.
  static_assert(((window_groups + Step::groups - 1) / Step::groups) * Step::groups * format::group_bytes +
                    Step::store_scratch <=
                room_needed);
  constexpr std::size_t sure_groups = Step::sure_steps * Step::groups;
  static_assert(Step::sure_steps >= 1 && sure_groups <= window_groups);
  static_assert(sure_groups * format::group_chars <= window_read_slack);
  // Two loops alike but for their bounds: the first runs a fixed number of
  // times and has no branch left once unrolled.
  for (std::size_t g = 0; g < sure_groups; g += Step::groups) {
    Step::decode(in + g * format::group_chars, out + g * format::group_bytes);
  }
  for (std::size_t g = sure_groups; g < groups; g += Step::groups) {
    Step::decode(in + g * format::group_chars, out + g * format::group_bytes);
  }
}

// Groups and characters of a line of data groups only.
using format::line_groups;
inline constexpr std::size_t line_chars = line_groups * format::group_chars;
static_assert(line_chars + format::line_end.size() <= window_chars);
static_assert(line_chars + format::line_end.size() <= text_needed);

// Whether `text` starts with a line of data groups only and its line end,
// CR LF or LF, from the marks of its window. Returns the characters of the
// line and its end, 0 when it is no such line.
[[gnu::always_inline]] inline std::size_t whole_line_at(const char* text, window_marks data) {
  constexpr window_marks line = (window_marks{1} << line_chars) - 1;
  // The bit after the groups must be clear: a line end.
  if ((data & (line << 1 | 1)) != line) {
    return 0;
  }
  if (text[line_chars] == lf) {
    return line_chars + 1;
  }
  return text[line_chars] == cr && text[line_chars + 1] == lf ? line_chars + format::line_end.size() : 0;
}

// A whole line of groups, in steps; a remainder is covered by one more step
// that ends at the last group and writes some bytes again, the same ones.
template <decoder_step Step>
[[gnu::always_inline]] inline void decode_line(const char* in, std::uint8_t* out) {
  static_assert(Step::groups <= line_groups);
  static_assert(line_groups * format::group_bytes + Step::store_scratch <= room_needed);
  std::size_t g = 0;
  for (; g + Step::groups < line_groups; g += Step::groups) {
    Step::decode(in + g * format::group_chars, out + g * format::group_bytes);
  }
  g = line_groups - Step::groups;
  Step::decode(in + g * format::group_chars, out + g * format::group_bytes);
}

// A line made only of runs of the longest: its characters with its line
// end, and its runs; none when the line at `text` is no such line.
struct zero_line {
  std::size_t chars;
  std::size_t runs;
};

template <decoder_step Step>
[[gnu::always_inline]] inline zero_line zero_line_at(const char* text) {
  const window_marks leads =
      Step::lead_marks(text) | window_marks{Step::lead_marks(text + marks_word_bits)} << marks_word_bits;
  // An odd lead is that of another run; a line longer than the window
  // has no line end where this looks.
  const std::size_t end = marked_run_at(leads, 0);
  if (end == 0 || end % format::run_chars != 0) {
    return {0, 0};
  }
  const std::size_t runs = end / format::run_chars;
  if (text[end] == lf) {
    return {end + 1, runs};
  }
  return text[end] == cr && text[end + 1] == lf ? zero_line{end + format::line_end.size(), runs}
                                                : zero_line{0, 0};
}

// Whether the text at `text` begins with four runs of the longest: a sure
// sign, cheap to see, of a line of them, which the text of binaries starts
// with only now and then.
[[gnu::always_inline]] inline bool starts_zero_lines(const char* text) {
  constexpr std::uint64_t leads = 0x0101010101010101U * format::run_lead;
  std::uint64_t first = 0;
  std::memcpy(&first, text, sizeof first);
  return first == leads;
}

// Lines made only of runs of the longest from `text` on, as many as the
// text and the room take, their zeros written together: the text of many
// zero bytes in a row. Returns the lines taken. Each kernel calls it from
// a function of its own, `Step::take_zero_lines`, built for its
// instructions, inlined into the item loop or not, whichever keeps lines
// of groups as fast as without it (measured: the portable and SSSE3
// kernels lost up to 5% with it inlined, the AVX2 kernel as much with it
// called).
template <decoder_step Step>
[[gnu::always_inline]] inline std::size_t take_zero_lines(const char*& text, const char* text_end,
                                                          std::uint8_t*& out, std::uint8_t* out_end) {
  const std::size_t room = static_cast<std::size_t>(out_end - out);
  std::size_t zero_bytes = 0;
  std::size_t lines = 0;
  while (static_cast<std::size_t>(text_end - text) >= text_needed) {
    const zero_line line = zero_line_at<Step>(text);
    const std::size_t bytes = line.runs * longest_run_bytes;
    if (line.chars == 0 || room - zero_bytes < bytes) {
      break;
    }
    text += line.chars;
    zero_bytes += bytes;
    ++lines;
  }
  if (lines != 0) {
    fill_zeros(out, zero_bytes);
    out += zero_bytes;
  }
  return lines;
}

// The steps of take_item_loop below. Each moves a cursor of the loop's own
// on past what it takes: kept apart from the caller's, which the byte
// stores could alias, and so held in registers.

[[gnu::always_inline]] inline std::size_t text_left(const item_cursor& at, const char* text_end) {
  return static_cast<std::size_t>(text_end - at.text);
}

[[gnu::always_inline]] inline std::size_t room_left(const item_cursor& at, const std::uint8_t* out_end) {
  return static_cast<std::size_t>(out_end - at.out);
}

[[gnu::always_inline]] inline void end_line(item_cursor& at) {
  ++at.lines_ended;
  at.line_has_item = false;
}

template <decoder_step Step>
[[gnu::always_inline]] inline window_marks data_marks_of_window(const char* text) {
  return Step::data_marks(text) | window_marks{Step::data_marks(text + marks_word_bits)} << marks_word_bits;
}

// A line of data groups only and its line end, the line most texts are
// made of, in one piece.
template <decoder_step Step>
[[gnu::always_inline]] inline bool take_whole_line(item_cursor& at, window_marks data) {
  const std::size_t line = whole_line_at(at.text, data);
  if (line == 0) {
    return false;
  }
  decode_line<Step>(at.text, at.out);
  at.out += line_groups * format::group_bytes;
  at.text += line;
  at.last_item = item::group;
  end_line(at);
  return true;
}

// Lines made only of runs of the longest, where the text starts with one.
// The kernel's function is given copies of the cursor's text and output
// positions, so that the cursor stays in registers where that function is
// called.
template <decoder_step Step>
[[gnu::always_inline]] inline bool take_lines_of_zeros(item_cursor& at, const char* text_end,
                                                       std::uint8_t* out_end) {
  if (!starts_zero_lines(at.text)) [[likely]] {
    return false;
  }
  const char* text = at.text;
  std::uint8_t* out = at.out;
  const std::size_t lines = Step::take_zero_lines(text, text_end, out, out_end);
  if (lines == 0) {
    return false;
  }
  at.text = text;
  at.out = out;
  at.lines_ended += static_cast<std::int64_t>(lines);
  at.line_has_item = false;
  at.last_item = item::run;
  at.last_run = format::longest_zero_run;
  return true;
}

// Where the items of a window leave the loop after one more of them: at
// the next item of the same window, at the start of the next window, or
// out of the loop, to the state machine.
enum class window_step : std::uint8_t { next_item, next_window, stop };

// The position of the next item in the window at `window`: its characters
// are taken once the window ends.
struct window_pos {
  const char* window;
  std::size_t pos;
};

// The groups of a stretch, in whole steps, and no branch on whether there
// were any: often mispredicted.
template <decoder_step Step>
[[gnu::always_inline]] inline void take_groups(item_cursor& at, const char* text, std::size_t groups) {
  decode_stretch<Step>(text, groups, at.out);
  at.out += groups * format::group_bytes;
  at.line_has_item = at.line_has_item || groups != 0;
  at.last_item = groups != 0 ? item::group : at.last_item;
}

// Every run the same way, runs of the longest in a row too: a loop of
// their own would mispredict its start and end for each row of them,
// which costs more than the group steps done for nothing.
[[gnu::always_inline]] inline window_step take_run(item_cursor& at, window_pos& w) {
  const int count = format::run_count(w.window[w.pos + 1]);
  if (count == 0) {
    return window_step::stop;
  }
  store_zeros<longest_run_bytes>(at.out);
  at.out += count;
  w.pos += format::run_chars;
  at.line_has_item = true;
  at.last_item = item::run;
  at.last_run = count;
  return w.pos < window_chars ? window_step::next_item : window_step::next_window;
}

// After the groups: a run item, or a line end after an item; the next line
// gets a window of its own.
[[gnu::always_inline]] inline window_step take_item_after_groups(item_cursor& at, window_pos& w) {
  const char c = w.window[w.pos];
  if (c == static_cast<char>(format::run_lead)) {
    return take_run(at, w);
  }
  if (at.line_has_item && (c == lf || (c == cr && w.window[w.pos + 1] == lf))) {
    w.pos += c == lf ? 1 : format::line_end.size();
    end_line(at);
    return window_step::next_window;
  }
  return window_step::stop;
}

// The stretch of groups at the window's position and the item after it.
template <decoder_step Step>
[[gnu::always_inline]] inline window_step take_stretch_and_item(item_cursor& at, window_pos& w,
                                                                window_marks data) {
  // Past the window's end the shifted marks read as no data.
  const std::size_t data_chars = marked_run_at(data, w.pos);
  const std::size_t groups = data_chars / format::group_chars;
  take_groups<Step>(at, w.window + w.pos, groups);
  if (data_chars % format::group_chars != 0) {
    // A group cut by the window's end goes on in the next window; one cut
    // by any other character is the state machine's.
    const bool cut_by_window_end = w.pos + data_chars == window_chars;
    w.pos += groups * format::group_chars;
    return cut_by_window_end ? window_step::next_window : window_step::stop;
  }
  // The next item's position waits on no more than the count of data
  // characters.
  w.pos += data_chars;
  if (w.pos == window_chars) {
    return window_step::next_window;
  }
  return take_item_after_groups(at, w);
}

// The items of the window at the cursor, from its first character, whose
// data characters are marked in `data`. Returns whether the loop goes on
// with the next window.
template <decoder_step Step>
[[gnu::always_inline]] inline bool take_window(item_cursor& at, window_marks data,
                                               const std::uint8_t* out_end) {
  window_pos w{at.text, 0};
  // Each stretch of groups and the item after it need their own room: the
  // loop over windows asked for the first one's.
  window_step step = window_step::next_item;
  do {
    step = take_stretch_and_item<Step>(at, w, data);
  } while (step == window_step::next_item && room_left(at, out_end) >= room_needed);
  at.text = w.window + w.pos;
  return step == window_step::next_window;
}

// Takes items from the cursor on, as decoder_kernel::take_items tells: a
// window at a time, each a whole line of groups, lines of runs of the
// longest, or its items one by one.
template <decoder_step Step>
[[gnu::always_inline]] inline void take_item_loop(item_cursor& cursor, const char* text_end,
                                                  std::uint8_t* out_end) {
  item_cursor at = cursor;
  while (text_left(at, text_end) >= text_needed) {
    // Marked before the room is asked for: the loads start sooner.
    const window_marks data = data_marks_of_window<Step>(at.text);
    if (room_left(at, out_end) < room_needed) {
      break;
    }
    if (take_whole_line<Step>(at, data) || take_lines_of_zeros<Step>(at, text_end, out_end)) {
      continue;
    }
    if (!take_window<Step>(at, data, out_end)) {
      break;
    }
  }
  cursor = at;
}

}  // namespace quodrel::decoding::bulk
