// The public interface over the library's coders: each state struct holds
// one coder object, built in place.
#include "quodrel/quodrel.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>

#include "decoder/line_decoder.hpp"
#include "encoder/parts.hpp"
#include "encoder/stream_encoder.hpp"
#include "kernels/kernel.hpp"

namespace {

using quodrel::decoding::line_decoder;
using quodrel::encoding::part_join;
using quodrel::encoding::stream_encoder;

// Output a call built in the state because the caller's room was too short
// for it: a whole line or item, handed out over as many calls as the room
// takes. `Unit` is the output's byte type, `Size` its capacity.
template <typename Unit, std::size_t Size>
struct held_output {
  std::array<Unit, Size> units{};
  std::size_t begin = 0;
  std::size_t end = 0;

  std::span<Unit> room() { return units; }
  std::size_t left() const { return end - begin; }
  void fill(std::size_t written) {
    begin = 0;
    end = written;
  }
  // Copies what is left into the front of `out`, as far as it goes;
  // returns the units copied.
  std::size_t drain(std::span<Unit> out) {
    const std::size_t copied = std::min(left(), out.size());
    std::copy_n(units.begin() + static_cast<std::ptrdiff_t>(begin), copied, out.begin());
    begin += copied;
    return copied;
  }
};

// An encoder: the stream encoder builds lines in the caller's room when it
// holds a line's room, else in `held`.
struct encoder_state {
  explicit encoder_state(std::string_view name) : coder(name) {}
  explicit encoder_state(stream_encoder::later_part_t part) : coder(part) {}
  stream_encoder coder;
  held_output<char, stream_encoder::min_out> held;
};

// A decoder: the line decoder decodes into the caller's room when it holds
// the longest item, else into `held`.
struct decoder_state {
  decoder_state() = default;
  explicit decoder_state(line_decoder::later_part_t part) : coder(part) {}
  line_decoder coder;
  held_output<std::uint8_t, line_decoder::min_out> held;
};

static_assert(sizeof(encoder_state) <= sizeof(quodrel_encoder::state));
static_assert(alignof(encoder_state) <= alignof(quodrel_encoder));
static_assert(std::is_trivially_destructible_v<encoder_state>);
static_assert(sizeof(part_join) <= sizeof(quodrel_part_join::state));
static_assert(alignof(part_join) <= alignof(quodrel_part_join));
static_assert(std::is_trivially_destructible_v<part_join>);
static_assert(QUODREL_PART_JOIN_MIN_OUT == part_join::min_out);
static_assert(sizeof(decoder_state) <= sizeof(quodrel_decoder::state));
static_assert(alignof(decoder_state) <= alignof(quodrel_decoder));
static_assert(std::is_trivially_destructible_v<decoder_state>);
static_assert(QUODREL_ENCODE_MIN_OUT == stream_encoder::min_out);
static_assert(QUODREL_DECODE_MIN_OUT == line_decoder::min_out);
// The header's version macros are written out for the readers of the
// header; the build fails when they differ from project() in CMakeLists.txt.
static_assert(QUODREL_VERSION_MAJOR == QUODREL_PROJECT_VERSION_MAJOR &&
                  QUODREL_VERSION_MINOR == QUODREL_PROJECT_VERSION_MINOR &&
                  QUODREL_VERSION_PATCH == QUODREL_PROJECT_VERSION_PATCH &&
                  std::string_view(QUODREL_VERSION_STRING) == QUODREL_PROJECT_VERSION,
              "the version in quodrel.h differs from project() in CMakeLists.txt");

encoder_state& encoder_in(quodrel_encoder* state) {
  return *std::launder(reinterpret_cast<encoder_state*>(state->state.bytes));
}
const encoder_state& encoder_in(const quodrel_encoder* state) {
  return *std::launder(reinterpret_cast<const encoder_state*>(state->state.bytes));
}
part_join& join_in(quodrel_part_join* state) {
  return *std::launder(reinterpret_cast<part_join*>(state->state.bytes));
}
const part_join& join_in(const quodrel_part_join* state) {
  return *std::launder(reinterpret_cast<const part_join*>(state->state.bytes));
}
decoder_state& decoder_in(quodrel_decoder* state) {
  return *std::launder(reinterpret_cast<decoder_state*>(state->state.bytes));
}
const decoder_state& decoder_in(const quodrel_decoder* state) {
  return *std::launder(reinterpret_cast<const decoder_state*>(state->state.bytes));
}

// What one step of a coder wrote, and whether it took or wrote anything or
// ended the text.
struct step_outcome {
  std::size_t written;
  bool progressed;
};

// One step of a coder, `step(room)`, with any room: what is held from an
// earlier call goes out first; where the room is too short for the step to
// make progress in it, the step writes into `held` instead, which holds
// the room for full speed, and the front of that goes out. Returns the
// units written.
template <typename Unit, std::size_t Size, typename Step>
std::size_t step_with_any_room(held_output<Unit, Size>& held, std::span<Unit> out, Step step) {
  const std::size_t written = held.drain(out);
  const std::span<Unit> room = out.subspan(written);
  if (held.left() != 0 || room.empty()) {
    return written;
  }
  const step_outcome direct = step(room);
  if (direct.progressed || room.size() >= Size) {
    return written + direct.written;
  }
  held.fill(step(held.room()).written);
  return written + held.drain(room);
}

// The end of a text or of a part, `end(room)` returning the bytes it
// wrote, with any room; returns the bad line.
template <typename End>
int64_t end_with_any_room(quodrel_decoder* decoder, unsigned char* out, size_t out_len,
                          size_t* out_written, End end) {
  decoder_state& state = decoder_in(decoder);
  line_decoder& coder = state.coder;
  const auto end_step = [&](std::span<std::uint8_t> room) {
    const std::size_t written = end(coder, room);
    return step_outcome{written, coder.finished() || coder.bad_line() != 0};
  };
  *out_written = step_with_any_room(state.held, std::span(out, out_len), end_step);
  return coder.bad_line();
}

constexpr std::size_t no_size = std::numeric_limits<std::size_t>::max();

// a + b, or no_size when that does not fit: a bound too large to allocate.
constexpr std::size_t sum_or_none(std::size_t a, std::size_t b) {
  return a > no_size - b ? no_size : a + b;
}

// The room in which `in_len` input bytes and `earlier` bytes taken before
// them become lines: the most characters they can become and the window
// the last line is built in; no_size when that does not fit.
constexpr std::size_t lines_bound(std::size_t in_len, std::size_t earlier) {
  constexpr std::size_t fixed = quodrel::encoding::most_body_chars(0) + stream_encoder::min_out;
  // Four characters and at most one line end in 73 of them for every
  // three bytes: the per-byte growth stays below 2.
  if (in_len > (no_size - fixed) / 2 - earlier) {
    return no_size;
  }
  return quodrel::encoding::most_body_chars(in_len + earlier) + stream_encoder::min_out;
}

// The body bound of `in_len` input bytes for any call, or no_size.
std::size_t encoder_bound(std::size_t in_len) {
  static_assert(lines_bound(0, stream_encoder::most_held_input) == stream_encoder::encode_bound(0));
  return lines_bound(in_len, stream_encoder::most_held_input);
}

// The room with which the next call of this encoder takes `in_len` bytes
// and encodes what it holds: the text held, the header left and the lines
// of those bytes after the input it holds; no_size when that does not fit.
std::size_t encoder_room(const encoder_state& state, std::size_t in_len) {
  return sum_or_none(state.held.left() + state.coder.header_left(),
                     lines_bound(in_len, state.coder.held_input()));
}

}  // namespace

