/*
 * Checks the encoder's text against exact lines, then against properties that hold for varied
 * input. Most tests pass bytes through encode_lines and compare its lines and input count, while
 * the tail and round-trip tests also read the body back to see which zeros the end added. Line
 * lengths, zero runs and reads cut at different sizes each have tests of their own. The line
 * encoder is also driven directly, one next_line call at a time, to pin down what it returns at
 * the end of its input.
 */
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "format/format.hpp"
#include "encoder/bulk_encoder.hpp"
#include "encoder/line_encoder.hpp"
#include "encoder/stream_encoder.hpp"
#include "support/body_reader.hpp"
#include "support/memory_source.hpp"
#include "support/random_bytes.hpp"

namespace quodrel::testing {
namespace {

using lines = std::vector<std::string>;

// Uses the format's own encode_group, so expectations built with it check how items are placed,
// not how bits map to characters. The literal strings in ShortInputs pin that mapping.
std::string group_of(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
  const auto chars = format::encode_group(b1, b2, b3);
  return {chars.begin(), chars.end()};
}

std::string repeat(const std::string& item, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) {
    text += item;
  }
  return text;
}

struct short_case {
  const char* name;
  bytes input;
  lines body;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name on a
// failure instead of dumping its fields.
void PrintTo(const short_case& c, std::ostream* os) { *os << c.name; }

class ShortInputs : public ::testing::TestWithParam<short_case> {};

TEST_P(ShortInputs, EncodeToTheirBody) {
  const auto& c = GetParam();
  const encoded result = encode_lines(c.input);
  EXPECT_EQ(result.lines, c.body);
  EXPECT_EQ(result.in_count, static_cast<std::int64_t>(c.input.size()));
}

// Each character of a group is six bits plus '0': 0x41 0x42 0x43 splits into 16, 20, 9, 3 and
// gives "@D93". A run item is '~' and its zero count plus '0', so "~2" is two zeros and "~~" is
// 78, the longest run. After 78 zeros the item is complete and the tail adds its own "~2"; a 79th
// zero joins the tail as "~3".
INSTANTIATE_TEST_SUITE_P(
    Format, ShortInputs,
    ::testing::Values(
        short_case{"empty", {}, {"~2"}}, short_case{"zero", {0x00}, {"~3"}},
        short_case{"one_byte", {0x41}, {"@@00"}}, short_case{"two_bytes", {0x41, 0x42}, {"@D80"}},
        short_case{"one_group", {0x41, 0x42, 0x43}, {"@D93~2"}},
        short_case{"group_and_byte", {0x41, 0x42, 0x43, 0x44}, {"@D93A000"}},
        short_case{"lone_zero_starts_group", {0x00, 0x41}, {"0440"}},
        short_case{"two_zeros_make_run", {0x00, 0x00, 0x41}, {"~2@@00"}},
        short_case{"all_ones", {0xFF, 0xFF, 0xFF}, {"oooo~2"}},
        short_case{"zeros_inside_group", {0x41, 0x00, 0x00}, {"@@00~2"}},
        short_case{"byte_then_zero_same_as_byte", {0x41, 0x00}, {"@@00"}},
        short_case{"run_after_group_fills_it",
                   {0x41, 0x00, 0x00, 0x00, 0x00, 0x42},
                   {"@@00~2@P00"}},
        short_case{"cr_lf_and_eof_bytes_are_data", {0x0D, 0x0A, 0x1A}, {group_of(0x0D, 0x0A, 0x1A) + "~2"}},
        short_case{"longest_run", repeated(78, 0), {"~~~2"}},
        short_case{"longest_run_and_one", repeated(79, 0), {"~~~3"}},
        short_case{"longest_run_and_two", repeated(80, 0), {"~~~4"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// What the end tail writes, by the state the last input byte left.
struct tail_case {
  const char* name;
  bytes input;
  std::string last_item;
  std::size_t zeros_added;
};

void PrintTo(const tail_case& c, std::ostream* os) { *os << c.name; }

class EndTail : public ::testing::TestWithParam<tail_case> {};

TEST_P(EndTail, WritesOneItemAndAddsOneOrTwoZeros) {
  const auto& c = GetParam();
  const encoded result = encode_lines(c.input);
  const std::string body = join_lines(result.lines);
  // Keeps the subtraction below from wrapping around when the body is shorter than the expected
  // item.
  ASSERT_GE(body.size(), c.last_item.size());
  EXPECT_EQ(body.substr(body.size() - c.last_item.size()), c.last_item);

  const body_check check = read_body(result.lines);
  EXPECT_EQ(check.fault, "");
  EXPECT_EQ(check.bytes, concat({c.input, repeated(c.zeros_added, 0)}));
}

// The tail adds two zeros where they fit: 75 pending become 77, "~}", and 76 become 78, "~~". With
// 77 pending only one more fits in a run item. A started group is filled to three bytes, so one
// collected byte takes two zeros and two take one. A lone zero before 0x41 counts as a collected
// byte, not as a run.
INSTANTIATE_TEST_SUITE_P(
    Format, EndTail,
    ::testing::Values(tail_case{"at_boundary", {0x41, 0x42, 0x43}, "~2", 2},
                      tail_case{"one_zero_pending", {0x41, 0x42, 0x43, 0x00}, "~3", 2},
                      tail_case{"75_zeros_pending", repeated(75, 0), "~}", 2},
                      tail_case{"76_zeros_pending", repeated(76, 0), "~~", 2},
                      tail_case{"77_zeros_pending", repeated(77, 0), "~~", 1},
                      tail_case{"one_byte_collected", {0x41}, group_of(0x41, 0, 0), 2},
                      tail_case{"two_bytes_collected", {0x41, 0x42}, group_of(0x41, 0x42, 0), 1},
                      tail_case{"two_bytes_after_lone_zero", {0x00, 0x41}, group_of(0, 0x41, 0), 1}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Items are two or four characters long, so a full line is 74 or 76. At 72, after 18 groups, the
// line still takes one more item of either kind.
TEST(LineStructure, EndsAtTheLimitWithTheItemThatReachesIt) {
  const std::string a_group = group_of(0x41, 0x41, 0x41);
  const std::string last_two = group_of(0x41, 0x41, 0x00);

  // 19 groups bring a line to 76; the tail then stands alone.
  EXPECT_EQ(encode_lines(repeated(57, 0x41)).lines, (lines{repeat(a_group, 19), "~2"}));
  // The tail completes the nineteenth group on the same line.
  EXPECT_EQ(encode_lines(repeated(56, 0x41)).lines, (lines{repeat(a_group, 18) + last_two}));
  // A tail group alone on the last line.
  EXPECT_EQ(encode_lines(repeated(58, 0x41)).lines,
            (lines{repeat(a_group, 19), group_of(0x41, 0, 0)}));
  // A run item brings the line to 74 and ends it.
  EXPECT_EQ(encode_lines(concat({repeated(54, 0x41), {0x00, 0x00, 0x41}})).lines,
            (lines{repeat(a_group, 18) + "~2", "@@00"}));
}

// 600 bytes are 200 groups: ten lines of 19 use 190, and the last ten groups make 40 characters
// before the two of the tail.
TEST(LineStructure, SixHundredBytesWithoutZerosMakeElevenLines) {
  const encoded result = encode_lines(repeated(600, 0x55));
  ASSERT_EQ(result.lines.size(), 11U);
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(result.lines[i].size(), 76U) << "line " << i;
  }
  EXPECT_EQ(result.lines[10].size(), 42U);
  EXPECT_TRUE(result.lines[10].ends_with("~2"));
  EXPECT_EQ(result.in_count, 600);
}

// 256 bytes are 85 groups and one byte over, which the tail fills to an 86th. Four lines hold 76
// groups, leaving ten, or 40 characters, for the fifth.
TEST(LineStructure, AllByteValuesCarryTheLeadingZeroInAGroup) {
  bytes all(256);
  for (std::size_t i = 0; i < all.size(); ++i) {
    all[i] = static_cast<std::uint8_t>(i);
  }
  const encoded result = encode_lines(all);
  ASSERT_EQ(result.lines.size(), 5U);
  EXPECT_TRUE(result.lines[0].starts_with(group_of(0x00, 0x01, 0x02)));
  EXPECT_EQ(result.lines[4].size(), 40U);
  EXPECT_TRUE(result.lines[4].ends_with(group_of(0xFF, 0x00, 0x00)));
}

TEST(LineStructure, LongZeroRunsFoldIntoLongestRunItems) {
  // 5 whole runs of 78 and 10 more zeros, then a byte.
  const bytes input = concat({repeated(5 * 78 + 10, 0), {0x41}});
  // The ten zeros left after 390 become "~:", as ':' is '0' plus 10.
  EXPECT_EQ(encode_lines(input).lines, (lines{repeat("~~", 5) + "~:" + "@@00"}));
  // Enough zeros for several lines of "~~" items: each line ends at 74.
  const encoded zeros = encode_lines(repeated(78 * 100, 0));
  // 7800 zeros are exactly 100 items, split 37, 37 and 26, so no run is pending at the end and the
  // tail writes a separate "~2".
  ASSERT_EQ(zeros.lines.size(), 3U);
  EXPECT_EQ(zeros.lines[0], repeat("~~", 37));
  EXPECT_EQ(zeros.lines[1], repeat("~~", 37));
  EXPECT_EQ(zeros.lines[2], repeat("~~", 26) + "~2");
}

// The line encoder alone, on `input` followed by the read slack its kernels
// may load, built in a window of its own.
struct lone_line_encoder {
  explicit lone_line_encoder(const bytes& input) : held(input) {
    // Resized before the span is taken, as growing the vector can move its storage. The span
    // covers the input alone, so the slack bytes are never encoded.
    held.resize(input.size() + encoding::bulk::block_read_slack);
    encoder.read_from(std::span(held).first(input.size()));
    encoder.end_input();
  }
  // Returns the length of the line built in the window, without its line end, or end_of_input once
  // no line is left.
  int next_line() { return encoder.next_line(window); }
  bytes held;
  std::array<char, encoding::line_encoder::line_buf_size> window{};
  encoding::line_encoder encoder;
};

TEST(Encoder, ReturnsEndOfInputAfterTheLastLineAndTakesNoMore) {
  lone_line_encoder lone(repeated(57, 0x41));
  EXPECT_EQ(lone.next_line(), 76);
  EXPECT_EQ(lone.next_line(), 2);
  // The encoder is at its end as soon as the tail's line is returned, before any call gives
  // end_of_input. Repeating that call must change nothing.
  EXPECT_TRUE(lone.encoder.at_end());
  EXPECT_EQ(lone.next_line(), encoding::line_encoder::end_of_input);
  EXPECT_EQ(lone.next_line(), encoding::line_encoder::end_of_input);
  EXPECT_EQ(lone.encoder.in_count(), 57);
  EXPECT_EQ(lone.encoder.input_left(), 0U);
}

TEST(Encoder, EndedLineAppendsCrLf) {
  lone_line_encoder lone({0x41, 0x42, 0x43});
  ASSERT_EQ(lone.next_line(), 6);
  // Asked for after next_line, whose length of 6 leaves out the two characters added here.
  const auto ended = lone.encoder.ended_line();
  EXPECT_EQ(std::string(ended.begin(), ended.end()), "@D93~2\r\n");
}

TEST(SpanBoundaries, AreInvisibleInTheOutput) {
  // Spans below the staging point are staged whole; those about it and
  // beyond are read in place, their rests staged.
  constexpr std::size_t reserve = encoding::stream_encoder::span_reserve;
  for (const std::size_t size : {499U, 500U, 501U, 1000U, 1001U, 4321U, 10000U}) {
    // Seeded by the size, so a failure repeats with the same bytes; the zeros among them let runs
    // as well as groups fall across a read's edge.
    const bytes input = random_bytes(size, static_cast<unsigned>(size), 10);
    const lines whole = encode_lines(input).lines;
    for (const std::size_t read_size : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                                        std::size_t{64}, std::size_t{499}, reserve - 1, reserve,
                                        reserve + 1, 2 * reserve}) {
      EXPECT_EQ(encode_lines(input, read_size).lines, whole)
          << "size " << size << ", reads of " << read_size;
    }
  }
}

TEST(RoundTrip, BodyKeepsTheRulesAndCarriesTheInput) {
  for (unsigned seed = 0; seed < 200; ++seed) {
    // Cycles through 0, 20, 40, 60 and 80 percent, from input with few runs to input made mostly
    // of them. Seed 0 gives the empty input.
    const int zero_percent = static_cast<int>(seed % 5) * 20;
    const bytes input = random_bytes(seed * 17 % 3000, seed, zero_percent);
    const encoded result = encode_lines(input);
    const body_check check = read_body(result.lines);
    ASSERT_EQ(check.fault, "") << "seed " << seed;
    // Must stop the test on failure: the comparisons below step input.size() bytes into
    // check.bytes and would run past its end if it were shorter.
    ASSERT_GE(check.bytes.size(), input.size() + 1) << "seed " << seed;
    ASSERT_LE(check.bytes.size(), input.size() + 2) << "seed " << seed;
    EXPECT_TRUE(std::equal(input.begin(), input.end(), check.bytes.begin())) << "seed " << seed;
    EXPECT_TRUE(std::all_of(check.bytes.begin() + static_cast<std::ptrdiff_t>(input.size()),
                            check.bytes.end(), [](std::uint8_t b) { return b == 0; }))
        << "seed " << seed;
  }
}

TEST(Header, RaisesLettersAndReplacesLineEnds) {
  // Holds the neighbours of both letter ranges, '`' and '{', '@' and '[', to catch a bound off by
  // one. Only CR and LF become '?'; other control bytes and those from 0x80 up pass unchanged.
  const std::string name = "b:Data.Bin/`az{@AZ[~9\x80\xe9\r\n\t\x0b\x1a";
  std::string header;
  for (const char c : name) {
    header += format::header_char(c);
  }
  EXPECT_EQ(header, "B:DATA.BIN/`AZ{@AZ[~9\x80\xe9??\t\x0b\x1a");
}

}  // namespace
}  // namespace quodrel::testing
