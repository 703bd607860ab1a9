// The encoder in memory: input bytes per second for each kernel on random,
// binary-like, executable-like and zero data, the text written into a small
// buffer used again and again, and into a large buffer where it is
// gathered, as a run writes it. The input is pushed in spans of a read
// chunk's size from one buffer, by the tests' memory source, as the
// program pushes its chunks. QUODREL_BENCH_FILE adds the start of a real
// file as the input "file".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "bench_inputs.hpp"
#include "benchmark_main.hpp"
#include "encoder/stream_encoder.hpp"
#include "kernels/kernel.hpp"
#include "quodrel/quodrel.hpp"
#include "support/memory_source.hpp"

namespace {

using quodrel::kernels::kernel;
using quodrel::bench::bytes;
using quodrel::bench::input_size;

// The size of the spans pushed: the program's read chunk.
constexpr std::size_t span_size = std::size_t{128} << 10;

// Encodes the whole input with `k`, every call writing into the room
// `room_for` gives it from the text written so far.
template <typename Room>
std::size_t encode_all(quodrel::testing::memory_source& source, kernel k, Room room_for) {
  using quodrel::encoding::stream_encoder;
  stream_encoder encoder("in.bin", k);
  std::size_t written = 0;
  source.rewind();
  while (!source.ended()) {
    for (auto span = source.next_span(); !span.empty();) {
      const auto step = encoder.encode(span, room_for(written));
      written += step.written;
      span = span.subspan(step.in_used);
    }
  }
  while (!encoder.finished()) {
    written += encoder.finish(room_for(written));
  }
  return written;
}

// Where the text is gathered, as the output file gathers it.
std::array<char, std::size_t{1} << 20> gathered;

// The room from `written` on in `area`, or from its start once less than a
// line's room is left there.
std::span<char> room_in(std::span<char> area, std::size_t written) {
  const std::size_t used = written % area.size();
  return area.size() - used < quodrel::encoding::stream_encoder::min_out ? area : area.subspan(used);
}

// The encoder alone: the text goes into a small buffer, used again from
// its start every time.
void encode(benchmark::State& state, const bytes& input, kernel k) {
  static std::array<char, std::size_t{16} << 10> small;
  quodrel::testing::memory_source source(input, span_size);
  std::size_t out = 0;
  for (auto _ : state) {
    out += encode_all(source, k, [](std::size_t) { return std::span<char>(small); });
    benchmark::DoNotOptimize(small.data());
  }
  benchmark::DoNotOptimize(out);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}

// As a run uses it: the text is written in place after the text gathered.
void encode_in_place(benchmark::State& state, const bytes& input, kernel k) {
  quodrel::testing::memory_source source(input, span_size);
  std::size_t out = 0;
  for (auto _ : state) {
    out += encode_all(source, k, [](std::size_t written) { return room_in(gathered, written); });
    benchmark::DoNotOptimize(gathered.data());
  }
  benchmark::DoNotOptimize(out);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}

// The public interface: the whole text of the input in one call, into a
// buffer of the documented bound.
void library_one_shot(benchmark::State& state, const bytes& input) {
  std::vector<char> text(quodrel_encode_bound(6, input.size()));
  std::size_t size = 0;
  for (auto _ : state) {
    size = quodrel_encode("in.bin", 6, input.data(), input.size(), text.data());
    benchmark::DoNotOptimize(text.data());
  }
  benchmark::DoNotOptimize(size);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}

// The public interface as the program uses it: spans of a read chunk's
// size, the text written into the gathered lines' free room.
void library_streaming(benchmark::State& state, const bytes& input) {
  quodrel::testing::memory_source source(input, span_size);
  std::size_t used = 0;
  for (auto _ : state) {
    quodrel::encoder encoder("in.bin");
    source.rewind();
    while (!source.ended()) {
      for (auto span = source.next_span(); !span.empty();) {
        const auto step = encoder.encode(span, room_in(gathered, used));
        used += step.written;
        span = span.subspan(step.in_used);
      }
    }
    while (!encoder.finished()) {
      used += encoder.finish(room_in(gathered, used));
    }
    benchmark::DoNotOptimize(gathered.data());
  }
  benchmark::DoNotOptimize(used);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}

}  // namespace

int main(int argc, char** argv) {
  static const bytes random = quodrel::bench::make_random();
  static const bytes binary_like = quodrel::bench::make_binary_like();
  static const bytes executable_like = quodrel::bench::make_executable_like();
  static const bytes zeros(input_size, 0);
  static const bytes file = quodrel::bench::read_named_file();
  struct named_input {
    const char* name;
    const bytes* data;
  };
  std::vector<named_input> inputs = {named_input{"random", &random},
                                     named_input{"binary_like", &binary_like},
                                     named_input{"executable_like", &executable_like},
                                     named_input{"zeros", &zeros}};
  if (!file.empty()) {
    inputs.push_back(named_input{"file", &file});
  }
  for (const named_input input : inputs) {
    for (const kernel k : quodrel::kernels::available_kernels()) {
      const std::string suffix =
          std::string(input.name) + "/" + std::string(quodrel::kernels::kernel_name(k));
      benchmark::RegisterBenchmark(("encode/" + suffix).c_str(), encode, *input.data, k)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("encode_in_place/" + suffix).c_str(), encode_in_place,
                                   *input.data, k)
          ->Unit(benchmark::kMillisecond);
    }
    // The library's calls, with the fastest kernel, beside the rows above.
    benchmark::RegisterBenchmark(("library_one_shot/" + std::string(input.name)).c_str(),
                                 library_one_shot, *input.data)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("library_streaming/" + std::string(input.name)).c_str(),
                                 library_streaming, *input.data)
        ->Unit(benchmark::kMillisecond);
  }
  return quodrel::bench::run_benchmarks(argc, argv);
}
