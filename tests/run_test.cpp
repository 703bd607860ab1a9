// A run in-process, with chosen system calls made to fail: each failure ends
// the run with its message and status 1, prints no report and leaves no cut
// output behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app/decode_file.hpp"
#include "app/encode_file.hpp"
#include "format/format.hpp"
#include "platform/files.hpp"
#include "support/failing_calls.hpp"
#include "support/memory_source.hpp"
#include "support/random_bytes.hpp"
#include "support/temp_dir.hpp"
#include "support/text_codec.hpp"

namespace quodrel::testing {
namespace {

struct run_outcome {
  int status;
  captured_console console;
};

// The file layer reads and writes in large chunks: small caps make a run of a
// few thousand bytes take many reads and writes, each a point that can fail.
constexpr std::size_t small_read = 512;
constexpr std::size_t small_write = 600;

failing_calls small_chunks() {
  failing_calls calls;
  calls.read_size = small_read;
  calls.write_size = small_write;
  return calls;
}

// Both programs meet the same file layer: quodrel on bytes, unquodrel on
// their text.
enum class sweep_program { quodrel, unquodrel };

run_outcome run_with(platform::system_calls& calls, const temp_dir& dir,
                     sweep_program program = sweep_program::quodrel) {
  const bool encodes = program == sweep_program::quodrel;
  const std::string in = dir / "in";
  const std::string out = dir / "out";
  const std::vector<const char*> args{encodes ? "quodrel" : "unquodrel", in.c_str(), out.c_str()};
  run_outcome outcome{0, {}};
  outcome.status = encodes ? app::run_quodrel(args, calls, outcome.console)
                           : app::run_unquodrel(args, calls, outcome.console);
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
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in"}));
    EXPECT_EQ(read_file(dir / "in"), std::string(input.begin(), input.end()));
  }

  // Runs with `calls`, which must give the same report and file as a run
  // with plain calls; returns the size of that file.
  std::size_t expect_same_as_plain_run(platform::system_calls& calls) {
    failing_calls plain = small_chunks();
    const run_outcome reference = run_with(plain, dir);
    EXPECT_EQ(reference.status, 0);
    const std::string expected = read_file(dir / "out");

    const run_outcome outcome = run_with(calls, dir);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.console.out_text, reference.console.out_text);
    EXPECT_EQ(read_file(dir / "out"), expected);
    return expected.size();
  }

  temp_dir dir;
  const bytes input = repeated(5000, 0x41);  // several blocks and many lines
};

TEST_F(FailedRun, ReadFailureAtAnyRead) {
  for (const int n : {1, 2, 5}) {
    failing_calls calls = small_chunks();
    calls.fail_read = n;
    expect_failure(calls, "Error reading file", "in");
  }
}

TEST_F(FailedRun, WriteFailureAtAnyWrite) {
  for (const int n : {1, 2, 3, 10}) {
    failing_calls calls = small_chunks();
    calls.fail_write = n;
    expect_failure(calls, "error writing file", "out");
  }
}

TEST_F(FailedRun, CloseFailureOfTheOutput) {
  failing_calls calls = small_chunks();
  calls.fail_close_of_output = true;
  expect_failure(calls, "error writing file", "out");
}

TEST_F(FailedRun, ShortWritesAreContinued) {
  failing_calls calls = small_chunks();
  calls.short_writes = true;
  const std::size_t size = expect_same_as_plain_run(calls);
  EXPECT_GT(calls.writes, static_cast<int>(size) / 2);
}

