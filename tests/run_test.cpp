// A run in-process, with chosen system calls made to fail: each failure ends
// the run with its message and status 1, prints no report and leaves no cut
// output behind.
#include <gtest/gtest.h>

#include <algorithm>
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

// Fails the n-th call of one kind (counting from 1); 0 fails none. The file
// layer reads and writes in large chunks, so a read or write size can be
// capped to make a small file take many calls.
class failing_calls final : public platform::system_calls {
 public:
  int fail_read = 0;
  int fail_write = 0;
  bool fail_close_of_output = false;
  bool short_writes = false;
  std::size_t read_size = 0;   // 0: as asked
  std::size_t write_size = 0;  // 0: as asked

  ssize_t read(int fd, void* buffer, std::size_t size) override {
    if (++reads == fail_read) {
      errno = EIO;
      return -1;
    }
    return system_calls::read(fd, buffer, read_size != 0 ? std::min(size, read_size) : size);
  }
  ssize_t write(int fd, const void* buffer, std::size_t size) override {
    output_fd = fd;
    if (++writes == fail_write) {
      errno = ENOSPC;
      return -1;
    }
    // Writing one byte at a time must still give the whole file.
    if (short_writes && size > 1) {
      size = 1;
    }
    return system_calls::write(fd, buffer, write_size != 0 ? std::min(size, write_size) : size);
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
  // Reads of 1000 bytes: the fifth is the last with data, the sixth finds
  // the end. Whole-chunk reads: the first gets all, the second the end.
  struct row {
    int n;
    std::size_t read_size;
  };
  for (const row r : {row{1, 0}, row{2, 0}, row{1, 1000}, row{2, 1000}, row{5, 1000}, row{6, 1000}}) {
    failing_calls calls;
    calls.fail_read = r.n;
    calls.read_size = r.read_size;
    expect_failure(calls, "Error reading file", "in");
    EXPECT_EQ(calls.reads, r.n) << "read " << r.n << " of " << r.read_size;
  }
}

TEST_F(FailedRun, WriteFailureAtAnyWrite) {
  // The output goes out in one write at close unless writes are capped:
  // then at 100 bytes a write it takes about 70.
  struct row {
    int n;
    std::size_t write_size;
  };
  for (const row r : {row{1, 0}, row{1, 100}, row{2, 100}, row{3, 100}, row{40, 100}}) {
    failing_calls calls;
    calls.fail_write = r.n;
    calls.write_size = r.write_size;
    expect_failure(calls, "error writing file", "out");
    EXPECT_EQ(calls.writes, r.n) << "write " << r.n << " of " << r.write_size;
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
