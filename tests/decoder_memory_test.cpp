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

#include "support/peak_memory.hpp"
#include "support/random_bytes.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"
#include "support/text_codec.hpp"

namespace quodrel::testing {
namespace {

// Lines of runs of the longest, "~~" after "~~".
std::string run_bomb(std::size_t lines) {
  std::string text = "BOMB\r\n";
  const std::string line = std::string(74, '~') + "\r\n";
  for (std::size_t i = 0; i < lines; ++i) {
    text += line;
  }
  return text;
}

constexpr std::size_t mebibyte = std::size_t{1} << 20;

class DecoderPeakMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    if (under_sanitizer) {
      GTEST_SKIP() << "the sanitizers' shadow memory and quarantine dwarf the program's own";
    }
  }
  // The program's own peak for a run of unquodrel on `name`, after checking
  // the whole peak against the ceiling.
  long own_peak(const char* name, const std::string& output = "out") {
    const peak_memory peak = measure_peak(UNQUODREL_BINARY, dir, name, output);
    std::cout << name << ": peak resident " << peak.resident_kib << " KiB, own " << peak.own_kib
              << " KiB\n";
    EXPECT_GT(peak.own_kib, 0) << name;
    EXPECT_LT(peak.resident_kib, resident_ceiling_kib) << name;
    return peak.own_kib;
  }
  temp_dir dir;
};

// Memory grows with a small output up to its bound and stays there: a text
// whose output is past the point where the writer thread starts needs as
// much as a bomb that stands for 72 MiB of zeros, and every run less than
// the ceiling.
TEST_F(DecoderPeakMemory, IsFlatPastTheWriterForLargeTextsAndARunBomb) {
  write_file(dir / "small", encoded_text(random_bytes(4 * mebibyte, 1, 20, 90)));
  write_file(dir / "large", encoded_text(random_bytes(32 * mebibyte, 2, 20, 90)));
  write_file(dir / "bomb", run_bomb(26000));
  std::vector<long> own;
  for (const char* name : {"small", "large", "bomb"}) {
    own.push_back(own_peak(name));
  }
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "out"), std::uintmax_t{26000} * 37 * 78 - 1);
  EXPECT_LE(own[0], own[1] + own_slack_kib);
  EXPECT_LE(std::abs(own[2] - own[1]), own_slack_kib);
}

// Past the size where unquodrel decodes in parts on two threads, each with
// buffers of its own: memory grows with what a part needs up to the
// buffers' bound, so a text of groups needs no more than a bomb of zeros,
// and a bomb twice as large (1.2 GiB of zeros) the same as that one.
TEST_F(DecoderPeakMemory, IsFlatInPartsForLargeTextsAndRunBombs) {
  write_file(dir / "dense", encoded_text(random_bytes(20 * mebibyte, 3, 2, 12)));
  write_file(dir / "bomb", run_bomb(230000));
  write_file(dir / "twice", run_bomb(460000));
  std::vector<long> own;
  for (const char* name : {"dense", "bomb", "twice"}) {
    ASSERT_GE(std::filesystem::file_size(dir.path() / name), std::uintmax_t{16} * mebibyte);
    // The bombs' bytes go nowhere: only the memory is of interest here.
    own.push_back(own_peak(name, "/dev/null"));
  }
  EXPECT_LE(own[0], own[1] + own_slack_kib);
  EXPECT_LE(std::abs(own[2] - own[1]), own_slack_kib);
}

}  // namespace
}  // namespace quodrel::testing
