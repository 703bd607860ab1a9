// quodrel: any bytes as plain text lines that survive text-only channels,
// and back. The C++ interface: streaming encoder and decoder objects over
// the C interface of quodrel.h, whose one-shot functions serve C++ too.
//
// Both objects allocate nothing, do no I/O, start no threads and keep no
// global state; they neither throw nor can be copied or moved (their state
// refers to itself). Each call takes as much input and writes as much output
// as the room given allows and says how much of each it used; any room of at
// least one byte makes progress, and a call with no room changes nothing. A
// bad line of text is the one error, returned by the decoder's calls.
//
// Types, as in quodrel.h: bytes are std::uint8_t (unsigned char), text is
// char, in both directions; the encoder's calls return the bytes written,
// the decoder's a decode_step with the bad line.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "quodrel/quodrel.h"

namespace quodrel {

// The library's version, "MAJOR.MINOR.PATCH".
inline std::string_view version() noexcept { return quodrel_version(); }
// The kernel the coders use on this processor ("avx2", ...).
inline std::string_view kernel() noexcept { return quodrel_kernel(); }
// Why the kernel QUODREL_KERNEL names was refused, or empty.
inline std::string_view kernel_refusal() noexcept {
  const char* const refusal = quodrel_kernel_refusal();
  return refusal != nullptr ? refusal : std::string_view();
}

struct encode_step {
  std::size_t in_used;  // input bytes taken
  std::size_t written;  // text bytes written
};

// The text of one input: the header line naming it, then the body lines.
class encoder {
 public:
  // The room with which a call builds a line where it is written: the
  // room for full speed. Less makes progress too.
  static constexpr std::size_t min_out = QUODREL_ENCODE_MIN_OUT;

  // `name` stands in the header line. The encoder keeps a view of it, not
  // a copy: it must stay valid until the header is written, which is
  // certain once finished(). A temporary string would not, and is refused.
  explicit encoder(std::string_view name) noexcept {
    quodrel_encoder_init(&state_, name.data(), name.size());
  }
  explicit encoder(const char* name) noexcept : encoder(std::string_view(name)) {}
  explicit encoder(std::string&& name) = delete;

  // An encoder for a part of the input after its first (see "Encoding in
  // parts" in quodrel.h): the input is cut where part_cut() says, every
  // part but the last ends with end_part(), and each later part's text
  // goes through a part_join.
  struct later_part_t {
    explicit later_part_t() = default;
  };
  static constexpr later_part_t later_part{};
  explicit encoder(later_part_t) noexcept { quodrel_encoder_init_part(&state_); }

  // Where `in` may be cut into parts that encode apart: the last part cut
  // whose run of zeros and the byte before it lie in `in`; 0 when none.
  static std::size_t part_cut(std::span<const std::uint8_t> in) noexcept {
    return quodrel_encoder_part_cut(in.data(), in.size());
  }
  encoder(const encoder&) = delete;
  encoder& operator=(const encoder&) = delete;

  // The header line's length for a name of `name_size` bytes.
  static constexpr std::size_t header_size(std::size_t name_size) noexcept {
    return name_size + 2;
  }
  // The most one encode() call writes for `in_size` bytes, what is left of
  // the header not counted: with that much room it takes all of them.
  static std::size_t bound(std::size_t in_size) noexcept { return quodrel_encoder_bound(in_size); }
  // The most finish() writes, what is left of the header not counted.
  static std::size_t finish_bound() noexcept { return quodrel_encoder_finish_bound(); }
  // The room with which the next encode() takes all `in_size` bytes, and
  // with which the next finish() writes the whole rest, everything
  // counted (the header left, a line held, the input held now): near a
  // line's bytes for a small input on a new encoder.
  std::size_t room(std::size_t in_size) const noexcept {
    return quodrel_encoder_room(&state_, in_size);
  }
  std::size_t finish_room() const noexcept { return quodrel_encoder_finish_room(&state_); }

