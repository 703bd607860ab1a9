// End-to-end runs of both built programs where the files are not plain
// paths: "-" and the file standard output goes to, a report that cannot be
// printed, and a file-size limit. Each case runs for both programs: quodrel
// on bytes, unquodrel on the text of bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/both_programs.hpp"
#include "support/descriptor.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace quodrel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A directory with the program's input "in", and what a run from file to
// file makes of it: the output a run through the standard streams must
// match byte for byte, and its report.
class Streams : public ::testing::TestWithParam<program> {
 protected:
  void SetUp() override {
    write_file(dir / "in", input);
    const process_result reference = run({"in", "expected"});
    ASSERT_EQ(reference.status, 0) << reference.out;
    expected = read_file(dir / "expected");
    report = reference.out;
    fs::remove(dir / "expected");
  }

  process_result run(const std::vector<std::string>& args, process_options options = {}) const {
    options.directory = dir.path().string();
    return run_process(GetParam().binary, args, options);
  }
  // The same with standard input or standard output on a descriptor of the test's.
  process_result run_with_input(const std::vector<std::string>& args, const descriptor& in) const {
    process_options options;
    options.standard_input = in.fd();
    return run(args, options);
  }
  process_result run_with_output(const std::vector<std::string>& args, const descriptor& out) const {
    process_options options;
    options.standard_output = out.fd();
    return run(args, options);
  }

  // The expected output when the input is named `name` on the command line.
  std::string expected_from(const std::string& name) const {
    if (!GetParam().writes_header) {
      return expected;
    }
    return name + expected.substr(expected.find("\r\n"));
  }

  temp_dir dir;
  const std::string input = input_for(GetParam(), 300000, 5);
  std::string expected;
  std::string report;
};

TEST_P(Streams, DashAsOutputWritesStandardOutputAndReportsOnStandardError) {
  const process_result result = run({"in", "-"});
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(result.out == expected) << result.out.size() << " bytes, expected " << expected.size();
  EXPECT_EQ(result.err, report);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST_P(Streams, DashAsInputReadsStandardInputAndNamesItDash) {
  const descriptor in = open_for_reading(dir / "in");
  const process_result result = run_with_input({"-", "out"}, in);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, report);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(read_file(dir / "out") == expected_from("-"));
}

TEST_P(Streams, AFileNamedDashIsReachedThroughItsPath) {
  fs::rename(dir / "in", dir / "-");
  const process_result result = run({"./-", "out"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, report);
  EXPECT_TRUE(read_file(dir / "out") == expected_from("./-"));
}

// Standard output already open on a file: whatever names that file, the
// output goes through the descriptor from where it stands, so that what
// stood before it stays, and the report keeps out of it.
TEST_P(Streams, TheFileStandardOutputGoesToIsWrittenFromWhereItStands) {
  for (const std::string name : {"-", "/dev/stdout", "out"}) {
    write_file(dir / "out", std::string("kept\n"));
    const descriptor out = open_for_writing(dir / "out");
    ASSERT_EQ(::lseek(out.fd(), 0, SEEK_END), 5);
    const process_result result = run_with_output({"in", name}, out);
    EXPECT_EQ(result.status, 0) << name;
    EXPECT_EQ(result.err, report) << name;
    EXPECT_TRUE(read_file(dir / "out") == "kept\n" + expected) << name;
  }
}

TEST_P(Streams, ThroughAPipelineOfBothPrograms) {
  const std::string script = std::string("cat in | ") + QUODREL_BINARY + " - - | " +
                             UNQUODREL_BINARY + " - - > back";
  process_options options;
  options.directory = dir.path().string();
  const process_result result = run_process("/bin/sh", {"-c", script}, options);
  EXPECT_EQ(result.status, 0) << result.err;
  const std::string back = read_file(dir / "back");
  ASSERT_GE(back.size(), input.size());
  EXPECT_LE(back.size(), input.size() + 1);  // the one zero byte the format cannot tell
  EXPECT_TRUE(back.compare(0, input.size(), input) == 0);
}

// The input as standard input or as the file standard output goes to: the
// run is refused before anything is written, and the input stays whole.
TEST_P(Streams, SameFileThroughAStandardStreamIsRefused) {
  {
    const descriptor in = open_for_reading(dir / "in");
    const process_result result = run_with_input({"-", "in"}, in);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, quoted_message("error opening file", "in"));
  }
  for (const std::string name : {"-", "/dev/stdout"}) {
    const descriptor out = open_for_writing(dir / "in");
    const process_result result = run_with_output({"in", name}, out);
    EXPECT_EQ(result.status, 1) << name;
    EXPECT_EQ(result.err, quoted_message("error opening file", name)) << name;
  }
  EXPECT_TRUE(read_file(dir / "in") == input);
}

TEST_P(Streams, AFailedWriteToStandardOutputIsReportedOnStandardError) {
  const descriptor full = open_for_writing("/dev/full");
  const process_result result = run_with_output({"in", "-"}, full);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, quoted_message("error writing file", "-"));
}

TEST_P(Streams, AReportThatCannotBePrintedFailsTheRunButKeepsTheOutput) {
  const descriptor full = open_for_writing("/dev/full");
  const process_result result = run_with_output({"in", "out"}, full);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "\n?error writing report\n");
  EXPECT_TRUE(read_file(dir / "out") == expected);
}

TEST_P(Streams, AFileSizeLimitIsAWriteError) {
  for (const rlim_t limit : {rlim_t{1}, rlim_t{4096}, rlim_t{100000}}) {
    process_options options;
    options.file_size_limit = limit;
    const process_result result = run({"in", "out"}, options);
    EXPECT_EQ(result.signal, 0) << limit;
    EXPECT_EQ(result.status, 1) << limit;
    EXPECT_EQ(result.out, quoted_message("error writing file", "out")) << limit;
    EXPECT_FALSE(fs::exists(dir / "out")) << limit;
  }
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, Streams, ::testing::ValuesIn(both_programs),
                         program_name);

}  // namespace
}  // namespace quodrel::testing