TEST_F(FailedRun, InterruptedCallsAreRetried) {
  failing_calls calls = small_chunks();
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

TEST_F(FailedRun, InputRemovedDuringTheRunIsStillReadWhole) {
  // The open descriptor keeps the file's data until it is closed.
  vanishing_input_calls calls(dir / "in");
  expect_same_as_plain_run(calls);
  EXPECT_FALSE(std::filesystem::exists(dir / "in"));
  EXPECT_GT(calls.reads, 2);
}

TEST_F(FailedRun, InputThatChangesSizeWhileReadIsAReadFailure) {
  for (const std::size_t new_size : {input.size() / 2, input.size() + 80}) {
    write_file(dir / "in", input);
    changing_input_calls calls(dir / "in", new_size, small_read);
    const run_outcome outcome = run_with(calls, dir);
    EXPECT_EQ(outcome.status, 1) << new_size;
    EXPECT_EQ(outcome.console.out_text, "\n?Error reading file \"" + (dir / "in") + "\"\n");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in"})) << new_size;
    EXPECT_GT(calls.reads, 1) << new_size;
  }
  write_file(dir / "in", input);
}

// The file that replaces an output gets its owner and group; where the run
// may not give them, the output is written in place and keeps them.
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

// 64-bit FNV-1a of a whole file: the input must be the same after every run.
std::uint64_t checksum(const std::string& path) {
  constexpr std::uint64_t fnv_offset = 14695981039346656037ULL;
  constexpr std::uint64_t fnv_prime = 1099511628211ULL;
  std::uint64_t hash = fnv_offset;
  for (const char c : read_file(path)) {
    hash = (hash ^ static_cast<unsigned char>(c)) * fnv_prime;
  }
  return hash;
}

// Bytes and zero runs of many lengths: the run reads several blocks and
// writes many lines of both kinds of item.
bytes mixed_input(std::size_t size) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> value(0, 255);
  std::uniform_int_distribution<int> run(1, 100);
  bytes data;
  while (data.size() < size) {
    const int v = value(rng);
    if (v < 8) {
      data.insert(data.end(), static_cast<std::size_t>(run(rng)), 0);
    } else {
      data.push_back(static_cast<std::uint8_t>(v));
    }
  }
  data.resize(size);
  return data;
}

// What the output path is before the run, and what a failed run must leave.
// An existing output is replaced whole or left as it was; one with a second
// hard link is written in place and emptied on failure.
enum class output_kind { new_file, existing_file, symbolic_link, hard_link };

std::string PrintToString(output_kind kind) {
  switch (kind) {
    case output_kind::new_file:
      return "new_file";
    case output_kind::existing_file:
      return "existing_file";
    case output_kind::symbolic_link:
      return "symbolic_link";
    case output_kind::hard_link:
      return "hard_link";
  }
  return "unknown";
}

// The runs a sweep fails call by call: a small file read and written in
// capped pieces, so that it takes many calls; a file of several whole
// chunks, all written by the run itself; and a file whose output passes the
// point where the writer starts, so that the last chunks are written behind
// the run while it encodes; and a file large enough for its writer to start
// early, whose text is mostly zero runs and so never reaches the usual
// start.
enum class sweep_size { small_capped, chunks_direct, chunks_behind, large_sparse };

struct sweep_case {
  sweep_program program;
  output_kind output;
  sweep_size size;
};

std::string PrintToString(const sweep_case& c) {
  const std::string program = c.program == sweep_program::quodrel ? "quodrel_" : "unquodrel_";
  switch (c.size) {
    case sweep_size::small_capped:
      return program + PrintToString(c.output) + "_small";
    case sweep_size::chunks_direct:
      return program + PrintToString(c.output) + "_direct";
    case sweep_size::chunks_behind:
      return program + PrintToString(c.output) + "_behind";
    case sweep_size::large_sparse:
      return program + PrintToString(c.output) + "_large_sparse";
  }
  return "unknown";
}

// Bytes with few zero runs: the text is some 4/3 of their size, so that
// output sizes are easily reached.
bytes dense_input(std::size_t size) { return random_bytes(size, 23, 2, 10); }

// Dense bytes for some 4 MiB of text, then zeros to `size`: a large input
// whose text stays far below the writer's usual start.
bytes dense_then_zeros(std::size_t size) {
  bytes made = dense_input(std::size_t{3} << 20);
  made.resize(size, 0);
  return made;
}

