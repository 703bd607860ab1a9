// The whole encoded text, header line and body, from input pushed in spans
// of any size into output memory the caller gives. The body comes from the
// line encoder, which pulls its input in blocks: a span is lent to it as
// its source, and lines are built only while the source holds enough bytes
// that no line can find it dry before the input has really ended. The few
// bytes left below that are kept here until the next span or the end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "encoder/block_source.hpp"
#include "encoder/kernel.hpp"
#include "encoder/line_encoder.hpp"
#include "format/format.hpp"

namespace quodrel::encoding {

// Input bytes one line can take: every item a longest zero run.
inline constexpr std::size_t most_line_input =
    static_cast<std::size_t>(format::line_limit / static_cast<int>(format::run_chars) + 1) *
        static_cast<std::size_t>(format::longest_zero_run) +
    format::group_bytes;
// A line is begun only when the source holds more than it can take: the
// line's own input, and the blocks the line encoder may read ahead behind
// it, counted twice to stay clear of the last byte.
inline constexpr std::size_t line_input_reserve =
    most_line_input + 2 * (line_encoder::in_block_size + line_encoder::carry_size);
// The most input bytes taken earlier that a call may still encode: those
// kept back and those in the line encoder's block.
inline constexpr std::size_t most_held_input =
    line_input_reserve + line_encoder::carry_size + line_encoder::in_block_size;

// The most characters, line ends included, that `bytes` input bytes (the end
// tail counted among them) can become, with the state before them any.
constexpr std::size_t most_body_chars(std::size_t bytes) {
  // A pending run or group adds at most two groups' worth.
  const std::size_t items = (bytes / format::group_bytes + 2) * format::group_chars;
  const std::size_t lines = items / static_cast<std::size_t>(format::line_limit) + 1;
  return items + lines * format::line_end.size();
}

class stream_encoder {
 public:
  // The room a call needs to build a line: the line encoder's window.
  static constexpr std::size_t min_out = line_encoder::line_buf_size;

  struct step {
    std::size_t in_used;
    std::size_t written;
  };

  // `name` stands in the header line; it must stay valid until the header
  // is written, at the latest by finish().
  explicit stream_encoder(std::string_view name, kernel k = best_kernel())
      : name_(name), lines_(source_, k) {}
  stream_encoder(const stream_encoder&) = delete;
  stream_encoder& operator=(const stream_encoder&) = delete;

  // The most one call of encode() writes for `in_size` bytes, the header
  // line not counted: with that much room it takes all of them.
  static constexpr std::size_t encode_bound(std::size_t in_size) {
    return most_body_chars(in_size + most_held_input) + min_out;
  }
  // The most finish() writes after the header, with every byte before it
  // taken.
  static constexpr std::size_t finish_bound =
      most_body_chars(most_held_input + format::end_tail.size()) + min_out;
  static constexpr std::size_t header_size(std::size_t name_size) {
    return name_size + format::line_end.size();
  }

  // Writes what is left of the header, then takes bytes of `in` and writes
  // their lines, as far as `out` has room. Every call with min_out bytes of
  // room beyond the header takes some input or writes some text.
  step encode(std::span<const std::uint8_t> in, std::span<char> out);
  // Feeds the end tail after the bytes taken and writes the rest of the
  // text, as far as `out` has room; call again while not finished().
  std::size_t finish(std::span<char> out);
  bool finished() const { return lines_.at_end(); }

  // Input bytes taken and body characters written (line ends included,
  // the header not), as the report gives them.
  std::int64_t in_count() const { return in_count_; }
  std::int64_t out_count() const { return out_count_; }

 private:
  // The bytes kept back from earlier spans, then the span lent by the
  // current call. Once ended, nothing follows the bytes kept back.
  class span_source final : public block_source {
   public:
    std::size_t read_block(std::span<std::uint8_t> block) override;
    std::size_t available() const { return kept_.size() - kept_pos_ + span_.size(); }
    void lend(std::span<const std::uint8_t> span) { span_ = span; }
    // Keeps what is left of the span; it fits while available() is below
    // line_input_reserve. Returns the bytes of the span taken.
    std::size_t keep_rest(std::size_t lent_size);
    // The bytes of the span taken, without keeping the rest.
    std::size_t give_back(std::size_t lent_size);

   private:
    std::array<std::uint8_t, line_input_reserve> kept_{};
    std::size_t kept_pos_ = kept_.size();  // the bytes kept stand at the end
    std::span<const std::uint8_t> span_;
  };

  std::size_t put_header(std::span<char> out);
  std::size_t put_lines(std::span<char> out, bool input_ended);

  std::string_view name_;
  std::size_t header_written_ = 0;
  span_source source_;
  line_encoder lines_;
  bool ended_ = false;
  std::int64_t in_count_ = 0;
  std::int64_t out_count_ = 0;
};

}  // namespace quodrel::encoding
