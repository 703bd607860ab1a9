// End-to-end runs of the built quodrel: what only it does with names,
// headers, reports and the files it writes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/both_programs.hpp"
#include "support/memory_source.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace quodrel::testing {
namespace {

namespace fs = std::filesystem;

bool is_empty_dir(const temp_dir& dir) { return fs::is_empty(dir.path()); }

TEST(QuodrelCommandLine, AnyPathGetsARunOrItsMessage) {
  const std::string too_long(5000, 'n');  // past the longest path the system takes
  // Line ends, control characters and bytes above 0x7F, which are not valid UTF-8 in this order.
  const std::string odd_bytes = "name\n\x01\x7f\x80\xff\r";
  {
    temp_dir dir;
    const process_result run = quodrel({too_long, "out"}, dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, quoted_message("Error opening file", too_long));
    EXPECT_TRUE(is_empty_dir(dir));
  }
  {
    temp_dir dir;
    write_file(dir / "in", bytes{1});
    const process_result run = quodrel({"in", too_long}, dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, quoted_message("error opening file", too_long));
  }
  {
    // Any byte but NUL may stand in a name. The header raises a..z and
    // writes CR and LF as '?', so that it stays one line and the text
    // decodes to the file.
    temp_dir dir;
    write_file(dir / odd_bytes, bytes{0x41});
    const process_result run = quodrel({odd_bytes, "out"}, dir);
    EXPECT_EQ(run.status, 0);
    // Only the LF and the CR become '?'; the four bytes between them pass unchanged.
    EXPECT_EQ(read_file(dir / "out"), "NAME?\x01\x7f\x80\xff?\r\n@@00\r\n");
    const process_result back = unquodrel({"out", "back"}, dir);
    EXPECT_EQ(back.status, 0);
    // The length is given because a plain C string would end at the NUL. One byte comes back as
    // two: the decoded file may carry one extra zero.
    EXPECT_EQ(read_file(dir / "back"), std::string("A\0", 2));
  }
}

TEST(Conversion, EncodesWholeFileAndReports) {
  struct row {
    const char* name;
    bytes input;
    std::string body;
    std::string report;
  };
  // The reported output size is that of the body, without the header line: "abcd" gives 8
  // characters and CR LF, so 4 of 10 is 40.00%. The empty file still has a body of 4 bytes, and
  // zero runs can take the figure past 100%.
  for (const row& r : {
           row{"b:Data.Bin", {}, "~2\r\n", "Done, in: 0, out: 4, efficiency: 0.00%\n"},
           row{"abcd", {0x41, 0x42, 0x43, 0x44}, "@D93A000\r\n",
               "Done, in: 4, out: 10, efficiency: 40.00%\n"},
           row{"zeros", repeated(78, 0), "~~~2\r\n", "Done, in: 78, out: 6, efficiency: 1300.00%\n"},
       }) {
    temp_dir dir;
    write_file(dir / r.name, r.input);
    const process_result run = quodrel({r.name, "out.txt"}, dir);
    EXPECT_EQ(run.status, 0) << r.name;
    EXPECT_EQ(run.out, r.report) << r.name;
    EXPECT_EQ(run.err, "");
    std::string header;
    // Raises ASCII letters alone, whatever the locale: "b:Data.Bin" becomes "B:DATA.BIN".
    for (const char c : std::string(r.name)) {
      header += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    EXPECT_EQ(read_file(dir / "out.txt"), header + "\r\n" + r.body) << r.name;
  }
}

TEST(Conversion, ReportsLineCountsOfLongerInputs) {
  struct row {
    std::size_t size;
    const char* report;
    std::size_t lines;
  };
  // Three bytes become four characters, then come "~2" and two bytes for each line end: 21 bytes
  // give 28 + 2 + 2 = 32, and 600 give 800 + 2 + 11 * 2 = 824.
  for (const row& r : {row{21, "Done, in: 21, out: 32, efficiency: 65.63%\n", 1},
                       row{600, "Done, in: 600, out: 824, efficiency: 72.82%\n", 11}}) {
    temp_dir dir;
    write_file(dir / "in", repeated(r.size, 0x77));
    const process_result run = quodrel({"in", "sub.out"}, dir);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, r.report);
    const std::string text = read_file(dir / "sub.out");
    EXPECT_TRUE(text.starts_with("IN\r\n"));
    EXPECT_TRUE(text.ends_with("~2\r\n"));
    std::size_t line_ends = 0;
    // Each search starts after the pair just found, so a line end is counted once; npos ends the
    // loop.
    for (std::size_t pos = 0; (pos = text.find("\r\n", pos)) != std::string::npos; pos += 2) {
      ++line_ends;
    }
    EXPECT_EQ(line_ends, r.lines + 1);  // the header line too
  }
}

// The header holds the whole path argument, "./" and directory included, not just the file's name.
TEST(Conversion, HeaderKeepsThePathAsGiven) {
  temp_dir dir;
  fs::create_directory(dir.path() / "Sub.Dir");
  write_file(dir / "Sub.Dir/mixed.Name", bytes{0x41});
  const process_result run = quodrel({"./Sub.Dir/mixed.Name", "out"}, dir);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(read_file(dir / "out"), "./SUB.DIR/MIXED.NAME\r\n@@00\r\n");
}

TEST(Conversion, TruncatesALongerExistingOutput) {
  temp_dir dir;
  write_file(dir / "in", bytes{0x41, 0x42, 0x43});
  write_file(dir / "out", std::string(10000, 'x'));
  EXPECT_EQ(quodrel({"in", "out"}, dir).status, 0);
  // 12 bytes in place of 10000: a run that wrote over the old file without cutting it would leave
  // x's behind.
  EXPECT_EQ(read_file(dir / "out"), "IN\r\n@D93~2\r\n");
}

TEST(Conversion, CreatesAnOrdinaryWritableFile) {
  temp_dir dir;
  write_file(dir / "in", bytes{1, 2, 3});
  // The mask is inherited by the program, so a file asked for with 0666 ends up as 0644, whatever
  // mask the tests were started with. It belongs to the whole test process, so it is put back
  // before the ASSERT, which may leave the function early.
  const mode_t old_mask = ::umask(022);
  const process_result run = quodrel({"in", "out"}, dir);
  ::umask(old_mask);
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(fs::status(dir / "out").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
}

}  // namespace
}  // namespace quodrel::testing