// A few thousand bytes; about four output chunks, all below the writer's
// start; and enough for the ring to go round twice past that start.
bytes sweep_input(sweep_size size) {
  constexpr std::size_t ring_bytes = platform::write_chunk_count * platform::write_chunk_size;
  switch (size) {
    case sweep_size::small_capped:
      return mixed_input(5000);
    case sweep_size::chunks_direct:
      return dense_input(3 * platform::write_chunk_size);
    case sweep_size::chunks_behind:
      return dense_input((static_cast<std::size_t>(platform::write_behind_after) + 2 * ring_bytes) /
                         4 * 3);
    case sweep_size::large_sparse:
      return dense_then_zeros(static_cast<std::size_t>(platform::large_input_size));
  }
  return {};
}

// What a sweep's program reads. unquodrel's output is smaller than its
// text, so its output passes the writer's start from a text of mostly zero
// runs, which stays below the size that it decodes in parts.
std::string sweep_file(const sweep_case& c) {
  if (c.program == sweep_program::quodrel) {
    const bytes data = sweep_input(c.size);
    return {data.begin(), data.end()};
  }
  constexpr std::size_t ring_bytes = platform::write_chunk_count * platform::write_chunk_size;
  const std::size_t behind_size =
      static_cast<std::size_t>(platform::write_behind_after) + 2 * ring_bytes;
  const bytes data = c.size == sweep_size::chunks_behind ? dense_then_zeros(behind_size)
                                                         : sweep_input(c.size);
  return encoded_text(data);
}

// Counts the calls of a clean run, then fails each one in turn: whatever the
// file layer's buffering makes of the run, every point is reached.
class FaultSweep : public ::testing::TestWithParam<sweep_case> {
 protected:
  void SetUp() override {
    write_file(dir / "in", input);
    input_checksum = checksum(dir / "in");
    failing_calls calls = sweep_calls();
    prepare_output();
    const run_outcome outcome = run(calls);
    ASSERT_EQ(outcome.status, 0);
    ASSERT_TRUE(outcome.console.out_text.starts_with("Done, in: " + std::to_string(input.size()) + ", "));
    clean = calls;
    // Several blocks and lines, or the sweep would prove little.
    ASSERT_GE(clean.reads, 3);
    ASSERT_GE(clean.writes, 3);
    // The input is always read by the run; the output only past the
    // writer's start by a writer of its own.
    ASSERT_EQ(clean.reads_behind, 0);
    const bool behind = GetParam().size == sweep_size::chunks_behind ||
                        GetParam().size == sweep_size::large_sparse;
    if (behind && platform::helper_thread::worthwhile()) {
      ASSERT_GT(clean.writes_behind, 0);
      ASSERT_LT(clean.writes_behind, clean.writes);
    } else {
      ASSERT_EQ(clean.writes_behind, 0);
    }
    ASSERT_EQ(clean.output_closes, 1);
  }

  failing_calls sweep_calls() const {
    return GetParam().size == sweep_size::small_capped ? small_chunks() : failing_calls{};
  }

  void prepare_output() {
    std::filesystem::remove(dir / "out");
    std::filesystem::remove(dir / "other");
    switch (GetParam().output) {
      case output_kind::new_file:
        break;
      case output_kind::existing_file:
        write_file(dir / "out", older);
        break;
      case output_kind::symbolic_link:
        write_file(dir / "other", older);
        std::filesystem::create_symlink("other", dir.path() / "out");
        break;
      case output_kind::hard_link:
        write_file(dir / "out", older);
        std::filesystem::create_hard_link(dir / "out", dir / "other");
        break;
    }
  }

  // Runs with `calls` on a freshly prepared output and checks the failure.
  void expect_failure(failing_calls& calls, const std::string& message, const std::string& point) {
    prepare_output();
    const run_outcome outcome = run(calls);
    EXPECT_EQ(outcome.status, 1) << point;
    EXPECT_EQ(outcome.console.out_text, message) << point;
    EXPECT_EQ(outcome.console.err_text, "") << point;
    EXPECT_EQ(checksum(dir / "in"), input_checksum) << point;
    switch (GetParam().output) {
      case output_kind::new_file:
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in"})) << point;
        break;
      case output_kind::existing_file:
        EXPECT_EQ(read_file(dir / "out"), older) << point;
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in", "out"})) << point;
        break;
      case output_kind::symbolic_link:
        // The link is kept, and the file it names as it was.
        EXPECT_TRUE(std::filesystem::is_symlink(dir / "out")) << point;
        EXPECT_EQ(read_file(dir / "other"), older) << point;
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in", "other", "out"})) << point;
        break;
      case output_kind::hard_link:
        // Written in place: both names stay, the file emptied, never left cut.
        EXPECT_EQ(std::filesystem::hard_link_count(dir / "out"), 2U) << point;
        EXPECT_EQ(std::filesystem::file_size(dir / "other"), 0U) << point;
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in", "other", "out"})) << point;
        break;
    }
  }

