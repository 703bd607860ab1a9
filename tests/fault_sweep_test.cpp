// The fault sweep: a clean run of either program is counted, then each of
// its reads, writes, the close, the rename of the new file and every call
// that places the output is failed in turn, over a new, an existing, a symbolically and a hard-linked output.
// Each failure ends the run with its message and status 1, prints no
// report, keeps the input and leaves the output as it was (the hard-linked
// one, written in place, emptied).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/decode_in_parts.hpp"
#include "app/encode_in_parts.hpp"
#include "platform/files.hpp"
#include "platform/helper_thread.hpp"
#include "support/in_process_run.hpp"
#include "support/sanitizers.hpp"
#include "support/text_codec.hpp"

namespace quodrel::testing {
namespace {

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
// start. Also data groups only, read and written in capped pieces: a few
// thousand bytes for quodrel, for unquodrel the text of 400,000 bytes in
// pieces of 64 KiB, several of the decoder's blocks; and an input past the
// size from which it is converted in parts on threads of its own (by
// unquodrel as it is, by quodrel's run in parts when asked for).
enum class sweep_size {
  small_capped,
  chunks_direct,
  chunks_behind,
  large_sparse,
  groups_capped,
  in_parts
};

struct sweep_case {
  run_program program;
  output_kind output;
  sweep_size size;
};

std::string PrintToString(const sweep_case& c) {
  const std::string program = c.program == run_program::quodrel ? "quodrel_" : "unquodrel_";
  switch (c.size) {
    case sweep_size::small_capped:
      return program + PrintToString(c.output) + "_small";
    case sweep_size::chunks_direct:
      return program + PrintToString(c.output) + "_direct";
    case sweep_size::chunks_behind:
      return program + PrintToString(c.output) + "_behind";
    case sweep_size::large_sparse:
      return program + PrintToString(c.output) + "_large_sparse";
    case sweep_size::groups_capped:
      return program + PrintToString(c.output) + "_groups";
    case sweep_size::in_parts:
      return program + PrintToString(c.output) + "_in_parts";
  }
  return "unknown";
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
    case sweep_size::groups_capped:
      return repeated(5000, 0x41);
    case sweep_size::in_parts:
      // Groups with runs among them, some 17.7 MiB of text.
      return random_bytes(std::size_t{13} << 20, 41, 2, 12);
  }
  return {};
}

// What a sweep's program reads. unquodrel's output is smaller than its
// text, so its output passes the writer's start from a text of mostly zero
// runs, which stays below the size that it decodes in parts.
std::string sweep_file(const sweep_case& c) {
  if (c.program == run_program::quodrel && c.size == sweep_size::in_parts) {
    // Binary-like bytes past the size from which the run in parts takes them.
    const bytes data = random_bytes(app::encode_parts_after + (std::size_t{1} << 20), 41, 2, 12);
    return {data.begin(), data.end()};
  }
  if (c.program == run_program::quodrel) {
    const bytes data = sweep_input(c.size);
    return {data.begin(), data.end()};
  }
  constexpr std::size_t ring_bytes = platform::write_chunk_count * platform::write_chunk_size;
  const std::size_t behind_size =
      static_cast<std::size_t>(platform::write_behind_after) + 2 * ring_bytes;
  if (c.size == sweep_size::groups_capped) {
    return encoded_text(repeated(400'000, 0x41));
  }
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
    const bool quodrel = GetParam().program == run_program::quodrel;
    if (GetParam().size == sweep_size::in_parts && !quodrel) {
      // Parts are read, decoded and written by the run and its helpers.
      ASSERT_GE(input.size(), app::parts_after);
      ASSERT_GE(static_cast<std::size_t>(clean.reads), input.size() / app::part_text_size);
      ASSERT_EQ(clean.output_closes, 1);
      return;
    }
    if (quodrel && GetParam().size == sweep_size::in_parts &&
        app::encodes_in_parts(input.size(), (dir / "in").c_str())) {
      // Parts are read and encoded by the run and its helpers, their text
      // gathered for the writer.
      ASSERT_GE(static_cast<std::size_t>(clean.reads), input.size() / app::encode_part_bytes_size);
      ASSERT_GT(clean.writes_behind, 0);
      ASSERT_EQ(clean.output_closes, 1);
      return;
    }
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
    switch (GetParam().size) {
      case sweep_size::small_capped:
        return small_chunks();
      case sweep_size::groups_capped:
        return GetParam().program == run_program::quodrel
                   ? small_chunks()
                   : capped_calls(decoder_chunk, decoder_chunk);
      default:
        return failing_calls{};
    }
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
    expect_left_as_it_was(run(calls), message, point, true);
  }

  // Checks a failed run: its message, the input kept and the output as it
  // was; a hard-linked one, once its writing began, emptied.
  void expect_left_as_it_was(const run_outcome& outcome, const std::string& message,
                             const std::string& point, bool writing_began) const {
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
        EXPECT_EQ(read_file(dir / "other"), writing_began ? "" : older) << point;
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in", "other", "out"})) << point;
        break;
    }
  }

  // One failing run for each of the `count` calls of a clean run: the
  // field `fault` names the call that fails, counted from 1. Under
  // ThreadSanitizer, which looks for races between the run and its helpers
  // rather than at how each failure is met (every other build fails every
  // call), every thread_sanitizer_stride-th call and the last.
  void expect_each_can_fail(int failing_calls::*fault, int count, const std::string& message,
                            const std::string& call) {
    const int stride = under_thread_sanitizer ? thread_sanitizer_stride : 1;
    for (int n = 1; n <= count; n += stride) {
      expect_call_can_fail(fault, n, message, call);
    }
    if (count > 0 && (count - 1) % stride != 0) {
      expect_call_can_fail(fault, count, message, call);
    }
  }
  void expect_call_can_fail(int failing_calls::*fault, int n, const std::string& message,
                            const std::string& call) {
    failing_calls calls = sweep_calls();
    calls.*fault = n;
    expect_failure(calls, message, call + " " + std::to_string(n));
  }
  static constexpr int thread_sanitizer_stride = 8;

  // quodrel's in_parts case asks for the parts run.
  run_outcome run(platform::system_calls& calls) const {
    const bool parts = GetParam().size == sweep_size::in_parts;
    return run_with(calls, dir, GetParam().program,
                    parts ? app::large_inputs::in_parts : app::large_inputs::one_thread);
  }
  std::string read_message() const { return "\n?Error reading file \"" + (dir / "in") + "\"\n"; }
  std::string write_message() const { return "\n?error writing file \"" + (dir / "out") + "\"\n"; }
  std::string open_message() const { return "\n?error opening file \"" + (dir / "out") + "\"\n"; }

  temp_dir dir;
  const std::string older = "an older file";
  const std::string input = sweep_file(GetParam());
  std::uint64_t input_checksum = 0;
  failing_calls clean;
};

TEST_P(FaultSweep, EveryReadCanFail) {
  expect_each_can_fail(&failing_calls::fail_read, clean.reads, read_message(), "read");
}

TEST_P(FaultSweep, EveryWriteCanFail) {
  expect_each_can_fail(&failing_calls::fail_write, clean.writes, write_message(), "write");
}

TEST_P(FaultSweep, EveryWriteCanBeCutShortThenFail) {
  expect_each_can_fail(&failing_calls::short_write_then_fail, clean.writes, write_message(), "short write");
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

// Each call that finds the output's place, makes its new file, gives it the
// old one's attributes, names it or locks the output fails in turn: before
// the writing the run ends with the open error and changes nothing, even
// of an output it would write in place; after it, with the write error,
// the output as it was.
TEST_P(FaultSweep, EveryCallThatPlacesTheOutputCanFail) {
  ASSERT_GT(clean.placings, 0);
  for (int n = 1; n <= clean.placings; ++n) {
    failing_calls calls = sweep_calls();
    calls.fail_placing = n;
    prepare_output();
    const run_outcome outcome = run(calls);
    const bool writing_began = calls.writes > 0;
    const std::string point = "placing " + std::to_string(n) + " " + clean.placing_names[static_cast<std::size_t>(n - 1)];
    expect_left_as_it_was(outcome, writing_began ? write_message() : open_message(), point,
                          writing_began);
  }
}

// The kinds of output swept. On Windows a symbolic link takes a privilege
// to make and the C++ runtime counts no hard links: there the sweep covers
// a new and an existing file, and the programs' checks under wine a hard
// link (tests/windows).
#if defined(_WIN32)
constexpr std::array swept_outputs{output_kind::new_file, output_kind::existing_file};
#else
constexpr std::array swept_outputs{output_kind::new_file, output_kind::existing_file,
                                   output_kind::symbolic_link, output_kind::hard_link};
#endif

// The cases of one program: every kind of output over the small and the
// behind sizes, the kinds replaced whole over the direct one.
std::vector<sweep_case> sweep_cases(run_program program) {
  std::vector<sweep_case> cases;
  for (const sweep_size size :
       {sweep_size::small_capped, sweep_size::chunks_direct, sweep_size::chunks_behind}) {
    for (const output_kind output : swept_outputs) {
      if (output != output_kind::hard_link || size != sweep_size::chunks_direct) {
        cases.push_back({program, output, size});
      }
    }
  }
  return cases;
}

// quodrel's cases and a large input whose writer starts early; unquodrel's
// cases; both programs on an input they convert in parts, and on groups
// only.
std::vector<sweep_case> all_sweep_cases() {
  std::vector<sweep_case> cases = sweep_cases(run_program::quodrel);
  cases.push_back({run_program::quodrel, output_kind::new_file, sweep_size::large_sparse});
  const std::vector<sweep_case> decoding = sweep_cases(run_program::unquodrel);
  cases.insert(cases.end(), decoding.begin(), decoding.end());
  for (const output_kind output : swept_outputs) {
    cases.push_back({run_program::unquodrel, output, sweep_size::in_parts});
    cases.push_back({run_program::quodrel, output, sweep_size::in_parts});
  }
  for (const run_program program : {run_program::quodrel, run_program::unquodrel}) {
    cases.push_back({program, output_kind::new_file, sweep_size::groups_capped});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, FaultSweep, ::testing::ValuesIn(all_sweep_cases()),
    [](const auto& param_info) { return PrintToString(param_info.param); });

}  // namespace
}  // namespace quodrel::testing
