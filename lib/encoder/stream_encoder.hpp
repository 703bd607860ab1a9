// The whole encoded text, header line and body, from input pushed in spans
// of any size into output memory the caller gives. The line encoder reads
// each span where it lies, while the span holds more than a line can take
// and the kernels' read slack behind it. The rest, too short for that, is
// staged: copied here, and joined by the front of the next span, until the
// line being built is once more wholly inside a span.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "encoder/bulk_encoder.hpp"
#include "encoder/line_encoder.hpp"
#include "format/format.hpp"
#include "kernels/kernel.hpp"

namespace quodrel::encoding {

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
  // A span's bytes are read in place while at least this many are left: a
  // line's input and the read slack behind it. A shorter rest is staged.
  static constexpr std::size_t span_reserve = line_encoder::most_line_input + bulk::block_read_slack;
  // A staged rest and, behind it, the front of the next span, at least a
  // line's input of it: once the lines built have taken the rest, the
  // bytes left lie in that span too, and are read there.
  static constexpr std::size_t staging_size = span_reserve + line_encoder::most_line_input;
  // The most input bytes taken earlier that a call may still encode.
  static constexpr std::size_t most_held_input = staging_size;

  struct step {
    std::size_t in_used;
    std::size_t written;
  };

  // `name` stands in the header line; it must stay valid until the header
  // is written, at the latest by finish().
  explicit stream_encoder(std::string_view name, kernels::kernel k = kernels::chosen_kernel())
      : name_(name), header_total_(header_size(name.size())), lines_(k) {}
  // The encoder of a part after the first: its text has no header line.
  struct later_part_t {
    explicit later_part_t() = default;
  };
  static constexpr later_part_t later_part{};
  explicit stream_encoder(later_part_t, kernels::kernel k = kernels::chosen_kernel()) : header_total_(0), lines_(k) {}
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
  // The same for a part that ends at a part cut, another part following:
  // the pending run is written, no tail, and a last line shorter than the
  // line limit is left without its line end, for the next part to go on.
  std::size_t end_part(std::span<char> out);
  bool finished() const { return lines_.at_end(); }
  // Input bytes taken and not yet encoded: at most most_held_input.
  std::size_t held_input() const { return staged_; }
  // Characters of the header line not yet written.
  std::size_t header_left() const { return header_total_ - header_written_; }

  // Input bytes taken and body characters written (line ends included,
  // the header not), as the report gives them.
  std::int64_t in_count() const { return in_count_; }
  std::int64_t out_count() const { return out_count_; }

 private:
  std::size_t encode_staged(std::span<const std::uint8_t> in, std::span<char> out,
                            std::size_t& written);
  std::size_t encode_in_place(std::span<const std::uint8_t> in, std::span<char> out,
                              std::size_t& written);
  void stage(std::span<const std::uint8_t> bytes);
  std::size_t end_input(std::span<char> out);
  std::size_t put_header(std::span<char> out);
  std::size_t put_lines(std::span<char> out);
  bool line_due(std::size_t room, std::size_t input_kept) const;

  std::string_view name_;
  std::size_t header_total_;  // the header line's characters; none in a later part
  std::size_t header_written_ = 0;
  line_encoder lines_;
  // The staged bytes, at the front; the kernels may read the slack behind.
  std::array<std::uint8_t, staging_size + bulk::block_read_slack> staging_{};
  std::size_t staged_ = 0;
  std::int64_t in_count_ = 0;
  std::int64_t out_count_ = 0;
};

}  // namespace quodrel::encoding
