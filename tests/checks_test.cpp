// The checks the fuzz targets apply to every input: they must catch bodies
// that break the rules, and they must pass on the committed seeds.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/body_reader.hpp"
#include "support/decoder_check.hpp"
#include "support/encoder_check.hpp"
#include "support/temp_dir.hpp"

namespace quodrel::testing {
namespace {

namespace fs = std::filesystem;

// AAAA stands for the bytes 45 14 51, none of them zero, so padding made of it breaks no zero-run
// rule by itself.
const std::string full_line(76, 'A');  // 19 data groups

// The check is only that some fault comes back, so a row also passes when read_body() reports
// another rule than the one named.
TEST(BodyReader, FindsEveryBrokenRule) {
  struct row {
    const char* what;
    std::vector<std::string> body;
  };
  for (const row& r : {
           // The range rows lie one step outside: p follows o, / precedes 0, and 0x7F would count
           // 79, a count being its character minus 0x30.
           row{"no body line", {}},
           row{"empty line", {""}},
           row{"odd length", {"A00"}},
           row{"line over 76", {full_line + "~2"}},
           row{"line ended early", {"~2", "~2"}},
           row{"item after the limit", {std::string(72, 'A') + "AAAA~2"}},
           row{"character above the data range", {"AAAp"}},
           row{"character below the data range", {"AA/A"}},
           row{"run count of one", {"~1"}},
           row{"run count over 78", {"~\x7f"}},
           row{"run lead without count", {"AAA~"}},
           row{"incomplete group", {"~2AA"}},
           row{"two zeros not folded", {"0000"}},
           row{"run after a short run", {"~3~2"}},
           row{"run after a short run across lines", {std::string(72, 'A') + "~3", "~2"}},
           row{"zero after a short run", {"~30440"}},
       }) {
    EXPECT_NE(read_body(r.body).fault, "") << r.what;
  }
}

TEST(BodyReader, AcceptsWhatTheRulesAllow) {
  // The first line has 74 characters, the least for a line that another follows. 0440 (00 41 00)
  // may start with a zero here because the run before it is a full 78; after ~3 it is a fault.
  const body_check check = read_body({std::string(72, 'A') + "~~", "~~0440~2"});
  EXPECT_EQ(check.fault, "");
  // 18 groups, two full runs, one group and the end tail's two zeros, which read_body() keeps and
  // decoding drops.
  EXPECT_EQ(check.bytes.size(), 54U + 78U + 78U + 3U + 2U);
}

TEST(FuzzInput, FirstByteChoosesTheReadSizes) {
  const bytes raw = {0x0A, 7, 1, 0x41, 0x42};  // 0x0A & 7: two read sizes
  const split_input input = split_fuzz_input(raw);
  EXPECT_EQ(input.read_sizes, (std::vector<std::size_t>{7, 1}));
  EXPECT_EQ(bytes(input.data.begin(), input.data.end()), (bytes{0x41, 0x42}));
  // Seven read sizes are asked for and one byte is left, so no data remains.
  EXPECT_TRUE(split_fuzz_input(bytes{0x07, 1}).data.empty());
}

// Runs `check` on every seed of one target; returns how many there were.
template <typename Check>
std::size_t replay_seeds(const std::string& target, Check check) {
  // Callers demand a minimum count, so an empty directory fails instead of passing unchecked.
  std::size_t seeds = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(QUODREL_FUZZ_CORPUS) / target)) {
    const std::string raw = read_file(entry.path().string());
    const bytes data(raw.begin(), raw.end());
    EXPECT_EQ(check(data), "") << target << ": " << entry.path().filename();
    ++seeds;
  }
  return seeds;
}

TEST(FuzzCorpus, EverySeedPassesTheEncoderCheck) {
  EXPECT_GE(replay_seeds("encoder", [](const bytes& data) {
              return check_encoding(split_fuzz_input(data));
            }),
            12U);
}

TEST(FuzzCorpus, EverySeedPassesTheDecoderCheck) {
  EXPECT_GE(replay_seeds("decoder", [](const bytes& data) { return check_decoding(data); }), 8U);
}

}  // namespace
}  // namespace quodrel::testing
