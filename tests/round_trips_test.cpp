// End-to-end round trips through both built programs: quodrel's text of a
// file, decoded by unquodrel, gives the file with the exact length the
// format allows, and the same after the channel's damage to line ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/both_programs.hpp"
#include "support/memory_source.hpp"
#include "support/random_bytes.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"
#include "support/text_codec.hpp"

namespace quodrel::testing {
namespace {

namespace fs = std::filesystem;

TEST(RoundTripThroughBothPrograms, GivesTheOriginalWithTheExactLength) {
  // The length rule: the original, or the original and one zero byte when
  // the original and the original followed by a zero encode the same.
  struct row {
    const char* name;
    bytes input;
    int extra_zeros;  // by_the_rule for generated data
  };
  constexpr int by_the_rule = -1;
  for (const row& r :
       {row{"empty", {}, 0}, row{"one_byte", {0x41}, 1}, row{"two_bytes", {0x41, 0x42}, 0},
        row{"one_group", {0x41, 0x42, 0x43}, 0}, row{"byte_then_zero", {0x41, 0x00}, 0},
        row{"76_zeros", repeated(76, 0), 1}, row{"77_zeros", repeated(77, 0), 0},
        row{"full_line_then_tail", repeated(57, 0x41), 0},
        row{"tail_shares_the_line", repeated(56, 0x41), 0},
        row{"tail_on_a_new_line", repeated(58, 0x41), 1},
        row{"random_several_blocks", random_bytes(1'000'000, 7, 0), by_the_rule},
        row{"random_fit_in_groups", random_bytes(999'999, 8, 0), by_the_rule},
        row{"zero_heavy", random_bytes(2'000'002, 9, 30), by_the_rule},
        row{"zeros_only", repeated(1'000'000, 0), 0},
        row{"zeros_only_ending_with_76_pending", repeated(78 * 1000 + 76, 0), 1}}) {
    const bytes expected = expected_decoding(r.input);
    if (r.extra_zeros != by_the_rule) {
      ASSERT_EQ(expected.size(), r.input.size() + static_cast<std::size_t>(r.extra_zeros))
          << r.name;
    }
    temp_dir dir;
    write_file(dir / "original", r.input);
    ASSERT_EQ(quodrel({"original", "text.qdl"}, dir).status, 0) << r.name;
    const process_result run = unquodrel({"text.qdl", "decoded"}, dir);
    EXPECT_EQ(run.status, 0) << r.name;
    EXPECT_EQ(run.err, "") << r.name;
    EXPECT_EQ(run.out, unquodrel_report(fs::file_size(dir.path() / "text.qdl"), expected.size()))
        << r.name;
    EXPECT_TRUE(read_file(dir / "decoded") == std::string(expected.begin(), expected.end()))
        << r.name;
  }
}

TEST(RoundTripThroughBothPrograms, DamagedLineEndsDecodeTheSame) {
  temp_dir dir;
  const bytes input = random_bytes(10'000, 10, 5);
  std::string text = encoded_text(input);
  std::string damaged;
  for (const char c : text) {
    if (c == '\r') {
      damaged += " \t";  // trailing blanks, LF-only line ends
    } else {
      damaged += c;
    }
  }
  damaged += "\x1A";
  write_file(dir / "damaged.txt", damaged);
  const process_result run = unquodrel({"damaged.txt", "out"}, dir);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, unquodrel_report(damaged.size(), expected_decoding(input).size()));
  const bytes expected = expected_decoding(input);
  EXPECT_EQ(read_file(dir / "out"), std::string(expected.begin(), expected.end()));
}

}  // namespace
}  // namespace quodrel::testing