  // Writes what is left of the header and of a line held from the call
  // before, then takes bytes of `in` and writes their text into `out`, as
  // far as the room goes. Bytes taken may stay in the encoder until a later
  // call or the finish.
  encode_step encode(std::span<const std::uint8_t> in, std::span<char> out) noexcept {
    encode_step step{0, 0};
    step.written =
        quodrel_encoder_encode(&state_, in.data(), in.size(), &step.in_used, out.data(), out.size());
    return step;
  }
  // After the last input: the end tail and the rest of the text, as far as
  // the room goes; call again while not finished().
  std::size_t finish(std::span<char> out) noexcept {
    return quodrel_encoder_finish(&state_, out.data(), out.size());
  }
  // At the end of a part that another part follows: the rest of the
  // part's text, its last line left open when not full; call again while
  // not finished().
  std::size_t end_part(std::span<char> out) noexcept {
    return quodrel_encoder_end_part(&state_, out.data(), out.size());
  }
  bool finished() const noexcept { return quodrel_encoder_finished(&state_) != 0; }

  // Input bytes taken, and body bytes written (line ends included, the
  // header not): the counts quodrel reports.
  std::int64_t in() const noexcept { return quodrel_encoder_in(&state_); }
  std::int64_t out() const noexcept { return quodrel_encoder_out(&state_); }

 private:
  quodrel_encoder state_;
};

// A later part's text, its lines cut again to go on from the open line of
// the text before it, until its own line ends agree: from there on the
// rest of the part goes out unchanged.
class part_join {
 public:
  static constexpr std::size_t min_out = QUODREL_PART_JOIN_MIN_OUT;

  // `open_line`: the characters after the last line end of the text before.
  explicit part_join(std::size_t open_line) noexcept { quodrel_part_join_init(&state_, open_line); }

  // The part's text from where the last call stopped, written cut again
  // into `out` as far as the room goes or until joined(). A part after an
  // empty open line is joined from its start.
  encode_step join(std::span<const char> text, std::span<char> out) noexcept {
    encode_step step{0, 0};
    step.written =
        quodrel_part_join_text(&state_, text.data(), text.size(), &step.in_used, out.data(), out.size());
    return step;
  }
  // Whether the rest of the part, after the text used, goes out unchanged:
  // each piece of it is then given to pass().
  bool joined() const noexcept { return quodrel_part_join_joined(&state_) != 0; }
  void pass(std::span<const char> text) noexcept {
    quodrel_part_join_pass(&state_, text.data(), text.size());
  }
  // The open line after the whole part, once all of it was joined or passed.
  std::size_t open_line() const noexcept { return quodrel_part_join_open_line(&state_); }
  // After the last part: the line end of a last line left open, into
  // `out` of min_out bytes; the bytes written, 0 or 2.
  std::size_t end_text(std::span<char> out) noexcept {
    return quodrel_part_join_end(&state_, out.data(), out.size());
  }

 private:
  quodrel_part_join state_;
};

struct decode_step {
  std::size_t text_used;  // text bytes taken
  std::size_t written;    // bytes written
  std::int64_t bad_line;  // the first bad line (the header is line 1), or 0
};

// The bytes a text carries, decoded with unquodrel's tolerance: LF line
// ends, trailing spaces or tabs, a final 0x1A, no final line end.
class decoder {
 public:
  // The room with which a call decodes an item where it is written: the
  // room for full speed. Less makes progress too.
  static constexpr std::size_t min_out = QUODREL_DECODE_MIN_OUT;

  decoder() noexcept { quodrel_decoder_init(&state_); }

  // A decoder for a part of a text after its first (see "Decoding in
  // parts" in quodrel.h): the text is cut where part_cut() says, every
  // part but the last ends with end_part(), and a later part's bad line
  // counts from its own first line.
  struct later_part_t {
    explicit later_part_t() = default;
  };
  static constexpr later_part_t later_part{};
  explicit decoder(later_part_t) noexcept { quodrel_decoder_init_part(&state_); }

  // Where `text` may be cut into parts that decode apart: after its last
  // line end that leaves at least two characters behind it; 0 when none.
  static std::size_t part_cut(std::span<const char> text) noexcept {
    return quodrel_decoder_part_cut(text.data(), text.size());
  }
  decoder(const decoder&) = delete;
  decoder& operator=(const decoder&) = delete;

