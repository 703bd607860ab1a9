// End-to-end runs of both built programs for what a run leaves of the files
// a user already had: an existing output is replaced whole or left as it
// was, through links too, and a run stopped by a signal at any moment
// leaves no cut file and no new file of its own. Also the texts cut after a
// data group, which unquodrel must refuse.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "format/format.hpp"
#include "support/both_programs.hpp"
#include "support/random_bytes.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"
#include "support/text_codec.hpp"

namespace quodrel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string older = "an older file";

// A directory with the program's input "in" and, made by a clean run, the
// output it gives.
class Outputs : public ::testing::TestWithParam<program> {
 protected:
  void SetUp() override {
    write_file(dir / "in", input);
    ASSERT_EQ(run({"in", "expected"}).status, 0);
    expected = read_file(dir / "expected");
    fs::remove(dir / "expected");
  }

  process_result run(const std::vector<std::string>& args, process_options options = {}) const {
    options.directory = dir.path().string();
    return run_process(GetParam().binary, args, options);
  }
  // A run that fails on the output's first writes: a file-size limit of one byte.
  process_result run_failing(const std::vector<std::string>& args) const {
    process_options options;
    options.file_size_limit = 1;
    return run(args, options);
  }
  std::string write_message(const std::string& out) const {
    return quoted_message("error writing file", out);
  }

  temp_dir dir;
  const std::string input = input_for(GetParam(), 200000, 17);
  std::string expected;
};

TEST_P(Outputs, AFailureLeavesAnExistingOutputAsItWas) {
  write_file(dir / "out", older);
  ::chmod((dir / "out").c_str(), 0640);
  struct stat before {};
  ASSERT_EQ(::stat((dir / "out").c_str(), &before), 0);
  const process_result limited = run_failing({"in", "out"});
  EXPECT_EQ(limited.status, 1);
  EXPECT_EQ(limited.out, write_message("out"));
  // A read error: reading this process's memory at offset 0 fails.
  const process_result unreadable = run({"/proc/self/mem", "out"});
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_EQ(unreadable.out, quoted_message("Error reading file", "/proc/self/mem"));
  struct stat after {};
  ASSERT_EQ(::stat((dir / "out").c_str(), &after), 0);
  EXPECT_EQ(read_file(dir / "out"), older);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in", "out"}));
}

TEST_P(Outputs, ASuccessReplacesTheOutputAndKeepsItsPermissions) {
  write_file(dir / "out", older + older + older);
  ::chmod((dir / "out").c_str(), 0640);
  struct stat before {};
  ASSERT_EQ(::stat((dir / "out").c_str(), &before), 0);
  ASSERT_EQ(run({"in", "out"}).status, 0);
  struct stat after {};
  ASSERT_EQ(::stat((dir / "out").c_str(), &after), 0);
  EXPECT_TRUE(read_file(dir / "out") == expected);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file took the name
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in", "out"}));
}

TEST_P(Outputs, ASymbolicLinkStaysALinkAndItsFileIsReplacedOrKept) {
  fs::create_directory(dir.path() / "elsewhere");
  write_file(dir / "elsewhere/target", older);
  fs::create_symlink("elsewhere/target", dir.path() / "link");
  fs::create_symlink("link", dir.path() / "out");  // a chain of two
  const process_result failed = run_failing({"in", "out"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(read_file(dir / "elsewhere/target"), older);
  EXPECT_EQ(names_in(dir.path() / "elsewhere"), std::vector<std::string>{"target"});

  ASSERT_EQ(run({"in", "out"}).status, 0);
  EXPECT_TRUE(fs::is_symlink(dir / "out"));
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_TRUE(read_file(dir / "elsewhere/target") == expected);
  EXPECT_EQ(names_in(dir.path() / "elsewhere"), std::vector<std::string>{"target"});
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"elsewhere", "in", "link", "out"}));
}

