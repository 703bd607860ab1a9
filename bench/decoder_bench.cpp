// The line decoder in memory: bytes decoded per second for each kernel on
// the texts of random, binary-like, executable-like, plain-text and zero
// data (and of a real file, QUODREL_BENCH_FILE). The text is handed over
// in read chunks and decoded into the end of an output chunk, as a run
// does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bench_inputs.hpp"
#include "benchmark_main.hpp"
#include "decoder/line_decoder.hpp"
#include "kernels/kernel.hpp"
#include "quodrel/quodrel.h"

namespace {

using quodrel::bench::bytes;
using quodrel::decoding::line_decoder;
using quodrel::kernels::kernel;

// The sizes of the file layer's chunks.
constexpr std::size_t read_chunk = std::size_t{128} << 10;
constexpr std::size_t write_chunk = std::size_t{768} << 10;

// The text is sized to the library's bound first, then cut to the size the call returns. `sizeof
// name - 1` is 6, leaving out the terminating zero.
std::string encoded_text(const bytes& data) {
  constexpr char name[] = "IN.BIN";
  std::string text(quodrel_encode_bound(sizeof name - 1, data.size()), '\0');
  text.resize(quodrel_encode(name, sizeof name - 1, data.data(), data.size(), text.data()));
  return text;
}

// Made once and shared by every benchmark, so no timed loop includes its allocation; each run
// overwrites what the last one left.
std::vector<std::uint8_t> out_chunk(write_chunk);

// Each iteration decodes the whole text with a fresh decoder. A text of 300,000 characters arrives
// as chunks of 131,072, 131,072 and 37,856.
void decode(benchmark::State& state, const std::string& text, std::size_t data_size, kernel k) {
  std::int64_t written = 0;
  for (auto _ : state) {
    line_decoder decoder(k);
    std::size_t used = 0;
    for (std::size_t read = 0; read < text.size(); read += read_chunk) {
      std::span<const char> chunk(text.data() + read, std::min(read_chunk, text.size() - read));
      while (!chunk.empty()) {
        // The decoder needs at least min_out bytes of room on each call. With less left, writing
        // starts again at the front, which loses nothing needed here: the bytes are not read back.
        if (out_chunk.size() - used < line_decoder::min_out) {
          used = 0;
        }
        const auto step = decoder.decode(chunk, std::span(out_chunk).subspan(used));
        used += step.written;
        chunk = chunk.subspan(step.text_used);
      }
    }
    // finish() may still write bytes, so it needs the same room as a decode step.
    if (out_chunk.size() - used < line_decoder::min_out) {
      used = 0;
    }
    used += decoder.finish(std::span(out_chunk).subspan(used));
    // Looked at only after finish(), so that one check covers the whole text; a rejected text must
    // not yield a speed.
    if (decoder.bad_line() != 0) {
      state.SkipWithError("the text was rejected");
      return;
    }
    benchmark::DoNotOptimize(out_chunk.data());
    written += decoder.out_count();
  }
  benchmark::DoNotOptimize(written);
  // The rate counts the bytes of the original data, not the longer text.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data_size));
}

}  // namespace

int main(int argc, char** argv) {
  struct named_text {
    const char* name;
    std::string text;
    std::size_t data_size;
  };
  std::vector<named_text> texts;
  const auto add = [&](const char* name, const bytes& data) {
    // Empty data gets no rows, as when QUODREL_BENCH_FILE is not set.
    if (!data.empty()) {
      texts.push_back(named_text{name, encoded_text(data), data.size()});
    }
  };
  add("random", quodrel::bench::make_random());
  add("binary_like", quodrel::bench::make_binary_like());
  add("executable_like", quodrel::bench::make_executable_like());
  add("plain_text", quodrel::bench::make_plain_text());
  add("zeros", bytes(quodrel::bench::input_size, 0));
  add("file", quodrel::bench::read_named_file());
  for (const named_text& t : texts) {
    for (const kernel k : quodrel::kernels::available_kernels()) {
      const std::string name =
          "decode/" + std::string(t.name) + "/" + std::string(quodrel::kernels::kernel_name(k));
      // This only registers the run; timing starts in run_benchmarks, after all texts have been
      // encoded.
      benchmark::RegisterBenchmark(name.c_str(), decode, t.text, t.data_size, k)
          ->Unit(benchmark::kMillisecond);
    }
  }
  return quodrel::bench::run_benchmarks(argc, argv);
}
