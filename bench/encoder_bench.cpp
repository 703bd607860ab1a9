// The line encoder in memory: input bytes per second for each kernel on
// random, binary-like, executable-like and zero data, alone, with every line
// copied into a large buffer, and with every line built in place in that
// buffer, as a run now does. The input is handed out in blocks from one
// buffer, as the file layer does from its chunk. QUODREL_BENCH_FILE adds
// the start of a real file as the input "file".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "bench_inputs.hpp"
#include "encoder/block_source.hpp"
#include "encoder/kernel.hpp"
#include "encoder/line_encoder.hpp"
#include "quodrel/quodrel.hpp"

namespace {

using quodrel::encoding::kernel;
using quodrel::bench::bytes;
using quodrel::bench::input_size;

class memory_blocks final : public quodrel::encoding::block_source {
 public:
  explicit memory_blocks(std::span<const std::uint8_t> data) : data_(data) {}
  std::size_t read_block(std::span<std::uint8_t> block) override {
    const std::size_t size = std::min(block.size(), data_.size());
    std::memcpy(block.data(), data_.data(), size);
    data_ = data_.subspan(size);
    return size;
  }

 private:
  std::span<const std::uint8_t> data_;
};

// The encoder alone: every line is built and taken with its line end.
void encode(benchmark::State& state, const bytes& input, kernel k) {
  std::int64_t out = 0;
  for (auto _ : state) {
    memory_blocks source(input);
    quodrel::encoding::line_encoder encoder(source, k);
    while (encoder.next_line() > 0) {
      const auto line = encoder.ended_line();
      benchmark::DoNotOptimize(line.data());
      out += static_cast<std::int64_t>(line.size());
    }
  }
  benchmark::DoNotOptimize(out);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}

// Where the lines are gathered, as the output file gathers them.
std::array<char, std::size_t{1} << 20> gathered;

// As a run uses it: every line is also copied into a large buffer.
void encode_and_gather(benchmark::State& state, const bytes& input, kernel k) {
  std::size_t used = 0;
  for (auto _ : state) {
    memory_blocks source(input);
    quodrel::encoding::line_encoder encoder(source, k);
    while (encoder.next_line() > 0) {
      const auto line = encoder.ended_line();
      if (gathered.size() - used < line.size()) {
        used = 0;
      }
      std::memcpy(gathered.data() + used, line.data(), line.size());
      used += line.size();
    }
    benchmark::DoNotOptimize(gathered.data());
  }
  benchmark::DoNotOptimize(used);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}

// As a run uses it now: every line is built in place at the end of the
// gathered lines, and nothing is copied.
void encode_in_place(benchmark::State& state, const bytes& input, kernel k) {
  using quodrel::encoding::line_encoder;
  std::size_t used = 0;
  for (auto _ : state) {
    memory_blocks source(input);
    line_encoder encoder(source, k);
    for (;;) {
      if (gathered.size() - used < line_encoder::line_buf_size) {
        used = 0;
      }
      if (encoder.next_line(line_encoder::line_window(gathered.data() + used,
                                                      line_encoder::line_buf_size)) <= 0) {
        break;
      }
      used += encoder.ended_line().size();
    }
    benchmark::DoNotOptimize(gathered.data());
  }
  benchmark::DoNotOptimize(used);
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
  constexpr std::size_t span_size = std::size_t{128} << 10;
  std::size_t used = 0;
  for (auto _ : state) {
    quodrel::encoder encoder("in.bin");
    for (std::span<const std::uint8_t> left(input); !left.empty();) {
      if (gathered.size() - used < quodrel::encoder::min_out) {
        used = 0;
      }
      const auto step = encoder.encode(left.first(std::min(span_size, left.size())),
                                       std::span(gathered).subspan(used));
      used += step.written;
      left = left.subspan(step.in_used);
    }
    while (!encoder.finished()) {
      if (gathered.size() - used < quodrel::encoder::min_out) {
        used = 0;
      }
      used += encoder.finish(std::span(gathered).subspan(used));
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
    for (const kernel k : quodrel::encoding::available_kernels()) {
      const std::string suffix =
          std::string(input.name) + "/" + std::string(quodrel::encoding::kernel_name(k));
      benchmark::RegisterBenchmark(("encode/" + suffix).c_str(), encode, *input.data, k)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("encode_and_gather/" + suffix).c_str(), encode_and_gather,
                                   *input.data, k)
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
