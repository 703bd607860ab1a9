// A run of either program in-process, through system calls the test
// chooses: a clean run gives the whole file and its report; short writes
// are continued and interrupted calls retried; an input removed while read
// is still read whole, one resized while read is a read failure. Also the
// owner of a replaced output and quodrel's outputs of many chunks. Every
// read, write and close failed in turn is the fault sweep's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/report.hpp"
#include "format/format.hpp"
#include "support/in_process_run.hpp"
#include "support/text_codec.hpp"

namespace quodrel::testing {
namespace {

// What each program reads: quodrel encodes a few thousand bytes read and
// written in small pieces; unquodrel decodes the text of 400,000 bytes,
// several of the decoder's input and output blocks, in pieces of 64 KiB.
struct run_case {
  run_program program;
  std::size_t data_size;
  std::size_t read_size;
  std::size_t write_size;
};

void PrintTo(const run_case& c, std::ostream* out) { *out << program_name(c.program); }

const std::array<run_case, 2> run_cases = {
    run_case{run_program::quodrel, 5000, small_read, small_write},
    run_case{run_program::unquodrel, 400'000, decoder_chunk, decoder_chunk}};

class InProcessRun : public ::testing::TestWithParam<run_case> {
 protected:
  void SetUp() override { write_file(dir / "in", input); }

  bool encodes() const { return GetParam().program == run_program::quodrel; }

  failing_calls capped() const { return capped_calls(GetParam().read_size, GetParam().write_size); }

  run_outcome run(platform::system_calls& calls) const {
    return run_with(calls, dir, GetParam().program);
  }

  // The file a whole run writes: quodrel's header, the input's path raised,
  // and its lines; unquodrel's bytes.
  std::string expected_output() const {
    if (!encodes()) {
      const bytes decoded = expected_decoding(data);
      return {decoded.begin(), decoded.end()};
    }
    std::string expected;
    for (const char c : dir / "in") {
      expected += format::header_char(c);
    }
    expected += "\r\n";
    for (const std::string& line : encode_lines(data).lines) {
      expected += line + "\r\n";
    }
    return expected;
  }

  std::string expected_report() const {
    const std::string output = expected_output();
    const auto in = static_cast<std::int64_t>(input.size());
    if (!encodes()) {
      const app::byte_counts counts{in, static_cast<std::int64_t>(output.size())};
      return std::string(app::decode_report_line(counts).text());
    }
    const std::size_t header = output.find("\r\n") + 2;
    const app::byte_counts counts{in, static_cast<std::int64_t>(output.size() - header)};
    return std::string(app::report_line(counts).text());
  }

  // Runs with `calls`, which must give the same report and file as a run
  // with plain calls; returns the size of that file.
  std::size_t expect_same_as_plain_run(platform::system_calls& calls) {
    failing_calls plain = capped();
    const run_outcome reference = run(plain);
    EXPECT_EQ(reference.status, 0);
    const std::string expected = read_file(dir / "out");

    const run_outcome outcome = run(calls);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.console.out_text, reference.console.out_text);
    EXPECT_EQ(read_file(dir / "out"), expected);
    return expected.size();
  }

  temp_dir dir;
  // Groups only, over several blocks and many lines.
  const bytes data = repeated(GetParam().data_size, 0x41);
  const std::string input = encodes() ? std::string(data.begin(), data.end()) : encoded_text(data);
};

TEST_P(InProcessRun, WholeRunSucceedsWithoutFaults) {
  failing_calls calls = capped();
  const run_outcome outcome = run(calls);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.console.out_text, expected_report());
  EXPECT_EQ(outcome.console.err_text, "");
  EXPECT_TRUE(read_file(dir / "out") == expected_output());  // not printed: large
  EXPECT_GT(calls.writes, 2);
}

TEST_P(InProcessRun, ShortWritesAreContinued) {
  failing_calls calls = capped();
  calls.short_writes = true;
  const std::size_t size = expect_same_as_plain_run(calls);
  EXPECT_GT(calls.writes, static_cast<int>(size) / 2);
}

TEST_P(InProcessRun, InterruptedCallsAreRetried) {
  failing_calls calls = capped();
  calls.interrupt_calls = true;
  expect_same_as_plain_run(calls);
  EXPECT_EQ(calls.interrupted_reads, calls.reads);
  EXPECT_EQ(calls.interrupted_writes, calls.writes);
}

// Removes the input's name after the first read, as another program might.
class vanishing_input_calls final : public platform::system_calls {
 public:
  explicit vanishing_input_calls(std::string path) : path_(std::move(path)) {}
  ssize_t read(int fd, void* buffer, std::size_t size) override {
    const ssize_t got = system_calls::read(fd, buffer, std::min(size, small_read));
    if (++reads == 1) {
      std::filesystem::remove(path_);
    }
    return got;
  }
  int reads = 0;

