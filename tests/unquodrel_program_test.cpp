// End-to-end runs of the built unquodrel: what only it does with headers and
// bad lines, texts cut after a data group among them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "format/format.hpp"
#include "support/both_programs.hpp"
#include "support/memory_source.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"
#include "support/text_codec.hpp"
#include "support/random_bytes.hpp"

namespace quodrel::testing {
namespace {

namespace fs = std::filesystem;

TEST(UnquodrelHeader, NameInItIsNeverWhereWeWrite) {
  for (const std::string header : {"../../etc/x", "../../ETC/X", "/bin/ls", "/BIN/LS"}) {
    temp_dir dir;
    fs::create_directories(dir.path() / "a/b");
    fs::create_directories(dir.path() / "etc");
    const std::string cwd = dir / "a/b";
    const auto ls_time =
        fs::exists("/bin/ls") ? fs::last_write_time("/bin/ls") : fs::file_time_type{};
    write_file(cwd + "/in.txt", header + "\r\n@D93~2\r\n");
    const process_result run = unquodrel({"in.txt", "out"}, cwd);
    EXPECT_EQ(run.status, 0) << header;
    EXPECT_EQ(run.out, unquodrel_report(header.size() + 10, 3)) << header;
    EXPECT_EQ(read_file(cwd + "/out"), "ABC") << header;
    EXPECT_TRUE(fs::is_empty(dir.path() / "etc")) << header;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(cwd)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"in.txt", "out"})) << header;
    if (fs::exists("/bin/ls")) {
      EXPECT_EQ(fs::last_write_time("/bin/ls"), ls_time);
    }
  }
}

TEST(UnquodrelBadLines, AreReportedAndLeaveTheOutputAsItWas) {
  struct row {
    const char* text;
    const char* message;
  };
  for (const row& r : {row{"", "\n?Bad line 1 in file \"in.txt\"\n"},
                       row{"NAME\r\n", "\n?Bad line 2 in file \"in.txt\"\n"},
                       row{"NAME\r\n@D93\r\n@D9\r\n", "\n?Bad line 3 in file \"in.txt\"\n"},
                       row{"NAME\r\n~2\r\n~1\r\n", "\n?Bad line 3 in file \"in.txt\"\n"}}) {
    temp_dir dir;
    write_file(dir / "in.txt", std::string(r.text));
    write_file(dir / "out", std::string("older content"));
    const process_result run = unquodrel({"in.txt", "out"}, dir);
    EXPECT_EQ(run.status, 1) << r.text;
    EXPECT_EQ(run.out, r.message) << r.text;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(dir / "out"), "older content") << r.text;
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in.txt", "out"})) << r.text;
  }
}

TEST(UnquodrelBadLines, FoundAfterManyBlocksStillRemoveTheOutput) {
  temp_dir dir;
  std::string text = encoded_text(random_bytes(1'000'000, 11, 0));
  text += "@D93?\r\n";
  const std::int64_t line = static_cast<std::int64_t>(std::count(text.begin(), text.end(), '\n'));
  write_file(dir / "in", text);
  const process_result run = unquodrel({"in", "out"}, dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, quoted_message("Bad line " + std::to_string(line) + " in file", "in"));
  EXPECT_FALSE(fs::exists(dir.path() / "out"));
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
