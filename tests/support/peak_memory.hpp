// A program's peak memory for one run, as the peak RSS probe measures it in
// a process of its own, apart from the test's memory.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support/run_process.hpp"
#include "support/sanitizers.hpp"
#include "support/temp_dir.hpp"

namespace quodrel::testing {

// A few pages of slack for what the loader and the C library touch.
inline constexpr long page_kib = 4;
inline constexpr long own_slack_kib = 4 * page_kib;
inline constexpr long resident_ceiling_kib = 8 * 1024;

struct peak_memory {
  long resident_kib = -1;  // the whole peak resident set
  long own_kib = -1;       // the same less shared library pages
};

// Runs `binary input output` in `dir` through the probe.
inline peak_memory measure_peak(const std::string& binary, const temp_dir& dir,
                                const std::string& input, const std::string& output = "out") {
  const process_result run =
      run_process(QUODREL_PEAK_RSS_PROBE, {"peak", binary, input, output}, dir.path().string());
  EXPECT_EQ(run.status, 0) << input << ": " << run.out << run.err;
  EXPECT_TRUE(run.out.starts_with("Done, in: ")) << input << ": " << run.out;
  peak_memory peak;
  std::istringstream report(read_file(dir / "peak"));
  std::string word;
  report >> word >> peak.resident_kib >> word >> peak.own_kib;
  return peak;
}

}  // namespace quodrel::testing