 private:
  std::string path_;
};

TEST_P(InProcessRun, InputRemovedDuringTheRunIsStillReadWhole) {
  // The open descriptor keeps the file's data until it is closed.
  vanishing_input_calls calls(dir / "in");
  expect_same_as_plain_run(calls);
  EXPECT_FALSE(std::filesystem::exists(dir / "in"));
  EXPECT_GT(calls.reads, 2);
}

TEST_P(InProcessRun, InputThatChangesSizeWhileReadIsAReadFailure) {
  // Cut to half, or grown by 80 zero bytes, which to unquodrel are also a
  // bad line past the text's end: the changed file is what fails.
  for (const std::size_t new_size : {input.size() / 2, input.size() + 80}) {
    write_file(dir / "in", input);
    changing_input_calls calls(dir / "in", new_size, small_read);
    const run_outcome outcome = run(calls);
    EXPECT_EQ(outcome.status, 1) << new_size;
    EXPECT_EQ(outcome.console.out_text, "\n?Error reading file \"" + (dir / "in") + "\"\n");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in"})) << new_size;
    EXPECT_GT(calls.reads, 1) << new_size;
  }
  write_file(dir / "in", input);
}

TEST_P(InProcessRun, InputRewrittenWithItsTimesPutBackIsAReadFailure) {
  // Same size, same modification time: only the change time shows it.
  changing_input_calls calls(dir / "in", input.size(), small_read, true);
  const run_outcome outcome = run(calls);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.console.out_text, "\n?Error reading file \"" + (dir / "in") + "\"\n");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in"}));
  EXPECT_EQ(std::filesystem::file_size(dir / "in"), input.size());
  write_file(dir / "in", input);
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, InProcessRun, ::testing::ValuesIn(run_cases),
                         [](const auto& param_info) {
                           return std::string(program_name(param_info.param.program));
                         });

// The file that replaces an output gets its owner and group; where the run
// may not give them, the output is written in place and keeps them. POSIX
// owners only: on Windows ReplaceFileW carries them over.
#if !defined(_WIN32)
TEST(ReplacedOutput, KeepsTheOwnerOrIsWrittenInPlace) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "only the superuser can give a file to another owner";
  }
  constexpr uid_t other_owner = 12345;
  constexpr gid_t other_group = 23456;
  temp_dir dir;
  write_file(dir / "in", repeated(5000, 0x41));
  for (const bool owner_refused : {false, true}) {
    write_file(dir / "out", std::string("an older file"));
    ASSERT_EQ(::chown((dir / "out").c_str(), other_owner, other_group), 0);
    struct stat before {};
    ASSERT_EQ(::stat((dir / "out").c_str(), &before), 0);
    failing_calls calls;
    calls.fail_owner = owner_refused;
    ASSERT_EQ(run_with(calls, dir).status, 0) << owner_refused;
    struct stat after {};
    ASSERT_EQ(::stat((dir / "out").c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, other_owner) << owner_refused;
    EXPECT_EQ(after.st_gid, other_group) << owner_refused;
    EXPECT_EQ(after.st_ino == before.st_ino, owner_refused);  // in place only when refused
    EXPECT_EQ(calls.renames, owner_refused ? 0 : 1);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in", "out"})) << owner_refused;
  }
}
#endif

// Lines are built at the end of the output's chunk; an output of several
// chunks has lines at every place of a chunk's end, each written whole:
// by the run, and past the writer's start by the writer.
struct many_case {
  std::size_t size;
  bytes (*make)(std::size_t);
  bool written_behind;  // the writer starts, where a helper can run
};

void PrintTo(const many_case& c, std::ostream* out) { *out << c.size << " bytes"; }

class ManyChunks : public ::testing::TestWithParam<many_case> {
 protected:
  void SetUp() override { write_file(dir / "in", input); }

  temp_dir dir;
  const bytes input = GetParam().make(GetParam().size);
};

TEST_P(ManyChunks, OutputIsTheHeaderAndEveryLineInOrder) {
  failing_calls calls;
  const run_outcome outcome = run_with(calls, dir);
  ASSERT_EQ(outcome.status, 0);
  std::string expected;
  for (const char c : dir / "in") {
    expected += format::header_char(c);
  }
  expected += "\r\n";
  for (const std::string& line : encode_lines(input).lines) {
    expected += line + "\r\n";
  }
  const std::string written = read_file(dir / "out");
  ASSERT_GT(written.size(), 2 * platform::write_chunk_size);
  EXPECT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected);  // not printed: megabytes
  EXPECT_GE(calls.writes, 3);
  // The writer starts at the first chunk handed over once the run has
  // written the direct bytes, fewer for a large input: two chunks past
  // them, one is surely behind.
  if (GetParam().written_behind && platform::helper_thread::worthwhile()) {
    EXPECT_GT(calls.writes_behind, 0);
  } else {
    EXPECT_EQ(calls.writes_behind, 0);
  }
}

TEST_P(ManyChunks, AFailedWriteAtAChunksEndEndsTheRun) {
  for (const int write : {1, 2}) {
    failing_calls calls;
    calls.fail_write = write;
    const run_outcome outcome = run_with(calls, dir);
    EXPECT_EQ(outcome.status, 1) << "write " << write;
    EXPECT_EQ(outcome.console.out_text, "\n?error writing file \"" + (dir / "out") + "\"\n");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in"})) << "write " << write;
  }
}

constexpr std::array<const char*, 4> many_case_names{"direct", "behind", "just_below_large",
                                                     "large_sparse"};

// 5 MiB of bytes and zero runs: some 3 MB of text, past two chunks, all
// written by the run; dense bytes whose text passes the writer's start by
// some 4 MiB, so that the writer writes the last chunks; and some 4 MiB of
// text from an input on either side of the size that starts the writer
// early: written by the run just below it, mostly by the writer from it.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ManyChunks,
    ::testing::Values(many_case{std::size_t{5} << 20, mixed_input, false},
                      many_case{static_cast<std::size_t>(platform::write_behind_after) / 4 * 3 +
                                    (std::size_t{3} << 20),
                                dense_input, true},
                      many_case{static_cast<std::size_t>(platform::large_input_size) - 1,
                                dense_then_zeros, false},
                      many_case{static_cast<std::size_t>(platform::large_input_size),
                                dense_then_zeros, true}),
    [](const auto& param_info) { return std::string(many_case_names.at(param_info.index)); });

}  // namespace
}  // namespace quodrel::testing
