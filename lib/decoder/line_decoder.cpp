#include "decoder/line_decoder.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "decoder/group_code.hpp"

namespace quodrel::decoding {
namespace {

// Bytes that text channels add to text, tolerated around the body.
using format::cr;
using format::lf;
constexpr char space = ' ';
constexpr char tab = '\t';
constexpr char end_of_file_mark = 0x1A;  // ends text on old systems

enum class char_class : std::uint8_t {
  data,
  run_lead,
  blank,
  carriage_return,
  line_feed,
  end_mark,
  other
};

constexpr char_class class_of(char c) {
  if (format::char_value(c) != format::no_char_value) {
    return char_class::data;
  }
  switch (c) {
    case static_cast<char>(format::run_lead):
      return char_class::run_lead;
    case space:
    case tab:
      return char_class::blank;
    case cr:
      return char_class::carriage_return;
    case lf:
      return char_class::line_feed;
    case end_of_file_mark:
      return char_class::end_mark;
    default:
      return char_class::other;
  }
}

constexpr std::array<char_class, byte_values> make_classes() {
  std::array<char_class, byte_values> classes{};
  for (std::size_t b = 0; b < byte_values; ++b) {
    classes[b] = class_of(static_cast<char>(b));
  }
  return classes;
}
constexpr std::array<char_class, byte_values> classes = make_classes();

// Six bytes, most significant first, written as one 8-byte word whose last
// two bytes are scratch: the room must hold the whole word.
void store_two_groups(std::uint8_t* out, std::uint32_t first, std::uint32_t second) {
  constexpr unsigned word_bits = 64;
  const std::uint64_t bits = (std::uint64_t{first} << (word_bits - group_bits)) |
                             (std::uint64_t{second} << (word_bits - 2 * group_bits));
  std::uint64_t word = bits;
  if constexpr (std::endian::native == std::endian::little) {
    word = __builtin_bswap64(bits);
  }
  std::memcpy(out, &word, sizeof word);
}

// The most bytes one character can complete: a run item of the longest run.
constexpr auto longest_item_bytes = static_cast<std::size_t>(format::longest_zero_run);

}  // namespace

// Whole data groups, two at a time while the room holds a whole word.
groups_end decode_groups(const char* text, const char* text_end, std::uint8_t* out,
                         std::uint8_t* out_end) {
  constexpr std::size_t pair_chars = 2 * format::group_chars;
  constexpr std::size_t word_bytes = sizeof(std::uint64_t);
  constexpr std::size_t pair_bytes = 2 * format::group_bytes;
  while (text_end - text >= static_cast<std::ptrdiff_t>(pair_chars) &&
         out_end - out >= static_cast<std::ptrdiff_t>(word_bytes)) {
    const std::uint32_t first = group_at(text);
    const std::uint32_t second = group_at(text + format::group_chars);
    if (((first | second) & not_data) != 0) {
      break;
    }
    store_two_groups(out, first, second);
    text += pair_chars;
    out += pair_bytes;
  }
  if (text_end - text >= static_cast<std::ptrdiff_t>(format::group_chars) &&
      out_end - out >= static_cast<std::ptrdiff_t>(format::group_bytes)) {
    const std::uint32_t bits = group_at(text);
    if ((bits & not_data) == 0) {
      store_group(out, bits);
      text += format::group_chars;
      out += format::group_bytes;
    }
  }
  return {text, out};
}

line_decoder::step line_decoder::decode(std::span<const char> text, std::span<std::uint8_t> out) {
  if (state_ == state::bad || finished_ || out.size() < min_out) {
    return {0, 0};
  }
  const char* in = text.data();
  const char* const in_end = in + text.size();
  std::uint8_t* const out_begin = out.data();
  std::uint8_t* const out_end = out_begin + out.size();
  std::uint8_t* at = put_held(out_begin);
  while (in != in_end && out_end - at >= static_cast<std::ptrdiff_t>(longest_item_bytes)) {
    if (state_ == state::line_start || state_ == state::between_items) {
      // The reference takes every character below, one at a time.
      if (bulk_ != nullptr) {
        at = take_items(in, in_end, at, out_end);
        at = take_groups(in, in_end, at, out_end);
        if (in == in_end || out_end - at < static_cast<std::ptrdiff_t>(longest_item_bytes)) {
          break;
        }
      }
    }
    at = take_char(*in++, at);
    if (state_ == state::bad) {
      break;
    }
  }
  const auto used = static_cast<std::size_t>(in - text.data());
  in_count_ += static_cast<std::int64_t>(used);
  return {used, hold_back(out_begin, static_cast<std::size_t>(at - out_begin))};
}

std::size_t line_decoder::finish(std::span<std::uint8_t> out) {
  if (state_ == state::bad || finished_ || out.size() < held_size) {
    return 0;
  }
  if (!ended_where_it_may()) {
    return 0;
  }
  finished_ = true;
  const std::size_t drop = certain_tail();
  const std::size_t kept = held_len_ - drop;
  std::copy_n(held_.begin(), kept, out.begin());
  held_len_ = 0;
  out_count_ += static_cast<std::int64_t>(kept);
  return kept;
}

std::size_t line_decoder::end_part(std::span<std::uint8_t> out) {
  if (state_ == state::bad || finished_ || out.size() < held_size) {
    return 0;
  }
  if (state_ != state::line_start) {
    reject();
    return 0;
  }
  finished_ = true;
  const std::size_t kept = held_len_;
  out_count_ += static_cast<std::int64_t>(kept);
  put_held(out.data());
  return kept;
}

std::size_t line_decoder::part_cut(std::span<const char> text) {
  // A cut before the start of a line that has two characters to show.
  constexpr std::size_t shown_after_cut = 2;
  if (text.size() <= shown_after_cut) {
    return 0;
  }
  // Searched from the back: a line end stands within a line's length of it.
  const auto searched = text.first(text.size() - shown_after_cut);
  const auto line_end = std::find(searched.rbegin(), searched.rend(), lf);
  return static_cast<std::size_t>(searched.rend() - line_end);
}

std::uint8_t* line_decoder::put_held(std::uint8_t* out) {
  std::copy_n(held_.begin(), held_len_, out);
  out += held_len_;
  held_len_ = 0;
  return out;
}

// Keeps the last bytes written back, up to held_size of them; returns the
// bytes that stay written.
std::size_t line_decoder::hold_back(std::uint8_t* out_begin, std::size_t written) {
  held_len_ = std::min(written, held_size);
  const std::size_t kept = written - held_len_;
  std::copy_n(out_begin + kept, held_len_, held_.begin());
  out_count_ += static_cast<std::int64_t>(kept);
  return kept;
}

// The bulk kernel at an item boundary: whole items and line ends while they
// are well formed, in vector steps; it leaves the rest to the paths below.
std::uint8_t* line_decoder::take_items(const char*& text, const char* text_end, std::uint8_t* out,
                                       std::uint8_t* out_end) {
  bulk::item_cursor at{text, out, 0, state_ == state::between_items, last_item_, last_run_};
  bulk_->take_items(at, text_end, out_end);
  if (at.text != text) {
    line_number_ += at.lines_ended;
    state_ = at.line_has_item ? state::between_items : state::line_start;
    last_item_ = at.last_item;
    last_run_ = at.last_run;
    body_seen_ = body_seen_ || last_item_ != item::none;
    text = at.text;
  }
  return at.out;
}

// The fast path at an item boundary: whole data groups until a character
// that is no data character (a run lead, a line end, a fault).
std::uint8_t* line_decoder::take_groups(const char*& text, const char* text_end,
                                        std::uint8_t* out, std::uint8_t* out_end) {
  const groups_end end = decode_groups(text, text_end, out, out_end);
  if (end.out != out) {
    state_ = state::between_items;
    body_seen_ = true;
    last_item_ = item::group;
  }
  text = end.text;
  return end.out;
}

// The slow path, one character at a time: everything the fast path leaves.
// Returns where the bytes it completes end.
std::uint8_t* line_decoder::take_char(char c, std::uint8_t* out) {
  switch (state_) {
    case state::header:
      if (c == lf) {
        ++line_number_;
        state_ = state::line_start;
      }
      return out;
    case state::group:
      return take_group_char(c, out);
    case state::run_count:
      return take_run_count(c, out);
    case state::carriage_return:
      if (c != lf) {
        reject();
        return out;
      }
      end_line();
      return out;
    case state::end_mark:
    case state::bad:
      reject();
      return out;
    case state::line_start:
    case state::between_items:
    case state::blanks:
      take_line_char(c);
      return out;
  }
  return out;
}

std::uint8_t* line_decoder::take_group_char(char c, std::uint8_t* out) {
  const unsigned value = format::char_value(c);
  if (value == format::no_char_value) {
    reject();
    return out;
  }
  group_bits_ = (group_bits_ << format::bits_per_char) | value;
  if (++group_chars_seen_ < format::group_chars) {
    return out;
  }
  store_group(out, group_bits_);
  last_item_ = item::group;
  state_ = state::between_items;
  return out + format::group_bytes;
}

std::uint8_t* line_decoder::take_run_count(char c, std::uint8_t* out) {
  const int count = format::run_count(c);
  if (count == 0) {
    reject();
    return out;
  }
  last_item_ = item::run;
  last_run_ = count;
  state_ = state::between_items;
  return std::fill_n(out, count, std::uint8_t{0});
}

// A character where an item may start, or after the trailing blanks.
void line_decoder::take_line_char(char c) {
  const char_class kind = classes[static_cast<std::uint8_t>(c)];
  const bool in_items = state_ != state::blanks;
  switch (kind) {
    case char_class::data:
    case char_class::run_lead:
      if (!in_items) {
        reject();
        return;
      }
      body_seen_ = true;
      if (kind == char_class::data) {
        group_bits_ = format::char_value(c);
        group_chars_seen_ = 1;
        state_ = state::group;
      } else {
        state_ = state::run_count;
      }
      return;
    case char_class::end_mark:
      state_before_mark_ = state_;
      state_ = state::end_mark;
      return;
    case char_class::other:
      reject();
      return;
    case char_class::blank:
    case char_class::carriage_return:
    case char_class::line_feed:
      break;
  }
  // The rest end a line, which must hold an item: no blank body lines.
  if (state_ == state::line_start) {
    reject();
    return;
  }
  if (kind == char_class::blank) {
    state_ = state::blanks;
  } else if (kind == char_class::carriage_return) {
    state_ = state::carriage_return;
  } else {
    end_line();
  }
}

void line_decoder::end_line() {
  ++line_number_;
  state_ = state::line_start;
}

// At the end of the text the last line must be whole and there must be a
// body; otherwise the line at fault is named.
bool line_decoder::ended_where_it_may() {
  const state last = state_ == state::end_mark ? state_before_mark_ : state_;
  switch (last) {
    case state::header:
      // An empty text has no header line; a header alone has no body line.
      state_ = state::bad;
      bad_line_ = in_count_ == 0 ? line_number_ : line_number_ + 1;
      return false;
    case state::line_start:
      if (!body_seen_) {
        reject();
        return false;
      }
      return ended_with_tail(last);
    case state::group:
    case state::run_count:
    case state::carriage_return:
    case state::end_mark:
    case state::bad:
      reject();
      return false;
    case state::between_items:
    case state::blanks:
      return ended_with_tail(last);
  }
  return true;
}

// The end tail 00 00 20 leaves as the last item a zero run or a group whose
// third byte is zero: a text whose last item is any other group was cut
// after it, and its last line is bad.
bool line_decoder::ended_with_tail(state last) {
  if (last_item_ != item::group || held_len_ == 0 || held_[held_len_ - 1] == 0) {
    return true;
  }
  bad_line_ = last == state::line_start ? line_number_ - 1 : line_number_;
  state_ = state::bad;
  return false;
}

// The tail bytes that end the held ones for certain.
std::size_t line_decoder::certain_tail() const {
  if (last_item_ == item::run) {
    return static_cast<std::size_t>(last_run_ < format::longest_zero_run
                                        ? format::tail_zeros_after_short_run
                                        : format::tail_zeros_certain);
  }
  // A group whose last byte is not zero was not ended by the tail: nothing
  // of it is dropped, so that no byte is ever lost. A later part of a text
  // that holds no item has nothing held to drop.
  if (held_len_ == 0) {
    return 0;
  }
  return held_[held_len_ - 1] == 0 ? static_cast<std::size_t>(format::tail_zeros_certain) : 0;
}

void line_decoder::reject() {
  if (state_ != state::bad) {
    bad_line_ = line_number_;
    state_ = state::bad;
  }
}

}  // namespace quodrel::decoding
