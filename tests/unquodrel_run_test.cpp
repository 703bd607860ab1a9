// unquodrel in-process, with chosen system calls made to fail: each failure
// ends the run with its message and status 1, prints no report and leaves no
// cut output behind. Also the report line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/decode_file.hpp"
#include "app/report.hpp"
#include "support/failing_calls.hpp"
#include "support/memory_source.hpp"
#include "support/temp_dir.hpp"
#include "support/text_codec.hpp"

namespace quodrel::testing {
namespace {

// The file layer reads and writes in large chunks: capped sizes make the run
// take many reads and writes.
constexpr std::size_t small_chunk = 64 * 1024;

failing_calls small_chunks() {
  failing_calls calls;
  calls.read_size = small_chunk;
  calls.write_size = small_chunk;
  return calls;
}

class UnquodrelFailedRun : public ::testing::Test {
 protected:
  void SetUp() override { write_file(dir / "in", text); }

  int run(failing_calls& calls) {
    const std::string in = dir / "in";
    const std::string out = dir / "out";
    const std::vector<const char*> args{"unquodrel", in.c_str(), out.c_str()};
    return app::run_unquodrel(args, calls, console);
  }

  void expect_failure(failing_calls& calls, const std::string& lead, const std::string& name) {
    EXPECT_EQ(run(calls), 1);
    EXPECT_EQ(console.out_text, "\n?" + lead + " \"" + (dir / name) + "\"\n");
    EXPECT_EQ(console.err_text, "");
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    EXPECT_EQ(read_file(dir / "in"), text);
  }

  temp_dir dir;
  // Several of the decoder's input and output blocks.
  const std::string text = encoded_text(repeated(400'000, 0x41));
  captured_console console;
};

TEST_F(UnquodrelFailedRun, WholeRunSucceedsWithoutFaults) {
  failing_calls calls = small_chunks();
  EXPECT_EQ(run(calls), 0);
  EXPECT_EQ(console.out_text, "Done, in: " + std::to_string(text.size()) + ", out: 400001\n");
  EXPECT_GT(calls.writes, 2);
}

TEST_F(UnquodrelFailedRun, ReadFailureAtAnyRead) {
  for (const int n : {1, 2, 3}) {
    failing_calls calls = small_chunks();
    calls.fail_read = n;
    console = {};
    expect_failure(calls, "Error reading file", "in");
  }
}

TEST_F(UnquodrelFailedRun, WriteFailureAtAnyWrite) {
  for (const int n : {1, 2, 3}) {
    failing_calls calls = small_chunks();
    calls.fail_write = n;
    console = {};
    expect_failure(calls, "error writing file", "out");
  }
}

TEST_F(UnquodrelFailedRun, CloseFailureOfTheOutput) {
  failing_calls calls = small_chunks();
  calls.fail_close_of_output = true;
  expect_failure(calls, "error writing file", "out");
}

TEST(UnquodrelReport, PrintsBothCountsIn64Bits) {
  struct row {
    app::byte_counts counts;
    const char* line;
  };
  for (const row& r :
       {row{{0, 0}, "Done, in: 0, out: 0\n"}, row{{10, 3}, "Done, in: 10, out: 3\n"},
        row{{6'842'105'266, 5'000'000'000}, "Done, in: 6842105266, out: 5000000000\n"}}) {
    EXPECT_EQ(app::decode_report_line(r.counts).text(), r.line);
  }
}

}  // namespace
}  // namespace quodrel::testing
