// Every kernel against the reference state machine: the same lines and the
// same count for random, zero-heavy and adversarial inputs, with block and
// line boundaries put at every position. Each available kernel is forced on
// in turn, the scalar one included on a processor that has SIMD.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <numeric>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#if defined(__aarch64__)
#include <sys/auxv.h>
#endif

#include "encoder/bulk_encoder.hpp"
#include "encoder/encoder_item_loop.hpp"
#include "encoder/line_encoder.hpp"
#include "format/format.hpp"
#include "kernels/kernel.hpp"
#include "support/kernel_params.hpp"
#include "support/memory_source.hpp"
#include "support/random_bytes.hpp"

namespace quodrel::kernels {
// Test names and messages show the kernel by name.
void PrintTo(kernel k, std::ostream* os) { *os << kernel_name(k); }
}  // namespace quodrel::kernels

namespace quodrel::testing {
namespace {

using kernels::kernel;

// The first `first_span` bytes alone, then spans of `span_size` (0: the
// rest), so that a span boundary lands anywhere.
encoded encode_split(std::span<const std::uint8_t> data, kernel k, std::size_t first_span,
                     std::size_t span_size = 0) {
  memory_source source(data, {span_size}, first_span);
  return encode_lines(source, k);
}

// True when `k` gives the reference's lines and count; the first
// difference is reported with `what`.
::testing::AssertionResult same_as_reference(std::span<const std::uint8_t> data, kernel k,
                                             std::size_t first_span, std::size_t span_size,
                                             const std::string& what) {
  const encoded expected = encode_split(data, kernel::reference, first_span, span_size);
  const encoded actual = encode_split(data, k, first_span, span_size);
  if (!expected.fault.empty() || !actual.fault.empty()) {
    return ::testing::AssertionFailure() << what << ": " << expected.fault << actual.fault;
  }
  if (actual.in_count != expected.in_count) {
    return ::testing::AssertionFailure() << what << ": in_count " << actual.in_count << " instead of "
                                         << expected.in_count;
  }
  const std::size_t lines = std::min(actual.lines.size(), expected.lines.size());
  for (std::size_t i = 0; i < lines; ++i) {
    if (actual.lines[i] != expected.lines[i]) {
      return ::testing::AssertionFailure() << what << ": line " << i << " is \"" << actual.lines[i]
                                           << "\" instead of \"" << expected.lines[i] << "\"";
    }
  }
  if (actual.lines.size() != expected.lines.size()) {
    return ::testing::AssertionFailure() << what << ": " << actual.lines.size()
                                         << " lines instead of " << expected.lines.size();
  }
  return ::testing::AssertionSuccess();
}

// Features to move across every position of a line and a group.
std::vector<std::pair<std::string, bytes>> adversarial_patterns() {
  std::vector<std::pair<std::string, bytes>> patterns;
  const bytes filler = repeated(40, 0x5A);
  for (const std::size_t run : {1U, 2U, 3U, 76U, 77U, 78U, 79U, 80U, 155U, 156U, 157U}) {
    patterns.emplace_back("run of " + std::to_string(run),
                          concat({repeated(run, 0), filler, repeated(run, 0)}));
  }
  patterns.emplace_back("lone zeros", concat({{0x00, 0x41, 0x00, 0x00, 0x42, 0x00}, filler,
                                              {0x00, 0x43}, filler, {0x00}}));
  patterns.emplace_back("zero first bytes", concat({{0x00, 0x01, 0x02, 0x00, 0x03, 0x04},
                                                    {0x05, 0x00, 0x00, 0x00, 0x06, 0x00}}));
  patterns.emplace_back("ones and zeros", concat({repeated(7, 0xFF), repeated(2, 0), repeated(5, 0xFF),
                                                  repeated(1, 0), repeated(60, 0x80)}));
  return patterns;
}

class KernelMatchesReference : public KernelTest {};

TEST_P(KernelMatchesReference, OnRandomInputsWithEverySpanSize) {
  struct mix {
    int zero_percent;
    int longest_run;
  };
  unsigned seed = 1;
  for (const mix m : {mix{0, 1}, mix{5, 3}, mix{20, 8}, mix{50, 100}, mix{90, 200}}) {
    for (const std::size_t size : {0U, 1U, 2U, 3U, 56U, 57U, 58U, 499U, 500U, 501U, 1501U, 5000U}) {
      const bytes input = random_bytes(size, seed++, m.zero_percent, m.longest_run);
      for (std::size_t span_size = 0; span_size <= 64; ++span_size) {
        ASSERT_TRUE(same_as_reference(input, GetParam(), 0, span_size,
                                      "size " + std::to_string(size) + ", " +
                                          std::to_string(m.zero_percent) + "% zeros, spans of " +
                                          std::to_string(span_size)));
      }
    }
  }
}

TEST_P(KernelMatchesReference, WithASpanBoundaryAtEveryPosition) {
  unsigned seed = 100;
  for (const int zero_percent : {0, 10, 60}) {
    const bytes input = random_bytes(1200, seed++, zero_percent, 90);
    for (std::size_t first = 1; first <= input.size(); ++first) {
      ASSERT_TRUE(same_as_reference(input, GetParam(), first, 0,
                                    std::to_string(zero_percent) + "% zeros, first span of " +
                                        std::to_string(first)));
    }
  }
}

TEST_P(KernelMatchesReference, WithEveryFeatureAtEveryLinePosition) {
  // A leading "~2" item moves what follows by two characters, the non-zero
  // prefix by whole groups and by group phase: together every position.
  for (const auto& [name, pattern] : adversarial_patterns()) {
    for (const bool run_first : {false, true}) {
      for (std::size_t prefix = 0; prefix <= 60; ++prefix) {
        const bytes input = concat({repeated(run_first ? 2 : 0, 0), repeated(prefix, 0x41), pattern,
                                    repeated(prefix, 0x42), pattern});
        for (const std::size_t span_size : {0U, 1U, 5U, 100U}) {
          ASSERT_TRUE(same_as_reference(input, GetParam(), 0, span_size,
                                        name + " after " + std::to_string(prefix) + " bytes" +
                                            (run_first ? " and a run" : "") + ", spans of " +
                                            std::to_string(span_size)));
        }
      }
    }
  }
}

TEST_P(KernelMatchesReference, WithRunsOfEveryLengthAtEveryAlignment) {
  // The prefix moves the run through every group phase and, by whole
  // groups and a leading "~2", through every position of a line; the first
  // block ends inside the run, at its end, or not at all.
  const bytes filler = random_bytes(60, 5, 0, 1);
  for (std::size_t run = 1; run <= 200; ++run) {
    for (const bool run_first : {false, true}) {
      for (std::size_t prefix = 0; prefix <= 78; ++prefix) {
        const bytes lead = run_first ? bytes{0x00, 0x00} : bytes{};
        const bytes input = concat({lead, repeated(prefix, 0x41), repeated(run, 0), {0x42}, filler,
                                    repeated(run, 0)});
        const std::size_t run_end = lead.size() + prefix + run;
        for (const std::size_t first_span : {std::size_t{0}, run_end, run_end - run / 2}) {
          ASSERT_TRUE(same_as_reference(input, GetParam(), first_span, 0,
                                        "run of " + std::to_string(run) + " after " +
                                            std::to_string(prefix) + " bytes" +
                                            (run_first ? " and a run" : "") + ", first span of " +
                                            std::to_string(first_span)));
        }
      }
    }
  }
}

TEST_P(KernelMatchesReference, OnZerosOfEveryLengthAndTheirEnds) {
  for (std::size_t zeros = 0; zeros <= 400; ++zeros) {
    for (const bytes& after : {bytes{}, bytes{0x41}, bytes{0x00, 0x41}, bytes{0x41, 0x00}}) {
      const bytes input = concat({repeated(zeros, 0), after, repeated(zeros % 7, 0)});
      ASSERT_TRUE(same_as_reference(input, GetParam(), 0, 0,
                                    std::to_string(zeros) + " zeros, then " +
                                        std::to_string(after.size()) + " bytes"));
    }
  }
}

TEST_P(KernelMatchesReference, OnALongInputWithAZeroFirstByteInEveryBlock) {
  // A long input without zeros, read in place, walks its lines through
  // many marked stretches; a zero group every 497 bytes moves the boundary
  // between bulk and bytes across them.
  bytes input = random_bytes(100000, 7, 0, 1);
  std::replace(input.begin(), input.end(), std::uint8_t{0}, std::uint8_t{1});
  for (std::size_t pos = 0; pos < input.size(); pos += 497) {
    input[pos] = 0;
  }
  ASSERT_TRUE(same_as_reference(input, GetParam(), 0, 0, "100000 bytes"));
}

// A span read in place leaves its rest staged once fewer than span_reserve
// bytes are left, and the lines go on in the next span once they have taken
// the staged bytes. The first span's end moves over every position of a
// line about there, for lines of groups, of items and of long runs; the
// spans after it are one byte, short, about the reserve, or the rest.
TEST_P(KernelMatchesReference, WithTheFirstSpanEndingAtEveryPositionWhereItIsStaged) {
  using encoding::stream_encoder;
  constexpr std::size_t reserve = stream_encoder::span_reserve;
  struct mix {
    int zero_percent;
    int longest_run;
  };
  unsigned seed = 500;
  for (const mix m : {mix{0, 1}, mix{25, 6}, mix{70, 300}}) {
    const bytes input = random_bytes(3 * stream_encoder::staging_size, seed++, m.zero_percent, m.longest_run);
    for (std::size_t first = reserve - 1; first <= reserve + 120; ++first) {
      for (const std::size_t then : {std::size_t{0}, std::size_t{1}, std::size_t{100}, reserve - 1,
                                     reserve, stream_encoder::staging_size}) {
        ASSERT_TRUE(same_as_reference(input, GetParam(), first, then,
                                      std::to_string(m.zero_percent) + "% zeros, first span of " +
                                          std::to_string(first) + ", then of " + std::to_string(then)));
      }
    }
  }
}

TEST_P(KernelMatchesReference, WithTheFirstSpanEndingAtEveryPositionOfALineOfRuns) {
  // Lines of longest runs take the most input: the first span's end moves
  // over a whole such line past the reserve, inside runs and at their ends.
  using encoding::stream_encoder;
  constexpr std::size_t reserve = stream_encoder::span_reserve;
  bytes input = repeated(3 * stream_encoder::staging_size, 0);
  for (std::size_t pos = 1000; pos < input.size(); pos += 1000) {
    input[pos] = 0x41;
  }
  for (std::size_t first = reserve - 1; first <= reserve + encoding::line_encoder::most_line_input; ++first) {
    for (const std::size_t then : {std::size_t{0}, std::size_t{100}}) {
      std::string note = "zeros, first span of ";
      note += std::to_string(first);
      note += ", then of ";
      note += std::to_string(then);
      ASSERT_TRUE(same_as_reference(input, GetParam(), first, then, note));
    }
  }
}

// Every call of the encoder in a window of only the room a line needs, at
// another offset each time (memory_source.hpp), in spans of `span_size`.
encoded encode_in_windows(std::span<const std::uint8_t> data, kernel k, std::size_t span_size) {
  memory_source source(data, span_size);
  encoded result = encode_lines_in_windows(source, k);
  EXPECT_EQ(result.fault, "");
  return result;
}

void expect_same_lines_in_windows(kernel k) {
  unsigned seed = 300;
  for (const int zero_percent : {0, 20, 60, 95}) {
    const bytes input = random_bytes(6000, seed++, zero_percent, 100);
    for (const std::size_t span_size : {0U, 1U, 7U, 100U}) {
      const encoded expected = encode_split(input, kernel::reference, 0, span_size);
      const encoded actual = encode_in_windows(input, k, span_size);
      ASSERT_EQ(actual.lines, expected.lines)
          << zero_percent << "% zeros, spans of " << span_size;
      ASSERT_EQ(actual.in_count, expected.in_count);
    }
  }
}

TEST_P(KernelMatchesReference, WithEveryLineBuiltInAWindowOfItsOwn) {
  expect_same_lines_in_windows(GetParam());
}

TEST(ReferenceKernel, GivesTheSameLinesInAWindowOfItsOwn) {
  expect_same_lines_in_windows(kernel::reference);
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelMatchesReference, ::testing::ValuesIn(built_kernels()),
                         kernel_param_name);

// The bulk coders alone: they mark every zero byte, and their item loop
// gives the reference's characters for the bytes it takes, carries a lone
// zero first byte in its group, stops only at the line limit or at an item
// it cannot finish, and writes nothing outside the line window.
class BulkCoder : public KernelTest {};

// A block as the line encoder keeps it: the bytes, the slack behind them
// (filled with zeros, which must not look like part of a run) and their marks.
struct test_block {
  explicit test_block(const bytes& data)
      : held(data.size() + encoding::bulk::block_read_slack, 0),
        marks(encoding::bulk::marks_size(data.size()), 0xFF) {
    std::copy(data.begin(), data.end(), held.begin());
  }
  encoding::bulk::marked_block marked(const encoding::bulk::encoder_kernel& coder) {
    coder.mark_zeros(held, held.size() - encoding::bulk::block_read_slack, marks);
    return {held, marks, held.size() - encoding::bulk::block_read_slack};
  }
  bytes held;
  bytes marks;
};

TEST_P(BulkCoder, MarksEveryZeroByteAndNothingPastTheBlock) {
  const encoding::bulk::encoder_kernel* coder = encoding::bulk::encoder_for(GetParam());
  ASSERT_NE(coder, nullptr);
  std::vector<std::size_t> sizes(600);
  std::iota(sizes.begin(), sizes.end(), std::size_t{0});
  sizes.push_back(encoding::line_encoder::marked_block_size - 1);
  sizes.push_back(encoding::line_encoder::marked_block_size);
  for (const std::size_t size : sizes) {
    test_block block(random_bytes(size, static_cast<unsigned>(size), 30, 20));
    const encoding::bulk::marked_block marked = block.marked(*coder);
    for (std::size_t i = 0; i < size + encoding::bulk::block_read_slack; ++i) {
      const bool mark = ((unsigned{block.marks[i / 8]} >> (i % 8)) & 1U) != 0;
      ASSERT_EQ(mark, i < size && marked.bytes[i] == 0) << "byte " << i << " of " << size;
    }
  }
}

TEST_P(BulkCoder, TakesItemsAsTheReferenceDoesWithinTheWindow) {
  const encoding::bulk::encoder_kernel* coder = encoding::bulk::encoder_for(GetParam());
  ASSERT_NE(coder, nullptr);
  constexpr char guard = '#';
  constexpr char before = 'x';
  constexpr std::size_t window = encoding::bulk::line_room;
  const bytes source = random_bytes(200, 11, 0, 1);
  for (std::size_t groups = 0; groups <= 40; ++groups) {
    for (std::size_t zero_at = 0; zero_at <= groups; ++zero_at) {
      bytes in(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(groups * 3));
      for (std::size_t g = 0; g < groups; ++g) {
        in[g * 3 + 1] = static_cast<std::uint8_t>(in[g * 3 + 1] | 1U);  // no run begins ...
        if (g % 3 == 1) {
          in[g * 3] = 0;  // ... not even at a lone zero
        }
      }
      if (zero_at < groups) {
        in[zero_at * 3] = 0;  // ... but here, of 2 to 4 bytes
        in[zero_at * 3 + 1] = 0;
        in[zero_at * 3 + 2] = zero_at % 2 == 0 ? 0 : 0x41;
      }
      // The line may already hold groups: whole groups of "A", so that the
      // reference sees the same line.
      for (std::size_t start = 0; start < static_cast<std::size_t>(format::line_limit); start += 4) {
        test_block block(in);
        std::string area(window * 3, guard);
        char* const line = area.data() + window;
        std::fill(line, line + start, before);
        std::size_t len = start;
        const std::size_t taken =
            coder->encode_items(block.marked(*coder), 0, std::span<char, window>(line, window), len);
        const std::string what = std::to_string(groups) + " groups, run at " +
                                 std::to_string(zero_at) + ", line from " + std::to_string(start);
        ASSERT_LE(taken, in.size()) << what;
        ASSERT_EQ(area.substr(0, window + start), std::string(window, guard) + std::string(start, before))
            << what;
        ASSERT_EQ(area.substr(window * 2), std::string(window, guard)) << what;
        // What the reference makes of the bytes taken, after the groups of
        // "A" and before one more (which ends a run they may end with): the
        // same characters, then that group and the end tail's run.
        const bytes a_group(3, 0x41);
        const encoded expected = encode_split(
            concat({repeated(start / 4 * 3, 0x41),
                    bytes(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(taken)), a_group}),
            kernel::reference, 0);
        const auto a_chars = format::encode_group(0x41, 0x41, 0x41);
        std::string expected_text;
        for (const std::string& l : expected.lines) {
          expected_text += l;
        }
        ASSERT_EQ(expected_text.substr(start), std::string(line + start, len - start) +
                                                   std::string(a_chars.begin(), a_chars.end()) + "~2")
            << what;
        const bool full = len >= static_cast<std::size_t>(format::line_limit);
        if (full) {
          ASSERT_EQ(expected.lines.front().size(), len) << what;
          continue;
        }
        // Stopped early: only fewer bytes than a group, or a run that goes
        // on to the end of the block, are left.
        const std::size_t left = in.size() - taken;
        ASSERT_TRUE(left < 3 || std::all_of(in.begin() + static_cast<std::ptrdiff_t>(taken), in.end(),
                                            [](std::uint8_t b) { return b == 0; }))
            << what << ": stopped with " << left << " bytes left";
      }
    }
  }
}

// The lines encode_item_lines builds in one call are those encode_items
// builds one by one from empty lines, each with its line end, the line it
// stops at unfinished included, and it keeps to its bounds: the lines'
// starts, their number and the room.
TEST_P(BulkCoder, BuildsLinesOfItemsAsTheItemLoopDoesLineByLine) {
  const encoding::bulk::encoder_kernel* coder = encoding::bulk::encoder_for(GetParam());
  ASSERT_NE(coder, nullptr);
  constexpr std::size_t window = encoding::bulk::line_room;
  const std::string line_end(format::line_end.begin(), format::line_end.end());
  const std::size_t size = encoding::line_encoder::marked_block_size;
  for (const int longest_run : {3, 20, 90}) {
    test_block block(random_bytes(size, static_cast<unsigned>(longest_run), 30, longest_run));
    const encoding::bulk::marked_block marked = block.marked(*coder);
    for (const std::size_t last_start : {std::size_t{0}, std::size_t{500}, size - encoding::line_encoder::line_reach}) {
      for (const std::size_t most_lines : {std::size_t{1}, std::size_t{7}, size}) {
        for (const std::size_t room : {window - 1, window, 10 * window + 3, 80 * window}) {
          std::string expected;
          std::string begun;
          bool stopped_begun = false;
          std::size_t pos = 0;
          std::size_t lines = 0;
          for (; lines < most_lines && pos <= last_start && room - expected.size() >= window; ++lines) {
            std::string line(window, '#');
            std::size_t len = 0;
            const std::size_t taken = coder->encode_items(marked, pos, std::span<char, window>(line.data(), window), len);
            pos += taken;
            if (len < static_cast<std::size_t>(format::line_limit)) {
              stopped_begun = true;
              begun = line.substr(0, len);
              break;
            }
            expected += line.substr(0, len) + line_end;
          }
          std::string out(room, '#');
          const encoding::bulk::lines_built built =
              coder->encode_item_lines(marked, 0, last_start, most_lines, std::span<char>(out.data(), room));
          const std::string what = "runs to " + std::to_string(longest_run) + ", starts to " +
                                   std::to_string(last_start) + ", " + std::to_string(most_lines) +
                                   " lines, room " + std::to_string(room);
          ASSERT_EQ(built.lines, lines) << what;
          ASSERT_EQ(built.bytes, pos) << what;
          ASSERT_EQ(out.substr(0, built.chars), expected) << what;
          ASSERT_EQ(built.begun, stopped_begun) << what;
          ASSERT_EQ(out.substr(built.chars, built.begun_chars), begun) << what;
        }
      }
    }
  }
}

TEST_P(BulkCoder, EncodesAWholeLineOnlyWhenNoRunBeginsInIt) {
  const encoding::bulk::encoder_kernel* coder = encoding::bulk::encoder_for(GetParam());
  ASSERT_NE(coder, nullptr);
  constexpr char guard = '#';
  constexpr std::size_t window = encoding::bulk::line_room;
  constexpr std::size_t line_bytes = 57;
  bytes source = random_bytes(line_bytes, 21, 0, 1);
  for (std::size_t g = 0; g < line_bytes / 3; g += 3) {
    source[g * 3] = 0;  // lone zeros, which groups carry
    source[g * 3 + 1] = static_cast<std::uint8_t>(source[g * 3 + 1] | 1U);
  }
  // Each case: where a run begins (none past the line), and the bytes left.
  for (std::size_t run_at = 0; run_at <= line_bytes / 3; ++run_at) {
    for (const std::size_t left : {line_bytes - 1, line_bytes, line_bytes + 40}) {
      bytes in = concat({source, repeated(left - std::min(left, line_bytes), 0x41)});
      in.resize(left);
      if (run_at < line_bytes / 3) {
        in[run_at * 3] = 0;
        in[run_at * 3 + 1] = 0;
      }
      test_block block(in);
      std::string area(window * 3, guard);
      char* const line = area.data() + window;
      const std::size_t taken =
          coder->encode_line(block.held.data(), left, std::span<char, window>(line, window));
      const std::string what = "run at group " + std::to_string(run_at) + ", " +
                               std::to_string(left) + " bytes left";
      const bool whole = run_at == line_bytes / 3 && left >= line_bytes;
      ASSERT_EQ(taken, whole ? line_bytes : 0U) << what;
      ASSERT_EQ(area.substr(0, window), std::string(window, guard)) << what;
      ASSERT_EQ(area.substr(window + 76), std::string(window * 2 - 76, guard)) << what;
      if (whole) {
        const encoded expected = encode_split(bytes(in.begin(), in.begin() + line_bytes),
                                              kernel::reference, 0);
        ASSERT_EQ(std::string(line, 76), expected.lines.front()) << what;
      }
    }
  }
}

TEST_P(BulkCoder, MarksCountTheZerosAtTheFront) {
  const encoding::bulk::encoder_kernel* coder = encoding::bulk::encoder_for(GetParam());
  ASSERT_NE(coder, nullptr);
  for (std::size_t size = 0; size <= 100; ++size) {
    for (std::size_t first_non_zero = 0; first_non_zero <= size; ++first_non_zero) {
      for (const std::size_t lead : {0U, 1U, 5U, 8U}) {
        bytes in(lead + size, 0);
        std::fill_n(in.begin(), lead, 0x01);
        if (first_non_zero < size) {
          in[lead + first_non_zero] = 0x80;
          std::fill(in.begin() + static_cast<std::ptrdiff_t>(lead + first_non_zero) + 1, in.end(), 0x01);
        }
        test_block block(in);
        const encoding::bulk::marked_block marked = block.marked(*coder);
        ASSERT_EQ(encoding::bulk::count_marked_zeros(marked, lead, size), first_non_zero)
            << "size " << size << " after " << lead;
        const std::size_t most = size / 2;
        ASSERT_EQ(encoding::bulk::count_marked_zeros(marked, lead, most), std::min(first_non_zero, most))
            << "size " << size << " after " << lead << ", at most " << most;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, BulkCoder, ::testing::ValuesIn(built_kernels()), kernel_param_name);

TEST(KernelChoice, ReferenceFirstScalarAlwaysBestLast) {
  const auto kernels = kernels::available_kernels();
  ASSERT_GE(kernels.size(), 2U);
  EXPECT_EQ(kernels[0], kernel::reference);
  EXPECT_EQ(kernels[1], kernel::scalar);
  EXPECT_EQ(kernels::best_kernel(), kernels.back());
  std::set<std::string_view> names;
  for (const kernel k : kernels) {
    names.insert(kernels::kernel_name(k));
    EXPECT_TRUE(kernels::processor_has(k)) << kernels::kernel_name(k);
  }
  EXPECT_EQ(names.size(), kernels.size());
  EXPECT_EQ(encoding::bulk::encoder_for(kernel::reference), nullptr);
}

// QUODREL_KERNEL's value: a kernel this processor runs is chosen by its
// name; any other value is refused, saying why, and the best is used.
TEST(KernelChoice, ByNameTakesOnlyAKernelThisProcessorRuns) {
  std::array<char, 192> room{};
  for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
    const auto choice = kernels::choose_kernel(unset, room);
    EXPECT_EQ(choice.chosen, kernels::best_kernel());
    EXPECT_TRUE(choice.refusal.empty());
  }
  for (const kernel k : kernels::available_kernels()) {
    const std::string name(kernels::kernel_name(k));
    const auto choice = kernels::choose_kernel(name.c_str(), room);
    EXPECT_EQ(choice.chosen, k) << name;
    EXPECT_TRUE(choice.refusal.empty()) << name;
  }
  struct refused {
    std::string name;
    std::string why;
  };
  std::vector<refused> refusals{{"no_such_kernel", "names no kernel"},
                                {"AVX2", "names no kernel"},
                                {"avx2 ", "names no kernel"}};
  for (unsigned value = 0; value <= static_cast<unsigned>(kernel::wasm_simd); ++value) {
    const auto k = static_cast<kernel>(value);
    if (!kernels::is_built(k)) {
      refusals.push_back({std::string(kernels::kernel_name(k)), "names a kernel not built here"});
    } else if (!kernels::processor_has(k)) {
      refusals.push_back(
          {std::string(kernels::kernel_name(k)), "names a kernel this processor lacks"});
    }
  }
  for (const refused& r : refusals) {
    const auto choice = kernels::choose_kernel(r.name.c_str(), room);
    EXPECT_EQ(choice.chosen, kernels::best_kernel()) << r.name;
    EXPECT_EQ(choice.refusal.substr(0, choice.refusal.find(';')),
              "QUODREL_KERNEL=" + r.name + " " + r.why);
    EXPECT_NE(choice.refusal.find("; kernels here: reference, scalar"), std::string_view::npos)
        << choice.refusal;
  }
  // A long value is cut, and a short room takes the front of the text.
  const std::string long_name(1000, 'x');
  EXPECT_LE(kernels::choose_kernel(long_name.c_str(), room).refusal.size(), room.size());
  std::array<char, 10> short_room{};
  EXPECT_EQ(kernels::choose_kernel("nope", short_room).refusal, "QUODREL_KE");
}

// Every kernel has a name, built here or not; those built include the
// reference and the scalar kernel everywhere.
TEST(KernelChoice, EveryKernelIsNamedAndTheBuiltOnesInclude) {
  std::set<std::string_view> names;
  for (unsigned value = 0; value <= static_cast<unsigned>(kernel::wasm_simd); ++value) {
    names.insert(kernels::kernel_name(static_cast<kernel>(value)));
  }
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kernel::wasm_simd) + 1);
  EXPECT_TRUE(kernels::is_built(kernel::reference));
  EXPECT_TRUE(kernels::is_built(kernel::scalar));
  for (const kernel k : kernels::available_kernels()) {
    EXPECT_TRUE(kernels::is_built(k)) << kernels::kernel_name(k);
  }
#if defined(__x86_64__)
  EXPECT_FALSE(kernels::is_built(kernel::neon));
  EXPECT_TRUE(kernels::is_built(kernel::avx512));
#endif
}

// The processor's features as the operating system shows them, a source
// apart from the instructions the kernel table asks: the words of the
// flags line of /proc/cpuinfo on x86-64, the Advanced SIMD bit of the
// hardware capabilities on AArch64 (as "asimd", its cpuinfo name).
std::set<std::string> processor_flags() {
#if defined(__x86_64__)
  std::ifstream cpuinfo("/proc/cpuinfo");
  const std::string flags_key = "flags";
  for (std::string line; std::getline(cpuinfo, line);) {
    const std::size_t colon = line.find(':');
    if (line.rfind(flags_key, 0) == 0 && colon != std::string::npos) {
      std::istringstream words(line.substr(colon + 1));
      return {std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
    }
  }
  return {};
#elif defined(__aarch64__)
  return (getauxval(AT_HWCAP) & HWCAP_ASIMD) != 0 ? std::set<std::string>{"asimd"} : std::set<std::string>{};
#elif defined(__wasm_simd128__)
  // WebAssembly SIMD is a property of the module, fixed when it was built.
  return {"simd128"};
#else
  return {};
#endif
}

// Each SIMD kernel built here, slower before faster, and the flags the
// processor must show for the kernel to be offered.
struct kernel_needs {
  kernel k;
  std::vector<std::string> flags;
};

std::vector<kernel_needs> simd_kernel_needs() {
#if defined(__x86_64__)
  return {{kernel::ssse3, {"ssse3"}},
          {kernel::avx2, {"avx2"}},
          {kernel::avx512, {"avx2", "avx512f", "avx512bw", "avx512vbmi"}}};
#elif defined(__aarch64__)
  return {{kernel::neon, {"asimd"}}};
#elif defined(__wasm_simd128__)
  return {{kernel::wasm_simd, {"simd128"}}};
#else
  return {};
#endif
}

TEST(KernelChoice, SimdKernelsFollowTheProcessorFlags) {
  const std::set<std::string> flags = processor_flags();
  const std::vector<kernel_needs> needs = simd_kernel_needs();
  if (flags.empty() && !needs.empty()) {
    GTEST_SKIP() << "the processor's flags cannot be read here";
  }
  const auto kernels = kernels::available_kernels();
  const auto offered = [&](kernel k) { return std::find(kernels.begin(), kernels.end(), k) != kernels.end(); };
  kernel fastest_shown = kernel::scalar;
  for (const kernel_needs& kernel_row : needs) {
    const bool shown = std::all_of(kernel_row.flags.begin(), kernel_row.flags.end(),
                                   [&](const std::string& flag) { return flags.count(flag) != 0; });
    EXPECT_EQ(offered(kernel_row.k), shown) << kernels::kernel_name(kernel_row.k);
    fastest_shown = shown ? kernel_row.k : fastest_shown;
  }
  EXPECT_EQ(kernels::best_kernel(), fastest_shown) << kernels::kernel_name(kernels::best_kernel());
  // Every SIMD kernel offered is one named above for this processor family:
  // a new kernel gets its flags here.
  for (const kernel k : kernels.subspan(2)) {
    EXPECT_TRUE(std::any_of(needs.begin(), needs.end(), [&](const kernel_needs& row) { return row.k == k; }))
        << kernels::kernel_name(k) << " has no flags in this test";
  }
}

}  // namespace
}  // namespace quodrel::testing
