// The run of the Google Benchmark benchmarks registered, as the command
// line chooses them.
#pragma once

#include <benchmark/benchmark.h>

namespace quodrel::bench {

// Runs the benchmarks registered, as the command line chooses; the exit
// status of main.
inline int run_benchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace quodrel::bench
