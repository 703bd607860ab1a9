// unquodrel's memory: a peak resident set that does not grow with the text
// or with what it stands for, measured by the same probe as quodrel's. A
// bomb of run items, 39 bytes out for every character in, must need no
// more than a small text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/random_bytes.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"
#include "support/text_codec.hpp"

namespace quodrel::testing {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool under_sanitizer = true;
#elif defined(__has_feature)
constexpr bool under_sanitizer = __has_feature(address_sanitizer);
#else
constexpr bool under_sanitizer = false;
#endif

struct decoder_peak {
  long resident_kib = -1;
  long own_kib = -1;
};

decoder_peak decode_under_probe(const temp_dir& dir, const std::string& input) {
  const process_result run =
      run_process(QUODREL_PEAK_RSS_PROBE, {"peak", UNQUODREL_BINARY, input, "out"}, dir.path().string());
  EXPECT_EQ(run.status, 0) << input << ": " << run.out << run.err;
  EXPECT_TRUE(run.out.starts_with("Done, in: ")) << input << ": " << run.out;
  decoder_peak peak;
  std::istringstream report(read_file(dir / "peak"));
  std::string word;
  report >> word >> peak.resident_kib >> word >> peak.own_kib;
  return peak;
}

// Lines of runs of the longest, "~~" after "~~".
std::string run_bomb(std::size_t lines) {
  std::string text = "BOMB\r\n";
  const std::string line = std::string(74, '~') + "\r\n";
  for (std::size_t i = 0; i < lines; ++i) {
    text += line;
  }
  return text;
}

// Memory grows with a small output up to its bound and stays there: a text
// whose output is past the point where the writer thread starts needs as
// much as a bomb that stands for 72 MiB of zeros, and every run less than
// the ceiling.
TEST(DecoderPeakMemory, IsFlatPastTheWriterForLargeTextsAndARunBomb) {
  if (under_sanitizer) {
    GTEST_SKIP() << "the sanitizers' shadow memory and quarantine dwarf the program's own";
  }
  constexpr std::size_t mebibyte = std::size_t{1} << 20;
  constexpr long page_kib = 4;
  constexpr long slack_kib = 4 * page_kib;
  constexpr long ceiling_kib = 8 * 1024;
  temp_dir dir;
  write_file(dir / "small", encoded_text(random_bytes(4 * mebibyte, 1, 20, 90)));
  write_file(dir / "large", encoded_text(random_bytes(32 * mebibyte, 2, 20, 90)));
  write_file(dir / "bomb", run_bomb(26000));
  std::vector<long> own;
  for (const char* name : {"small", "large", "bomb"}) {
    const decoder_peak peak = decode_under_probe(dir, name);
    std::cout << name << ": peak resident " << peak.resident_kib << " KiB, own " << peak.own_kib
              << " KiB\n";
    EXPECT_GT(peak.own_kib, 0) << name;
    EXPECT_LT(peak.resident_kib, ceiling_kib) << name;
    own.push_back(peak.own_kib);
  }
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "out"), std::uintmax_t{26000} * 37 * 78 - 1);
  EXPECT_LE(own[0], own[1] + slack_kib);
  EXPECT_LE(std::abs(own[2] - own[1]), slack_kib);
}

}  // namespace
}  // namespace quodrel::testing