  // Decodes characters of `text` into `out` as far as the room goes. The
  // last two bytes decoded are held back until the next call or the
  // finish. After a bad line nothing more is taken.
  decode_step decode(std::span<const char> text, std::span<std::uint8_t> out) noexcept {
    decode_step step{0, 0, 0};
    step.bad_line = quodrel_decoder_decode(&state_, text.data(), text.size(), &step.text_used,
                                           out.data(), out.size(), &step.written);
    return step;
  }
  // After the last text: the bytes held back less the tail that is certain,
  // as far as the room goes, or the bad line when the text ended where it
  // may not; call again while not finished().
  decode_step finish(std::span<std::uint8_t> out) noexcept {
    decode_step step{0, 0, 0};
    step.bad_line = quodrel_decoder_finish(&state_, out.data(), out.size(), &step.written);
    return step;
  }

  // At the end of a part that another part follows: the bytes held back, as
  // far as the room goes, or the bad line when the part does not end after
  // a line end; call again while not finished().
  decode_step end_part(std::span<std::uint8_t> out) noexcept {
    decode_step step{0, 0, 0};
    step.bad_line = quodrel_decoder_end_part(&state_, out.data(), out.size(), &step.written);
    return step;
  }

  // Whether there is nothing more to write: finish() or end_part() has
  // written its last byte, or a bad line has ended the decoding.
  bool finished() const noexcept { return quodrel_decoder_finished(&state_) != 0; }

  // Line ends taken so far, the header's included.
  std::int64_t lines() const noexcept { return quodrel_decoder_lines(&state_); }

  // Text bytes taken (the header included) and bytes written: the counts
  // unquodrel reports.
  std::int64_t in() const noexcept { return quodrel_decoder_in(&state_); }
  std::int64_t out() const noexcept { return quodrel_decoder_out(&state_); }

 private:
  quodrel_decoder state_;
};

// ---- Reports and messages ----
//
// The texts the programs print (see quodrel.h), written into the caller's
// room; each function returns the part written, the whole text when the
// room holds report_size, or message_size() of the path, characters.

inline constexpr std::size_t report_size = QUODREL_REPORT_SIZE;
constexpr std::size_t message_size(std::size_t path_size) noexcept {
  return QUODREL_MESSAGE_SIZE(path_size);
}

// The failures that end a run, each with its message.
enum class failure : int {
  input_open = QUODREL_INPUT_OPEN_FAILED,
  input_read = QUODREL_INPUT_READ_FAILED,
  output_open = QUODREL_OUTPUT_OPEN_FAILED,
  output_write = QUODREL_OUTPUT_WRITE_FAILED,
  report_write = QUODREL_REPORT_WRITE_FAILED,
};

namespace detail {
// The characters of a text of `length` that went into `room`, its zero
// byte left out.
inline std::string_view written_text(std::span<char> room, std::size_t length) noexcept {
  return {room.data(), room.empty() ? 0 : std::min(length, room.size() - 1)};
}
}  // namespace detail

// quodrel's report for an encoder's in() and out().
inline std::string_view encode_report(std::int64_t in, std::int64_t out,
                                      std::span<char> room) noexcept {
  return detail::written_text(room, quodrel_encode_report(in, out, room.data(), room.size()));
}
// unquodrel's report for a decoder's in() and out().
inline std::string_view decode_report(std::int64_t in, std::int64_t out,
                                      std::span<char> room) noexcept {
  return detail::written_text(room, quodrel_decode_report(in, out, room.data(), room.size()));
}
// The message of `what`, naming `path` as it was typed.
inline std::string_view failure_message(failure what, std::string_view path,
                                        std::span<char> room) noexcept {
  return detail::written_text(room, quodrel_failure_message(static_cast<int>(what), path.data(),
                                                            path.size(), room.data(), room.size()));
}
// The message of bad line `line` in the file at `path` (an empty view
// names the file "" too).
inline std::string_view bad_line_message(std::int64_t line, std::string_view path,
                                         std::span<char> room) noexcept {
  const char* const named = path.data() != nullptr ? path.data() : "";
  return detail::written_text(
      room, quodrel_bad_line_message(line, named, path.size(), room.data(), room.size()));
}

}  // namespace quodrel
