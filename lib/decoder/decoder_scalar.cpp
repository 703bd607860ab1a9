// The portable decoder kernel: data characters marked a machine word at a
// time, groups decoded one after another through the value tables.
#include <climits>
#include <cstdint>

#include "decoder/bulk_decoder.hpp"
#include "decoder/group_code.hpp"
#include "decoder/decoder_item_loop.hpp"
#include "format/format.hpp"
#include "format/word_marks.hpp"

namespace quodrel::decoding::bulk {
namespace {

using format::word_at;
using word = format::marks_word;

// A byte of `w` of every byte value: each lane of the word.
constexpr word every_byte(std::uint8_t b) { return word{b} * 0x0101010101010101U; }

constexpr word low_bits = every_byte(0x7F);
constexpr word top_bits = every_byte(0x80);

// One bit for each data character of the eight at `text`, character i in
// bit i. A data character is 0x30 + v with v below 0x40: added to 0x50
// (mod 256) it gives 0x80..0xBF, top bits 10, and no other byte does. The
// low seven bits are added apart so that no carry crosses into the next
// byte.
std::uint8_t data_marks_of_word(const char* text) {
  constexpr word shift_to_top = every_byte(0x80 - format::char_offset);
  const word w = word_at(text);
  const word sums = ((w & low_bits) + shift_to_top) ^ (w & top_bits);
  return format::gathered_top_bits(sums & ~(sums << 1) & top_bits);
}

// One bit for each run lead of the eight at `text`: a byte equal to the
// lead is zero after an exclusive or, and only a zero byte keeps its top
// bit clear when its low seven bits are added to 0x7F and the byte ORed in.
std::uint8_t lead_marks_of_word(const char* text) {
  const word differences = word_at(text) ^ every_byte(format::run_lead);
  return format::gathered_top_bits(~(((differences & low_bits) + low_bits) | differences) & top_bits);
}

// The marks of 64 characters, eight at a time.
template <std::uint8_t (*marks_of_word)(const char*)>
std::uint64_t marks_of_64(const char* text) {
  std::uint64_t marks = 0;
  for (std::size_t i = sizeof(word); i-- > 0;) {
    marks = marks << CHAR_BIT | marks_of_word(text + i * sizeof(word));
  }
  return marks;
}

// The step of the item loop: four groups.
struct four_groups {
  static constexpr std::size_t groups = 4;
  // Each step is four groups' worth of table lookups: none is taken for
  // nothing beyond the first.
  static constexpr std::size_t sure_steps = 1;
  static constexpr std::size_t store_scratch = 0;

  static std::uint64_t data_marks(const char* text) { return marks_of_64<data_marks_of_word>(text); }
  static std::uint64_t lead_marks(const char* text) { return marks_of_64<lead_marks_of_word>(text); }
  [[gnu::noinline]] static std::size_t take_zero_lines(const char*& text, const char* text_end,
                                                      std::uint8_t*& out, std::uint8_t* out_end) {
    return bulk::take_zero_lines<four_groups>(text, text_end, out, out_end);
  }
  static void decode(const char* in, std::uint8_t* out) {
    for (std::size_t g = 0; g < groups; ++g) {
      store_group(out + g * format::group_bytes, group_at(in + g * format::group_chars));
    }
  }
};

void take_items(item_cursor& at, const char* text_end, std::uint8_t* out_end) {
  take_item_loop<four_groups>(at, text_end, out_end);
}

constexpr decoder_kernel portable{take_items};

}  // namespace

const decoder_kernel& scalar_decoder() { return portable; }

}  // namespace quodrel::decoding::bulk