  run_outcome run(platform::system_calls& calls) const {
    return run_with(calls, dir, GetParam().program);
  }
  std::string read_message() const { return "\n?Error reading file \"" + (dir / "in") + "\"\n"; }
  std::string write_message() const { return "\n?error writing file \"" + (dir / "out") + "\"\n"; }

  temp_dir dir;
  const std::string older = "an older file";
  const std::string input = sweep_file(GetParam());
  std::uint64_t input_checksum = 0;
  failing_calls clean;
};

TEST_P(FaultSweep, EveryReadCanFail) {
  for (int n = 1; n <= clean.reads; ++n) {
    failing_calls calls = sweep_calls();
    calls.fail_read = n;
    expect_failure(calls, read_message(), "read " + std::to_string(n));
  }
}

TEST_P(FaultSweep, EveryWriteCanFail) {
  for (int n = 1; n <= clean.writes; ++n) {
    failing_calls calls = sweep_calls();
    calls.fail_write = n;
    expect_failure(calls, write_message(), "write " + std::to_string(n));
  }
}

TEST_P(FaultSweep, EveryWriteCanBeCutShortThenFail) {
  for (int n = 1; n <= clean.writes; ++n) {
    failing_calls calls = sweep_calls();
    calls.short_write_then_fail = n;
    expect_failure(calls, write_message(), "short write " + std::to_string(n));
  }
}

TEST_P(FaultSweep, TheCloseOfTheOutputCanFail) {
  failing_calls calls = sweep_calls();
  calls.fail_close_of_output = true;
  expect_failure(calls, write_message(), "close");
}

TEST_P(FaultSweep, TheRenameOfTheNewFileCanFail) {
  // A hard-linked output is written in place: it has no new file to rename.
  failing_calls calls = sweep_calls();
  calls.fail_rename = true;
  if (GetParam().output == output_kind::hard_link) {
    prepare_output();
    EXPECT_EQ(run(calls).status, 0);
    EXPECT_EQ(calls.renames, 0);
    return;
  }
  expect_failure(calls, write_message(), "rename");
  EXPECT_EQ(calls.renames, 1);
}

// The cases of one program: every kind of output over the small and the
// behind sizes, the kinds replaced whole over the direct one.
std::vector<sweep_case> sweep_cases(sweep_program program) {
  std::vector<sweep_case> cases;
  for (const sweep_size size :
       {sweep_size::small_capped, sweep_size::chunks_direct, sweep_size::chunks_behind}) {
    for (const output_kind output : {output_kind::new_file, output_kind::existing_file,
                                     output_kind::symbolic_link, output_kind::hard_link}) {
      if (output != output_kind::hard_link || size != sweep_size::chunks_direct) {
        cases.push_back({program, output, size});
      }
    }
  }
  return cases;
}

// quodrel's cases and a large input whose writer starts early; unquodrel's
// cases below the size it decodes in parts, whose failures its own tests sweep.
std::vector<sweep_case> all_sweep_cases() {
  std::vector<sweep_case> cases = sweep_cases(sweep_program::quodrel);
  cases.push_back({sweep_program::quodrel, output_kind::new_file, sweep_size::large_sparse});
  const std::vector<sweep_case> decoding = sweep_cases(sweep_program::unquodrel);
  cases.insert(cases.end(), decoding.begin(), decoding.end());
  return cases;
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, FaultSweep, ::testing::ValuesIn(all_sweep_cases()),
    [](const auto& param_info) { return PrintToString(param_info.param); });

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
