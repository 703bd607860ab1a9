// The public interface over the library's coders: each state struct holds
// one coder object, built in place.
#include "quodrel/quodrel.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>

#include "decoder/line_decoder.hpp"
#include "encoder/stream_encoder.hpp"
#include "kernels/kernel.hpp"

namespace {

using quodrel::decoding::line_decoder;
using quodrel::encoding::stream_encoder;

static_assert(sizeof(stream_encoder) <= sizeof(quodrel_encoder::state));
static_assert(alignof(stream_encoder) <= alignof(quodrel_encoder));
static_assert(std::is_trivially_destructible_v<stream_encoder>);
static_assert(sizeof(line_decoder) <= sizeof(quodrel_decoder::state));
static_assert(alignof(line_decoder) <= alignof(quodrel_decoder));
static_assert(std::is_trivially_destructible_v<line_decoder>);
static_assert(QUODREL_ENCODE_MIN_OUT == stream_encoder::min_out);
static_assert(QUODREL_DECODE_MIN_OUT == line_decoder::min_out);

stream_encoder& encoder_in(quodrel_encoder* state) {
  return *std::launder(reinterpret_cast<stream_encoder*>(state->state.bytes));
}
const stream_encoder& encoder_in(const quodrel_encoder* state) {
  return *std::launder(reinterpret_cast<const stream_encoder*>(state->state.bytes));
}
line_decoder& decoder_in(quodrel_decoder* state) {
  return *std::launder(reinterpret_cast<line_decoder*>(state->state.bytes));
}
const line_decoder& decoder_in(const quodrel_decoder* state) {
  return *std::launder(reinterpret_cast<const line_decoder*>(state->state.bytes));
}

constexpr std::size_t no_size = std::numeric_limits<std::size_t>::max();

// a + b, or no_size when that does not fit: a bound too large to allocate.
constexpr std::size_t sum_or_none(std::size_t a, std::size_t b) {
  return a > no_size - b ? no_size : a + b;
}

// The body bound of `in_len` input bytes, or no_size.
std::size_t encoder_bound(std::size_t in_len) {
  constexpr std::size_t fixed = stream_encoder::encode_bound(0);
  // Four characters and at most one line end in 73 of them for every
  // three bytes: the per-byte growth stays below 2.
  if (in_len > (no_size - fixed) / 2) {
    return no_size;
  }
  return stream_encoder::encode_bound(in_len);
}

}  // namespace

extern "C" {

const char* quodrel_version(void) { return QUODREL_VERSION_TEXT; }

// The kernel names are string literals, so the view's characters end in a
// zero byte.
const char* quodrel_kernel(void) {
  return quodrel::encoding::kernel_name(quodrel::encoding::best_kernel()).data();
}

void quodrel_encoder_init(quodrel_encoder* encoder, const char* name, size_t name_len) {
  ::new (static_cast<void*>(encoder->state.bytes)) stream_encoder(std::string_view(name, name_len));
}

size_t quodrel_encoder_bound(size_t in_len) { return encoder_bound(in_len); }

size_t quodrel_encoder_finish_bound(void) { return stream_encoder::finish_bound; }

size_t quodrel_encoder_encode(quodrel_encoder* encoder, const unsigned char* in, size_t in_len,
                              size_t* in_used, char* out, size_t out_len) {
  const auto step = encoder_in(encoder).encode({in, in_len}, {out, out_len});
  *in_used = step.in_used;
  return step.written;
}

size_t quodrel_encoder_finish(quodrel_encoder* encoder, char* out, size_t out_len) {
  return encoder_in(encoder).finish({out, out_len});
}

int quodrel_encoder_finished(const quodrel_encoder* encoder) {
  return encoder_in(encoder).finished() ? 1 : 0;
}

int64_t quodrel_encoder_in(const quodrel_encoder* encoder) { return encoder_in(encoder).in_count(); }
int64_t quodrel_encoder_out(const quodrel_encoder* encoder) {
  return encoder_in(encoder).out_count();
}

void quodrel_decoder_init(quodrel_decoder* decoder) {
  ::new (static_cast<void*>(decoder->state.bytes)) line_decoder();
}

int64_t quodrel_decoder_decode(quodrel_decoder* decoder, const char* text, size_t text_len,
                               size_t* text_used, unsigned char* out, size_t out_len,
                               size_t* out_written) {
  line_decoder& lines = decoder_in(decoder);
  const auto step = lines.decode({text, text_len}, {out, out_len});
  *text_used = step.text_used;
  *out_written = step.written;
  return lines.bad_line();
}

int64_t quodrel_decoder_finish(quodrel_decoder* decoder, unsigned char* out, size_t out_len,
                               size_t* out_written) {
  line_decoder& lines = decoder_in(decoder);
  *out_written = lines.finish({out, out_len});
  return lines.bad_line();
}

int64_t quodrel_decoder_in(const quodrel_decoder* decoder) { return decoder_in(decoder).in_count(); }
int64_t quodrel_decoder_out(const quodrel_decoder* decoder) {
  return decoder_in(decoder).out_count();
}
int64_t quodrel_decoder_lines(const quodrel_decoder* decoder) {
  return decoder_in(decoder).lines_ended();
}

size_t quodrel_decoder_part_cut(const char* text, size_t text_len) {
  return line_decoder::part_cut({text, text_len});
}

void quodrel_decoder_init_part(quodrel_decoder* decoder) {
  ::new (static_cast<void*>(decoder->state.bytes)) line_decoder(line_decoder::later_part_t{});
}

int64_t quodrel_decoder_end_part(quodrel_decoder* decoder, unsigned char* out, size_t out_len,
                                 size_t* out_written) {
  line_decoder& lines = decoder_in(decoder);
  *out_written = lines.end_part({out, out_len});
  return lines.bad_line();
}

size_t quodrel_encode_bound(size_t name_len, size_t in_len) {
  return sum_or_none(sum_or_none(sum_or_none(name_len, stream_encoder::header_size(0)),
                                 encoder_bound(in_len)),
                     stream_encoder::finish_bound);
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