TEST_P(Outputs, AHardLinkedOutputIsWrittenInPlaceAndEmptiedOnFailure) {
  write_file(dir / "out", older);
  fs::create_hard_link(dir / "out", dir / "other");
  ASSERT_EQ(run({"in", "out"}).status, 0);
  EXPECT_TRUE(read_file(dir / "other") == expected);  // the same file under both names
  EXPECT_EQ(fs::hard_link_count(dir / "out"), 2U);

  const process_result failed = run_failing({"in", "out"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, write_message("out"));
  // Neither name is unlinked, and no cut text is left under either.
  EXPECT_EQ(fs::hard_link_count(dir / "out"), 2U);
  EXPECT_EQ(fs::file_size(dir / "other"), 0U);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in", "other", "out"}));
}

TEST_P(Outputs, TwoRunsOnOneOutputLeaveOneWholeFile) {
  // Two runs at once, one of which fails: the output is the whole file of
  // the one that succeeded, which the failing run never removes.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    process_options good;
    good.directory = dir.path().string();
    process_options limited = good;
    limited.file_size_limit = 1;
    child_process failing(GetParam().binary, {"in", "out"}, limited);
    child_process succeeding(GetParam().binary, {"in", "out"}, good);
    EXPECT_EQ(failing.finish().status, 1);
    EXPECT_EQ(succeeding.finish().status, 0);
    EXPECT_TRUE(read_if_present(dir / "out") == expected);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in", "out"}));
  }
}

// Whatever moment a signal stops a run at, from its very start, the output
// is the older file or the whole new one, and no file of the run is left.
TEST_P(Outputs, ASignalAtAnyMomentLeavesTheOldOutputOrTheWholeNewOne) {
  int stopped = 0;
  for (int i = 0; i < 60; ++i) {
    write_file(dir / "out", older);
    process_options options;
    options.directory = dir.path().string();
    child_process child(GetParam().binary, {"in", "out"}, options);
    std::this_thread::sleep_for(std::chrono::microseconds(25 * i));
    child.send(SIGTERM);
    const process_result result = child.finish();
    stopped += result.signal == SIGTERM ? 1 : 0;
    const std::string found = read_file(dir / "out");
    // Whole once renamed, even when the signal then ends the run before its report.
    EXPECT_TRUE(found == older || found == expected) << "delay " << i;
    EXPECT_TRUE(result.status == 0 || result.signal == SIGTERM) << "delay " << i;
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in", "out"})) << "delay " << i;
  }
  EXPECT_GT(stopped, 0);
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, Outputs, ::testing::ValuesIn(both_programs), program_name);

// Large regular files, stopped by a signal while helper threads write:
// quodrel's writer, unquodrel's parts. An existing output is kept or
// replaced whole; a hard-linked one, written in place, is emptied or whole,
// never given back a length by a write that came after the emptying.
class StoppedWhileHelpersWrite : public ::testing::TestWithParam<program> {
 protected:
  static constexpr std::size_t input_size = std::size_t{40} << 20;

  void SetUp() override {
    write_file(dir / "in", input_for(GetParam(), input_size, 29));
    ASSERT_EQ(run_process(GetParam().binary, {"in", "expected"}, dir.path().string()).status, 0);
    expected_size = fs::file_size(dir / "expected");
  }

  temp_dir dir;
  std::uintmax_t expected_size = 0;
};

TEST_P(StoppedWhileHelpersWrite, LeaveNoFileCutOrLengthened) {
  int stopped = 0;
  for (const bool hard_linked : {false, true}) {
    for (int delay_ms = 2; delay_ms <= 30; delay_ms += 4) {
      SCOPED_TRACE((hard_linked ? "hard-linked, " : "existing, ") + std::to_string(delay_ms) +
                   " ms");
      fs::remove(dir / "other");
      write_file(dir / "out", older);
      if (hard_linked) {
        fs::create_hard_link(dir / "out", dir / "other");
      }
      process_options options;
      options.directory = dir.path().string();
      child_process child(GetParam().binary, {"in", "out"}, options);
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      child.send(SIGTERM);
      const process_result result = child.finish();
      stopped += result.signal == SIGTERM ? 1 : 0;
      // Untouched when the signal came before the run opened it.
      const std::uintmax_t size = fs::file_size(dir / "out");
      const bool as_it_was = size == older.size() && read_file(dir / "out") == older;
      EXPECT_TRUE(as_it_was || size == expected_size || (hard_linked && size == 0)) << size;
      if (hard_linked) {
        EXPECT_EQ(fs::hard_link_count(dir / "out"), 2U);
      }
      EXPECT_EQ(names_in(dir.path()).size(), hard_linked ? 4U : 3U);
    }
  }
  EXPECT_GT(stopped, 0);
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, StoppedWhileHelpersWrite, ::testing::ValuesIn(both_programs),
                         program_name);

