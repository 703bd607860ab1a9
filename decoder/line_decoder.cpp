#include "decoder/line_decoder.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace quodrel::decoder {
namespace {

// Bytes that text channels add to text, tolerated around the body.
constexpr char cr = format::line_end[0];
constexpr char lf = format::line_end[1];
constexpr char space = ' ';
constexpr char tab = '\t';
constexpr char end_of_file_mark = 0x1A;  // ends text on old systems

constexpr std::size_t byte_values = 256;
constexpr unsigned bits_per_byte = 8;
constexpr std::size_t group_bits = format::group_chars * format::bits_per_char;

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

// Set in a group's bits when one of its characters is no data character.
constexpr std::uint32_t not_data = std::uint32_t{1} << 31;

// The value of a data character shifted to its place among the group's 24
// bits (position 0 is the most significant); not_data for any other byte.
// One table per position lets a group be decoded with four loads and ORs.
constexpr std::array<std::uint32_t, byte_values> make_value_table(std::size_t position) {
  std::array<std::uint32_t, byte_values> table{};
  const auto shift =
      static_cast<unsigned>(format::bits_per_char * (format::group_chars - 1 - position));
  for (std::size_t b = 0; b < byte_values; ++b) {
    const unsigned value = format::char_value(static_cast<char>(b));
    table[b] = value == format::no_char_value ? not_data : value << shift;
  }
  return table;
}
constexpr std::array<std::array<std::uint32_t, byte_values>, format::group_chars> value_tables = {
    make_value_table(0), make_value_table(1), make_value_table(2), make_value_table(3)};

std::uint8_t byte_at(const char* p) { return static_cast<std::uint8_t>(*p); }

std::uint32_t group_at(const char* p) {
  return value_tables[0][byte_at(p)] | value_tables[1][byte_at(p + 1)] |
         value_tables[2][byte_at(p + 2)] | value_tables[3][byte_at(p + 3)];
}

void store_group(char* out, std::uint32_t bits) {
  for (std::size_t i = 0; i < format::group_bytes; ++i) {
    out[i] = static_cast<char>(bits >> (bits_per_byte * (format::group_bytes - 1 - i)));
  }
}

// Six bytes, most significant first, written as one 8-byte word whose last
// two bytes are scratch.
void store_two_groups(char* out, std::uint32_t first, std::uint32_t second) {
  constexpr unsigned word_bits = 64;
  const std::uint64_t bits = (std::uint64_t{first} << (word_bits - group_bits)) |
                             (std::uint64_t{second} << (word_bits - 2 * group_bits));
  std::uint64_t word = bits;
  if constexpr (std::endian::native == std::endian::little) {
    word = __builtin_bswap64(bits);
  }
  std::memcpy(out, &word, sizeof word);
}

// The most bytes one step of the decoder adds: a run item of the longest run.
constexpr auto longest_item_bytes = static_cast<std::size_t>(format::longest_zero_run);

}  // namespace

std::span<const char> line_decoder::next_block() {
  if (finished_) {
    return {};
  }
  take_held_bytes();
  for (;;) {
    if (out_len_ + longest_item_bytes > out_block_size) {
      held_ = static_cast<std::size_t>(format::tail_zeros_after_short_run);
      return {out_.data(), out_len_ - held_};
    }
    if (in_pos_ == in_len_ && !refill()) {
      finish();
      return {out_.data(), out_len_};
    }
    if (state_ == state::line_start || state_ == state::between_items) {
      decode_groups();
      if (in_pos_ == in_len_ || out_len_ + longest_item_bytes > out_block_size) {
        continue;
      }
    }
    take_char(in_[in_pos_++]);
  }
}

bool line_decoder::refill() {
  in_pos_ = 0;
  in_len_ = input_.read_block({reinterpret_cast<std::uint8_t*>(in_.data()), in_.size()});
  in_count_ += static_cast<std::int64_t>(in_len_);
  return in_len_ > 0;
}

void line_decoder::take_held_bytes() {
  std::copy(out_.begin() + static_cast<std::ptrdiff_t>(out_len_ - held_),
            out_.begin() + static_cast<std::ptrdiff_t>(out_len_), out_.begin());
  out_len_ = held_;
  held_ = 0;
}

