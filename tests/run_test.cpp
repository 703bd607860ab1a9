// A run in-process, with chosen system calls made to fail: each failure ends
// the run with its message and status 1, prints no report and leaves no cut
// output behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "app/encode_file.hpp"
#include "support/memory_source.hpp"
#include "support/temp_dir.hpp"

namespace quodrel::testing {
namespace {

class captured_console final : public platform::console {
 public:
  void out(std::string_view text) override { out_text.append(text); }
  void err(std::string_view text) override { err_text.append(text); }
  std::string out_text;
  std::string err_text;
};

// Fails the n-th call of one kind (counting from 1); 0 fails none.
class failing_calls final : public platform::system_calls {
 public:
  int fail_read = 0;
  int fail_write = 0;
  bool fail_close_of_output = false;
  bool short_writes = false;

  ssize_t read(int fd, void* buffer, std::size_t size) override {
    if (++reads == fail_read) {
      errno = EIO;
      return -1;
    }
    return system_calls::read(fd, buffer, size);
  }
  ssize_t write(int fd, const void* buffer, std::size_t size) override {
    output_fd = fd;
    if (++writes == fail_write) {
      errno = ENOSPC;
      return -1;
    }
    // Writing one byte at a time must still give the whole file.
    return system_calls::write(fd, buffer, short_writes && size > 1 ? 1 : size);
  }
  int close(int fd) override {
    const int result = system_calls::close(fd);
    if (fail_close_of_output && fd == output_fd) {
      errno = EIO;
      return -1;
    }
    return result;
  }

  int reads = 0;
  int writes = 0;
  int output_fd = -1;
};

struct run_outcome {
  int status;
  captured_console console;
};

run_outcome run_with(failing_calls& calls, const temp_dir& dir) {
  const std::string in = dir / "in";
  const std::string out = dir / "out";
  const std::vector<const char*> args{"quodrel", in.c_str(), out.c_str()};
  run_outcome outcome{0, {}};
  outcome.status = app::run_quodrel(args, calls, outcome.console);
  return outcome;
}

class FailedRun : public ::testing::Test {
 protected:
  void SetUp() override { write_file(dir / "in", input); }

  void expect_failure(failing_calls& calls, const std::string& lead, const std::string& name) {
    const run_outcome outcome = run_with(calls, dir);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.console.out_text, "\n?" + lead + " \"" + (dir / name) + "\"\n");
    EXPECT_EQ(outcome.console.err_text, "");
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    EXPECT_EQ(read_file(dir / "in"), std::string(input.begin(), input.end()));
  }

  temp_dir dir;
  const bytes input = repeated(5000, 0x41);  // several blocks and many lines
};

TEST_F(FailedRun, ReadFailureAtAnyRead) {
  for (const int n : {1, 2, 5}) {
    failing_calls calls;
    calls.fail_read = n;
    expect_failure(calls, "Error reading file", "in");
  }
}

TEST_F(FailedRun, WriteFailureAtAnyWrite) {
  for (const int n : {1, 2, 3, 40}) {
    failing_calls calls;
    calls.fail_write = n;
    expect_failure(calls, "error writing file", "out");
  }
}

TEST_F(FailedRun, CloseFailureOfTheOutput) {
  failing_calls calls;
  calls.fail_close_of_output = true;
  expect_failure(calls, "error writing file", "out");
}

TEST_F(FailedRun, ShortWritesAreContinued) {
  failing_calls whole_writes;
  const run_outcome reference = run_with(whole_writes, dir);
  ASSERT_EQ(reference.status, 0);
  const std::string expected = read_file(dir / "out");

  failing_calls calls;
  calls.short_writes = true;
  const run_outcome outcome = run_with(calls, dir);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.console.out_text, reference.console.out_text);
  EXPECT_EQ(read_file(dir / "out"), expected);
  EXPECT_GT(calls.writes, static_cast<int>(expected.size()) / 2);
}

}  // namespace
}  // namespace quodrel::testing
