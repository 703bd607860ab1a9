#include "encoder/parts.hpp"

#include <algorithm>
#include <cstring>

#include "format/format.hpp"

namespace quodrel::encoding {
namespace {

// Whether any of the eight bytes of `word` is zero.
constexpr bool has_zero_byte(std::uint64_t word) {
  constexpr std::uint64_t low_bits = 0x0101010101010101U;
  constexpr std::uint64_t high_bits = 0x8080808080808080U;
  return ((word - low_bits) & ~word & high_bits) != 0;
}

// The offset just past the last zero byte of `bytes`, 0 when there is none.
// Most binaries hold a zero every few bytes; random data has none for a
// whole buffer, which is searched a word at a time.
std::size_t after_last_zero(std::span<const std::uint8_t> bytes) {
  std::size_t end = bytes.size();
  while (end >= sizeof(std::uint64_t)) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + end - sizeof word, sizeof word);
    if (has_zero_byte(word)) {
      break;
    }
    end -= sizeof word;
  }
  while (end != 0 && bytes[end - 1] != 0) {
    --end;
  }
  return end;
}

bool is_run_lead(char c) { return static_cast<std::uint8_t>(c) == format::run_lead; }

}  // namespace

std::size_t part_cut(std::span<const std::uint8_t> bytes) {
  std::size_t search_end = bytes.size();
  for (;;) {
    const std::size_t run_end = after_last_zero(bytes.first(search_end));
    if (run_end == 0) {
      return 0;
    }
    std::size_t run_start = run_end - 1;
    while (run_start != 0 && bytes[run_start - 1] == 0) {
      --run_start;
    }
    if (run_start == 0) {
      // The run may have begun before `bytes`: its length is not known.
      return 0;
    }
    if (run_end < bytes.size() && format::run_resets_state(run_end - run_start)) {
      return run_end;
    }
    search_end = run_start - 1;
  }
}

join_step part_join::join(std::span<const char> text, std::span<char> out) {
  std::size_t used = 0;
  std::size_t written = 0;
  while (!joined_ && used != text.size() && out.size() - written >= min_out) {
    if (text[used] == format::cr) {
      // The part's own line end, where this cutting has none.
      used += format::line_end.size();
      continue;
    }
    const std::size_t item = is_run_lead(text[used]) ? format::run_chars : format::group_chars;
    std::copy_n(text.begin() + static_cast<std::ptrdiff_t>(used), item,
                out.begin() + static_cast<std::ptrdiff_t>(written));
    used += item;
    written += item;
    open_line_ += item;
    if (open_line_ < static_cast<std::size_t>(format::line_limit)) {
      continue;
    }
    std::copy(format::line_end.begin(), format::line_end.end(),
              out.begin() + static_cast<std::ptrdiff_t>(written));
    written += format::line_end.size();
    open_line_ = 0;
    if (used != text.size() && text[used] == format::cr) {
      // Both cut here: from this line end on, the cuttings agree.
      used += format::line_end.size();
      joined_ = true;
    }
  }
  return {used, written};
}

std::size_t part_join::end_text(std::span<char> out) {
  if (open_line_ == 0) {
    return 0;
  }
  std::copy(format::line_end.begin(), format::line_end.end(), out.begin());
  open_line_ = 0;
  return format::line_end.size();
}

void part_join::pass(std::span<const char> text) {
  const auto last_end = std::find(text.rbegin(), text.rend(), format::lf);
  const auto after_end = static_cast<std::size_t>(last_end - text.rbegin());
  open_line_ = last_end == text.rend() ? open_line_ + after_end : after_end;
}

}  // namespace quodrel::encoding