extern "C" {

const char* quodrel_version(void) { return QUODREL_VERSION_STRING; }

// The kernel names are string literals, so the view's characters end in a
// zero byte.
const char* quodrel_kernel(void) {
  return quodrel::kernels::kernel_name(quodrel::kernels::chosen_kernel()).data();
}

// The refusal's text is kept in the choice with a zero byte after it.
const char* quodrel_kernel_refusal(void) {
  const std::string_view refusal = quodrel::kernels::kernel_refusal();
  return refusal.empty() ? nullptr : refusal.data();
}

void quodrel_encoder_init(quodrel_encoder* encoder, const char* name, size_t name_len) {
  ::new (static_cast<void*>(encoder->state.bytes)) encoder_state(std::string_view(name, name_len));
}

size_t quodrel_encoder_bound(size_t in_len) { return encoder_bound(in_len); }

size_t quodrel_encoder_finish_bound(void) { return stream_encoder::finish_bound; }

size_t quodrel_encoder_encode(quodrel_encoder* encoder, const unsigned char* in, size_t in_len,
                              size_t* in_used, char* out, size_t out_len) {
  encoder_state& state = encoder_in(encoder);
  *in_used = 0;
  return step_with_any_room(state.held, std::span(out, out_len), [&](std::span<char> room) {
    const auto step = state.coder.encode({in, in_len}, room);
    *in_used = step.in_used;
    return step_outcome{step.written, step.in_used != 0 || step.written != 0};
  });
}

size_t quodrel_encoder_finish(quodrel_encoder* encoder, char* out, size_t out_len) {
  encoder_state& state = encoder_in(encoder);
  return step_with_any_room(state.held, std::span(out, out_len), [&](std::span<char> room) {
    const std::size_t written = state.coder.finish(room);
    return step_outcome{written, written != 0 || state.coder.finished()};
  });
}

size_t quodrel_encoder_part_cut(const unsigned char* in, size_t in_len) {
  return quodrel::encoding::part_cut({in, in_len});
}

void quodrel_encoder_init_part(quodrel_encoder* encoder) {
  ::new (static_cast<void*>(encoder->state.bytes)) encoder_state(stream_encoder::later_part);
}

size_t quodrel_encoder_end_part(quodrel_encoder* encoder, char* out, size_t out_len) {
  encoder_state& state = encoder_in(encoder);
  return step_with_any_room(state.held, std::span(out, out_len), [&](std::span<char> room) {
    const std::size_t written = state.coder.end_part(room);
    return step_outcome{written, written != 0 || state.coder.finished()};
  });
}

void quodrel_part_join_init(quodrel_part_join* join, size_t open_line) {
  ::new (static_cast<void*>(join->state.bytes)) part_join(open_line);
}

size_t quodrel_part_join_text(quodrel_part_join* join, const char* text, size_t text_len,
                              size_t* text_used, char* out, size_t out_len) {
  const quodrel::encoding::join_step step = join_in(join).join({text, text_len}, {out, out_len});
  *text_used = step.text_used;
  return step.written;
}

void quodrel_part_join_pass(quodrel_part_join* join, const char* text, size_t text_len) {
  join_in(join).pass({text, text_len});
}

size_t quodrel_part_join_end(quodrel_part_join* join, char* out, size_t out_len) {
  return join_in(join).end_text({out, out_len});
}

int quodrel_part_join_joined(const quodrel_part_join* join) { return join_in(join).joined() ? 1 : 0; }

size_t quodrel_part_join_open_line(const quodrel_part_join* join) {
  return join_in(join).open_line();
}

size_t quodrel_encoder_room(const quodrel_encoder* encoder, size_t in_len) {
  return encoder_room(encoder_in(encoder), in_len);
}

size_t quodrel_encoder_finish_room(const quodrel_encoder* encoder) {
  return encoder_room(encoder_in(encoder), quodrel::format::end_tail.size());
}

int quodrel_encoder_finished(const quodrel_encoder* encoder) {
  const encoder_state& state = encoder_in(encoder);
  return state.coder.finished() && state.held.left() == 0 ? 1 : 0;
}

int64_t quodrel_encoder_in(const quodrel_encoder* encoder) {
  return encoder_in(encoder).coder.in_count();
}
// The lines held are counted once they are handed out.
int64_t quodrel_encoder_out(const quodrel_encoder* encoder) {
  const encoder_state& state = encoder_in(encoder);
  return state.coder.out_count() - static_cast<int64_t>(state.held.left());
}

void quodrel_decoder_init(quodrel_decoder* decoder) {
  ::new (static_cast<void*>(decoder->state.bytes)) decoder_state();
}

int64_t quodrel_decoder_decode(quodrel_decoder* decoder, const char* text, size_t text_len,
                               size_t* text_used, unsigned char* out, size_t out_len,
                               size_t* out_written) {
  decoder_state& state = decoder_in(decoder);
  *text_used = 0;
  const auto decode_step = [&](std::span<std::uint8_t> room) {
    const auto step = state.coder.decode({text, text_len}, room);
    *text_used = step.text_used;
    return step_outcome{step.written, step.text_used != 0 || step.written != 0};
  };
  *out_written = step_with_any_room(state.held, std::span(out, out_len), decode_step);
  return state.coder.bad_line();
}

int64_t quodrel_decoder_finish(quodrel_decoder* decoder, unsigned char* out, size_t out_len,
                               size_t* out_written) {
  return end_with_any_room(decoder, out, out_len, out_written,
                           [](line_decoder& coder, std::span<std::uint8_t> room) {
                             return coder.finish(room);
                           });
}

int quodrel_decoder_finished(const quodrel_decoder* decoder) {
  const decoder_state& state = decoder_in(decoder);
  return (state.coder.finished() && state.held.left() == 0) || state.coder.bad_line() != 0 ? 1 : 0;
}

int64_t quodrel_decoder_in(const quodrel_decoder* decoder) {
  return decoder_in(decoder).coder.in_count();
}
// The bytes held are counted once they are handed out.
int64_t quodrel_decoder_out(const quodrel_decoder* decoder) {
  const decoder_state& state = decoder_in(decoder);
  return state.coder.out_count() - static_cast<int64_t>(state.held.left());
}
int64_t quodrel_decoder_lines(const quodrel_decoder* decoder) {
  return decoder_in(decoder).coder.lines_ended();
}

size_t quodrel_decoder_part_cut(const char* text, size_t text_len) {
  return line_decoder::part_cut({text, text_len});
}

void quodrel_decoder_init_part(quodrel_decoder* decoder) {
  ::new (static_cast<void*>(decoder->state.bytes)) decoder_state(line_decoder::later_part_t{});
}

int64_t quodrel_decoder_end_part(quodrel_decoder* decoder, unsigned char* out, size_t out_len,
                                 size_t* out_written) {
  return end_with_any_room(decoder, out, out_len, out_written,
                           [](line_decoder& coder, std::span<std::uint8_t> room) {
                             return coder.end_part(room);
                           });
}

size_t quodrel_encode_bound(size_t name_len, size_t in_len) {
  // A new encoder takes all of `in` in one call and writes its lines and
  // those of the end tail, every one while the room still holds a window.
  return sum_or_none(sum_or_none(name_len, stream_encoder::header_size(0)),
                     lines_bound(in_len, quodrel::format::end_tail.size()));
}

size_t quodrel_encode(const char* name, size_t name_len, const unsigned char* in, size_t in_len,
                      char* out) {
  stream_encoder encoder{std::string_view(name, name_len)};
  const std::span<char> room(out, quodrel_encode_bound(name_len, in_len));
  const auto step = encoder.encode({in, in_len}, room);
  return step.written + encoder.finish(room.subspan(step.written));
}

size_t quodrel_decode_bound(size_t text_len) {
  // A run item of two characters stands for the longest run; the room
  // also holds what a call keeps free to make progress.
  constexpr auto most_bytes_per_char =
      static_cast<std::size_t>(quodrel::format::longest_zero_run) / quodrel::format::run_chars;
  if (text_len > (no_size - line_decoder::min_out) / most_bytes_per_char) {
    return no_size;
  }
  return text_len * most_bytes_per_char + line_decoder::min_out;
}

int64_t quodrel_decode(const char* text, size_t text_len, unsigned char* out, size_t* out_len) {
  line_decoder decoder;
  const std::span<std::uint8_t> room(out, quodrel_decode_bound(text_len));
  const auto step = decoder.decode({text, text_len}, room);
  *out_len = step.written;
  if (decoder.bad_line() == 0) {
    *out_len += decoder.finish(room.subspan(step.written));
  }
  return decoder.bad_line();
}

}  // extern "C"