// The fast path: whole data groups, two at a time, until a character that is
// no data character (a run lead, a line end, a fault) or the end of the block.
void line_decoder::decode_groups() {
  const char* in = in_.data() + in_pos_;
  const char* const in_end = in_.data() + in_len_;
  char* out = out_.data() + out_len_;
  char* const out_end = out_.data() + out_block_size;
  constexpr std::size_t pair_chars = 2 * format::group_chars;
  constexpr std::size_t pair_bytes = 2 * format::group_bytes;
  while (in_end - in >= static_cast<std::ptrdiff_t>(pair_chars) &&
         out_end - out >= static_cast<std::ptrdiff_t>(pair_bytes)) {
    const std::uint32_t first = group_at(in);
    const std::uint32_t second = group_at(in + format::group_chars);
    if (((first | second) & not_data) != 0) {
      break;
    }
    store_two_groups(out, first, second);
    in += pair_chars;
    out += pair_bytes;
  }
  if (in_end - in >= static_cast<std::ptrdiff_t>(format::group_chars) &&
      out_end - out >= static_cast<std::ptrdiff_t>(format::group_bytes)) {
    const std::uint32_t bits = group_at(in);
    if ((bits & not_data) == 0) {
      store_group(out, bits);
      in += format::group_chars;
      out += format::group_bytes;
    }
  }
  if (out != out_.data() + out_len_) {
    state_ = state::between_items;
    body_seen_ = true;
    last_item_ = item::group;
  }
  in_pos_ = static_cast<std::size_t>(in - in_.data());
  out_len_ = static_cast<std::size_t>(out - out_.data());
}

// The slow path, one character at a time: everything the fast path leaves.
void line_decoder::take_char(char c) {
  switch (state_) {
    case state::header:
      if (c == lf) {
        ++line_number_;
        state_ = state::line_start;
      }
      return;
    case state::group:
      take_group_char(c);
      return;
    case state::run_count:
      take_run_count(c);
      return;
    case state::carriage_return:
      if (c != lf) {
        reject();
      }
      end_line();
      return;
    case state::end_mark:
      reject();
    case state::line_start:
    case state::between_items:
    case state::blanks:
      take_line_char(c);
      return;
  }
}

void line_decoder::take_group_char(char c) {
  const unsigned value = format::char_value(c);
  if (value == format::no_char_value) {
    reject();
  }
  group_bits_ = (group_bits_ << format::bits_per_char) | value;
  if (++group_chars_seen_ == format::group_chars) {
    store_group(out_.data() + out_len_, group_bits_);
    out_len_ += format::group_bytes;
    last_item_ = item::group;
    state_ = state::between_items;
  }
}

void line_decoder::take_run_count(char c) {
  const int count = format::run_count(c);
  if (count == 0) {
    reject();
  }
  std::fill_n(out_.begin() + static_cast<std::ptrdiff_t>(out_len_), count, '\0');
  out_len_ += static_cast<std::size_t>(count);
  last_item_ = item::run;
  last_run_ = count;
  state_ = state::between_items;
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
    case char_class::blank:
    case char_class::carriage_return:
    case char_class::line_feed:
      break;
  }
  // The rest end a line, which must hold an item: no blank body lines.
  if (state_ == state::line_start) {
    reject();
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

// At the end of the text: the last line must be whole, there must be a body,
// and the tail bytes that are certain are dropped.
void line_decoder::finish() {
  finished_ = true;
  const state last = state_ == state::end_mark ? state_before_mark_ : state_;
  switch (last) {
    case state::header:
      // An empty file has no header line; a header alone has no body line.
      throw bad_line(in_count_ == 0 ? line_number_ : line_number_ + 1);
    case state::line_start:
      if (!body_seen_) {
        reject();
      }
      break;
    case state::group:
    case state::run_count:
    case state::carriage_return:
    case state::end_mark:
      reject();
    case state::between_items:
    case state::blanks:
      break;
  }
  std::size_t drop = 0;
  if (last_item_ == item::run) {
    drop = static_cast<std::size_t>(last_run_ < format::longest_zero_run
                                        ? format::tail_zeros_after_short_run
                                        : format::tail_zeros_certain);
  } else if (out_[out_len_ - 1] == '\0') {
    // A group whose last byte is not zero was not ended by the tail: nothing
    // of it is dropped, so that no byte is ever lost.
    drop = static_cast<std::size_t>(format::tail_zeros_certain);
  }
  out_len_ -= drop;
}

void line_decoder::reject() const { throw bad_line(line_number_); }

}  // namespace quodrel::decoder