// unquodrel run with its arguments swapped, over the good text: the bytes
// are no text, and the text is kept.
TEST(SwappedArguments, LeaveTheTextAsItWas) {
  temp_dir dir;
  const bytes data = random_bytes(5000, 3, 2, 20);
  write_file(dir / "orig.bin", data);
  const std::string text = encoded_text(data, "ORIG.BIN");
  write_file(dir / "orig.qdl", text);
  const process_result result = run_process(UNQUODREL_BINARY, {"orig.bin", "orig.qdl"},
                                            dir.path().string());
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.out.starts_with("\n?Bad line ")) << result.out;
  EXPECT_EQ(read_file(dir / "orig.qdl"), text);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"orig.bin", "orig.qdl"}));
}

// The third byte of the data group that the four characters before `end` spell.
unsigned third_byte(const std::string& text, std::size_t end) {
  constexpr unsigned third_byte_mask = 0xFF;
  unsigned bits = 0;
  for (std::size_t i = end - format::group_chars; i < end; ++i) {
    bits = (bits << format::bits_per_char) | format::char_value(text[i]);
  }
  return bits & third_byte_mask;
}

// Whether a text cut at `size` ends, past its line ends, with a data group
// whose third byte is not zero: an item the end tail never leaves last.
bool ends_in_a_cut_group(const std::string& text, std::size_t size) {
  std::size_t end = size;
  while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n')) {
    --end;
  }
  const std::size_t body = text.find('\n') + 1;
  if (end < body + format::group_chars) {
    return false;
  }
  // The items of a line from its start: where the last one begins.
  std::size_t line_start = text.rfind('\n', end - 1) + 1;
  std::size_t item = line_start;
  std::size_t last = line_start;
  while (item < end) {
    last = item;
    item += text[item] == static_cast<char>(format::run_lead) ? 2 : format::group_chars;
  }
  return item == end && text[last] != static_cast<char>(format::run_lead) &&
         third_byte(text, end) != 0;
}

TEST(CutText, AfterADataGroupIsABadLineAtEveryCut) {
  temp_dir dir;
  // Random bytes with short zero runs: some 700 characters of groups and runs.
  write_file(dir / "data", random_bytes(500, 21, 2, 12));
  ASSERT_EQ(run_process(QUODREL_BINARY, {"data", "whole"}, dir.path().string()).status, 0);
  const std::string text = read_file(dir / "whole");
  int cuts_in_a_group = 0;
  for (std::size_t size = 0; size <= text.size(); ++size) {
    write_file(dir / "cut", text.substr(0, size));
    const process_result result =
        run_process(UNQUODREL_BINARY, {"cut", "out"}, dir.path().string());
    if (size == text.size()) {
      EXPECT_EQ(result.status, 0) << "the whole text";
    } else if (ends_in_a_cut_group(text, size)) {
      ++cuts_in_a_group;
      // Bad at its last line, the header being line 1.
      const auto last_item_end =
          static_cast<std::ptrdiff_t>(text.find_last_not_of("\r\n", size - 1));
      const auto last_line = std::count(text.begin(), text.begin() + last_item_end, '\n') + 1;
      EXPECT_EQ(result.status, 1) << "cut at " << size;
      const std::string lead = "Bad line " + std::to_string(last_line) + " in file";
      EXPECT_EQ(result.out, quoted_message(lead, "cut")) << "cut at " << size;
    }
  }
  EXPECT_GT(cuts_in_a_group, 100);
}

}  // namespace
}  // namespace quodrel::testing
