// The kernels of a WebAssembly build, timed side by side under node, where
// Google Benchmark is not built: every kernel encodes and decodes random
// bytes, data like binaries and plain text (and the start of a real file
// named on the command line), the inputs and kernels taken in turn within
// each round so that a slow moment of a shared machine falls on all of
// them alike. The median round of each is reported, with its speed against
// the portable kernel and the reference. Every kernel's text and bytes are
// checked against the reference's: a difference fails the run.
//
//   quodrel_wasm_bench [ROUNDS [FILE]]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bench_inputs.hpp"
#include "decoder/line_decoder.hpp"
#include "kernels/kernel.hpp"
#include "encoder/stream_encoder.hpp"
#include "quodrel/quodrel.h"

namespace {

using quodrel::bench::bytes;
using quodrel::decoding::line_decoder;
using quodrel::kernels::kernel;
using quodrel::encoding::stream_encoder;

// The sizes of the file layer's chunks: input is handed over a read chunk
// at a time.
constexpr std::size_t read_chunk = std::size_t{128} << 10;
constexpr int default_rounds = 11;
// Rounds run first and not timed: the engine compiles a module's functions
// quickly at first and again, optimised, once they have run for a while.
constexpr int warm_up_rounds = 2;
constexpr double bytes_per_megabyte = 1e6;
constexpr std::string_view header_name = "IN.BIN";

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Encodes `data` with `k` from read chunks into `out`, which holds
// text_room(data.size()); returns the text's size.
std::size_t encode(const bytes& data, kernel k, std::span<char> out) {
  stream_encoder encoder(header_name, k);
  std::size_t written = 0;
  for (std::size_t read = 0; read < data.size(); read += read_chunk) {
    auto chunk = std::span(data).subspan(read, std::min(read_chunk, data.size() - read));
    while (!chunk.empty()) {
      const auto step = encoder.encode(chunk, out.subspan(written));
      written += step.written;
      chunk = chunk.subspan(step.in_used);
    }
  }
  while (!encoder.finished()) {
    written += encoder.finish(out.subspan(written));
  }
  return written;
}

std::size_t text_room(std::size_t data_size) { return quodrel_encode_bound(header_name.size(), data_size); }

// Decodes `text` with `k` from read chunks into `out`, which holds
// byte_room() of the input's size; returns the bytes' size, none when the
// text is rejected.
std::optional<std::size_t> decode(std::string_view text, kernel k, std::span<std::uint8_t> out) {
  line_decoder decoder(k);
  std::size_t written = 0;
  for (std::size_t read = 0; read < text.size(); read += read_chunk) {
    auto chunk = text.substr(read, read_chunk);
    while (!chunk.empty()) {
      const auto step = decoder.decode(chunk, out.subspan(written));
      written += step.written;
      chunk.remove_prefix(step.text_used);
    }
  }
  written += decoder.finish(out.subspan(written));
  return decoder.bad_line() == 0 ? std::optional(written) : std::nullopt;
}

// The bytes of an input's text are the input and at most a zero byte of
// the end tail; the decoder needs its room for an item beyond them.
std::size_t byte_room(std::size_t data_size) { return data_size + line_decoder::min_out; }

// An input with the reference's text of it and the bytes of that text,
// which may end in a zero byte more than the input (the end tail's).
struct named_input {
  std::string name;
  bytes data;
  std::string text;
  bytes decoded;
};

// The seconds of each round, for one kernel on one input.
struct timings {
  std::vector<double> encode;
  std::vector<double> decode;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double megabytes_per_second(std::size_t size, double seconds) {
  return static_cast<double>(size) / bytes_per_megabyte / seconds;
}

// Room for the text and the bytes of the largest input, made once: no
// round's time holds the making of its buffers.
struct outputs {
  std::vector<char> text;
  bytes decoded;
};

// One round of one kernel on one input: false when its text or bytes
// differ from the reference's.
bool time_round(const named_input& input, kernel k, outputs& out, timings& times) {
  auto start = clock_type::now();
  const std::size_t text_size = encode(input.data, k, out.text);
  times.encode.push_back(seconds_since(start));
  start = clock_type::now();
  const std::optional<std::size_t> decoded_size = decode(input.text, k, out.decoded);
  times.decode.push_back(seconds_since(start));
  const bool same_text = std::string_view(out.text.data(), text_size) == input.text;
  const bool same_bytes = decoded_size.has_value() &&
                          std::equal(input.decoded.begin(), input.decoded.end(), out.decoded.begin(),
                                     out.decoded.begin() + static_cast<std::ptrdiff_t>(*decoded_size));
  if (!same_text || !same_bytes) {
    std::printf("%s: %s gives other %s than the reference\n", input.name.c_str(),
                quodrel::kernels::kernel_name(k).data(), same_text ? "bytes" : "text");
  }
  return same_text && same_bytes;
}

// A line for each kernel on the input, its speed and the fastest kernel's
// against it.
void report(const char* what, const named_input& input, std::span<const kernel> kernels,
            const std::vector<double>& seconds) {
  const double fastest = seconds.back();
  for (std::size_t i = 0; i < kernels.size(); ++i) {
    std::printf("%-6s %-16s %-10s %9.1f MB/s  %s %5.2fx\n", what, input.name.c_str(),
                quodrel::kernels::kernel_name(kernels[i]).data(),
                megabytes_per_second(input.data.size(), seconds[i]),
                quodrel::kernels::kernel_name(kernels.back()).data(), seconds[i] / fastest);
  }
}

std::vector<named_input> make_inputs(const char* file) {
  std::vector<named_input> inputs;
  const auto add = [&](const char* name, bytes data) {
    if (!data.empty()) {
      std::string text(text_room(data.size()), '\0');
      text.resize(encode(data, kernel::reference, std::span(text)));
      bytes decoded(byte_room(data.size()));
      decoded.resize(decode(text, kernel::reference, decoded).value_or(0));
      inputs.push_back(named_input{name, std::move(data), std::move(text), std::move(decoded)});
    }
  };
  add("random", quodrel::bench::make_random());
  add("binary_like", quodrel::bench::make_binary_like());
  add("executable_like", quodrel::bench::make_executable_like());
  add("plain_text", quodrel::bench::make_plain_text());
  if (file != nullptr) {
    add("file", quodrel::bench::read_file_start(file));
  }
  return inputs;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : default_rounds;
  const std::vector<named_input> inputs = make_inputs(argc > 2 ? argv[2] : nullptr);
  const std::span<const kernel> kernels = quodrel::kernels::available_kernels();
  std::vector<std::vector<timings>> times(inputs.size(), std::vector<timings>(kernels.size()));
  std::size_t largest = 0;
  for (const named_input& input : inputs) {
    largest = std::max(largest, input.data.size());
  }
  outputs out{std::vector<char>(text_room(largest)), bytes(byte_room(largest))};
  bool same = true;
  for (int round = -warm_up_rounds; round < rounds; ++round) {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      for (std::size_t k = 0; k < kernels.size(); ++k) {
        same = time_round(inputs[i], kernels[k], out, times[i][k]) && same;
      }
    }
  }
  for (auto& input_times : times) {
    for (timings& t : input_times) {
      t.encode.erase(t.encode.begin(), t.encode.begin() + warm_up_rounds);
      t.decode.erase(t.decode.begin(), t.decode.begin() + warm_up_rounds);
    }
  }
  std::printf("median of %d rounds: input bytes per second, and how many times faster the last "
              "kernel is\n",
              rounds);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    std::vector<double> encode_seconds;
    std::vector<double> decode_seconds;
    for (const timings& t : times[i]) {
      encode_seconds.push_back(median(t.encode));
      decode_seconds.push_back(median(t.decode));
    }
    report("encode", inputs[i], kernels, encode_seconds);
    report("decode", inputs[i], kernels, decode_seconds);
  }
  return same ? EXIT_SUCCESS : EXIT_FAILURE;
}
