// The line decoder in-process: round trips through the encoder, the length
// rule at the end of the data, the channel damage it tolerates and every
// rejection with its line number.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "format/format.hpp"
#include "support/memory_source.hpp"
#include "support/text_codec.hpp"
#include "support/random_bytes.hpp"
#include "support/rejections.hpp"

namespace quodrel::testing {
namespace {

constexpr std::size_t whole_reads = 0;
// Sizes 1, 2, 3 and 5 put read ends inside four-character groups, two-character runs and CR LF
// pairs. 77 is one short of a full line with its CR LF, so there the cut moves by one character
// from line to line.
const std::vector<std::size_t> read_sizes = {whole_reads, 1, 2, 3, 5, 77, 4096};

TEST(Format, DecodeGroupInvertsEncodeGroup) {
  // The groups include both ends of the byte range and the bytes 0D 0A 1A, which mean something in
  // the text but are plain data once encoded.
  for (const std::array<std::uint8_t, 3> group : {std::array<std::uint8_t, 3>{0x41, 0x42, 0x43},
                                                  {0xFF, 0xFF, 0xFF},
                                                  {0x00, 0x00, 0x00},
                                                  {0x0D, 0x0A, 0x1A},
                                                  {0x80, 0x01, 0xFE}}) {
    EXPECT_EQ(format::decode_group(format::encode_group(group[0], group[1], group[2])), group);
  }
  // A fixed pair, worked by hand, catches an encoder and decoder that are wrong in the same way,
  // which the loop above cannot. 41 42 43 splits into the six-bit values 16, 20, 9 and 3; each
  // added to '0' gives @, D, 9 and 3.
  EXPECT_EQ(format::decode_group({'@', 'D', '9', '3'}),
            (std::array<std::uint8_t, 3>{0x41, 0x42, 0x43}));
}

TEST(Format, CharactersAndCountsOutsideTheirRangesHaveNoValue) {
  EXPECT_EQ(format::char_value('0'), 0U);
  EXPECT_EQ(format::char_value('o'), 63U);
  // / and p are the neighbours of the valid range. 0xB0 is '0' with the top bit set: a lookup that
  // masked that bit would wrongly accept it.
  for (const char c : {'/', 'p', '~', '\0', '\r', static_cast<char>(0xB0)}) {
    EXPECT_EQ(format::char_value(c), format::no_char_value) << int{c};
  }
  // A count is the character minus '0': '2' is 50 - 48 = 2 and '~' is 126 - 48 = 78. Counts of 0,
  // 1 and 79 are no runs, and 0 is the answer for all of them.
  EXPECT_EQ(format::run_count('2'), 2);
  EXPECT_EQ(format::run_count('~'), 78);
  for (const char c : {'0', '1', '\x7F', static_cast<char>(0xB0)}) {
    EXPECT_EQ(format::run_count(c), 0) << int{c};
  }
}

// Every state the end tail can meet, with the exact length decoding gives.
struct tail_case {
  // This also becomes the name of the generated test, so it must be unique and hold only letters,
  // digits and underscores.
  const char* name;
  bytes input;
  std::size_t extra_zeros;  // 1 where the format cannot tell, else 0
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// tail_case. Without it a failure would print the raw contents of the struct.
void PrintTo(const tail_case& c, std::ostream* os) { *os << c.name; }

class EndOfData : public ::testing::TestWithParam<tail_case> {};

TEST_P(EndOfData, GivesTheInputOrTheInputAndOneZero) {
  const auto& c = GetParam();
  const bytes expected = concat({c.input, repeated(c.extra_zeros, 0)});
  // The other round-trip tests take their expected bytes from expected_decoding(), so that helper
  // is first held against the hand-written table here.
  EXPECT_EQ(expected_decoding(c.input), expected) << "the rule of the tests disagrees";
  for (const std::size_t read_size : read_sizes) {
    const decoded result = decode_text(encoded_text(c.input), read_size);
    EXPECT_EQ(result.bad_line, 0) << "read size " << read_size;
    EXPECT_EQ(result.data, expected) << "read size " << read_size;
  }
}

// The encoder's tail adds two zeros that decoding must take off again. A last run shorter than 78
// loses two; a last run of 78 or a last group loses one, because it may hold only one tail zero.
// So 75 zeros become a run of 77 and come back as 75, while 76 and 77 zeros both end in a run of
// 78 and both come back as 77. Likewise 41 alone is sent as the group 41 00 00 and comes back as
// 41 00.
INSTANTIATE_TEST_SUITE_P(
    Format, EndOfData,
    ::testing::Values(tail_case{"empty", {}, 0}, tail_case{"lone_zero", {0x00}, 0},
                      tail_case{"at_boundary", {0x41, 0x42, 0x43}, 0},
                      tail_case{"one_zero_pending", {0x41, 0x42, 0x43, 0x00}, 0},
                      tail_case{"75_zeros_pending", repeated(75, 0), 0},
                      tail_case{"76_zeros_pending", repeated(76, 0), 1},
                      tail_case{"77_zeros_pending", repeated(77, 0), 0},
                      tail_case{"longest_run", repeated(78, 0), 0},
                      tail_case{"longest_run_and_76", repeated(78 + 76, 0), 1},
                      tail_case{"longest_run_and_77", repeated(78 + 77, 0), 0},
                      tail_case{"one_byte_collected", {0x41}, 1},
                      tail_case{"group_and_one_byte", {0x41, 0x42, 0x43, 0x44}, 1},
                      tail_case{"two_bytes_collected", {0x41, 0x42}, 0},
                      tail_case{"byte_and_zero_collected", {0x41, 0x00}, 0},
                      tail_case{"two_bytes_after_lone_zero", {0x00, 0x41}, 0},
                      tail_case{"zeros_inside_last_group", {0x41, 0x00, 0x00}, 0},
                      tail_case{"all_ones", {0xFF, 0xFF, 0xFF}, 0},
                      tail_case{"line_end_bytes_are_data", {0x0D, 0x0A, 0x1A}, 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(RoundTrip, EveryLengthUpToSeveralLinesInEveryReadSize) {
  // 0..240 bytes cross every line boundary, including 56, 57 and 58 bytes
  // where the tail shares the line, stands alone or fills a new one.
  for (std::size_t size = 0; size <= 240; ++size) {
    // The first input has no zeros and so makes only groups before the tail; the second mixes in
    // runs. Its seed is the size, so a failing size can be repeated exactly.
    for (const bytes& input :
         {repeated(size, 0x41), random_bytes(size, static_cast<std::uint32_t>(size), 30)}) {
      const std::string text = encoded_text(input);
      for (const std::size_t read_size : read_sizes) {
        const decoded result = decode_text(text, read_size);
        ASSERT_EQ(result.bad_line, 0) << size << " bytes, read size " << read_size;
        ASSERT_EQ(result.data, expected_decoding(input))
            << size << " bytes, read size " << read_size;
        // The count covers the header, the line ends and the tail too: every character of the text
        // must have been taken.
        ASSERT_EQ(result.in_count, static_cast<std::int64_t>(text.size()));
      }
    }
  }
}

TEST(RoundTrip, LongZeroRunsAtAndAroundTheLongestItem) {
  for (const std::size_t zeros : std::vector<std::size_t>{2, 76, 77, 78, 79, 80, 155, 156, 157,
                                                          78 * 37, 78 * 37 + 1, 78 * 100}) {
    // What precedes the zeros decides where the runs start. After a lone 41 the first two zeros
    // complete its group, so 80 zeros leave exactly one run of 78; after the full group 41 42 43,
    // or at the start, the run begins with the first zero. 78 * 37 zeros make 37 runs, the 74
    // characters of one line.
    for (const bytes& input : {repeated(zeros, 0), concat({{0x41}, repeated(zeros, 0), {0x42}}),
                               concat({{0x41, 0x42, 0x43}, repeated(zeros, 0)})}) {
      const decoded result = decode_text(encoded_text(input), 3);
      ASSERT_EQ(result.bad_line, 0) << zeros;
      EXPECT_EQ(result.data, expected_decoding(input)) << zeros << " zeros";
    }
  }
}

TEST(RoundTrip, LargeInputsAcrossTheDecoderBlocks) {
  // Several of the decoder's input and output blocks, random and zero-heavy;
  // the zero-heavy text expands most and fills output blocks fastest.
  struct row {
    const char* name;
    bytes input;
  };
  for (const row& r :
       {row{"random", random_bytes(400'000, 1)},
        row{"random_one_byte_over", random_bytes(400'001, 2)},
        row{"zero_heavy", random_bytes(1'000'000, 3, 20)}, row{"all_zero", repeated(3'000'000, 0)},
        row{"all_byte_values", [] {
              bytes all;
              // 256 leaves a remainder of 1 when divided by 3, so each round starts one place
              // further on in a group, and every byte value passes through all three places.
              for (int round = 0; round < 1000; ++round) {
                for (int b = 0; b < 256; ++b) {
                  all.push_back(static_cast<std::uint8_t>(b));
                }
              }
              return all;
            }()}}) {
    const std::string text = encoded_text(r.input);
    // 65537 is one more than 2^16, so the ends of these reads drift against any block whose size
    // is a power of two.
    for (const std::size_t read_size : {whole_reads, std::size_t{1000}, std::size_t{65537}}) {
      const decoded result = decode_text(text, read_size);
      ASSERT_EQ(result.bad_line, 0) << r.name;
      EXPECT_TRUE(result.data == expected_decoding(r.input))
          << r.name << ", read size " << read_size;
    }
  }
}

TEST(RoundTrip, EndOfDataAtTheEdgeOfAnOutputBlock) {
  // The last item may fill the room of a call, which then ends before the
  // end of the text is known: its tail bytes must still be dropped.
  constexpr std::size_t edge = decode_room;
  // A run gives at most 78 bytes, so 160 either way moves the last item from well before the edge,
  // across it, to well past it. The zeros end in runs and the 0x41 bytes in groups or the tail's
  // own run.
  for (std::size_t size = edge - 160; size <= edge + 160; ++size) {
    for (const std::uint8_t value : {std::uint8_t{0x00}, std::uint8_t{0x41}}) {
      const bytes input = repeated(size, value);
      const decoded result = decode_text(encoded_text(input));
      ASSERT_EQ(result.bad_line, 0) << size;
      // Tail bytes dropped wrongly show up as a wrong length, so comparing sizes is enough here.
      ASSERT_EQ(result.data.size(), expected_decoding(input).size())
          << size << " bytes of " << int{value};
    }
  }
}

// Damage text channels do, each applied to a whole encoded text.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // The search goes on in the source text behind each match and never looks at what was put in.
  // That matters for replacements that contain the pattern, such as CR LF becoming blanks and CR
  // LF. The pattern must not be empty, or the position would never advance.
  std::string out;
  std::size_t pos = 0;
  for (std::size_t found; (found = text.find(from, pos)) != std::string::npos;
       pos = found + from.size()) {
    out += text.substr(pos, found - pos) + to;
  }
  return out + text.substr(pos);
}

TEST(ChannelDamage, IsToleratedAndChangesNothing) {
  struct row {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    std::string (*damage)(const std::string&);
  };
  const std::vector<row> rows = {
      {"lf_only", [](const std::string& t) { return replaced(t, "\r\n", "\n"); }},
      {"mixed_line_ends",
       [](const std::string& t) {
         // Every other line end loses its CR.
         std::string out;
         bool drop_cr = false;
         for (std::size_t i = 0; i < t.size(); ++i) {
           // The assignment comes last in the condition on purpose: drop_cr flips only at a real
           // CR LF. The first one, the header's, loses its CR, the second keeps it, and so on.
           if (t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n' && (drop_cr = !drop_cr)) {
             continue;
           }
           out += t[i];
         }
         return out;
       }},
      {"no_final_line_end", [](const std::string& t) { return t.substr(0, t.size() - 2); }},
      {"lf_only_no_final_line_end",
       [](const std::string& t) {
         // Only one character is cut, since the line end is a lone LF by now; cutting two would
         // take the last item's final character.
         const std::string lf = replaced(t, "\r\n", "\n");
         return lf.substr(0, lf.size() - 1);
       }},
      {"trailing_spaces", [](const std::string& t) { return replaced(t, "\r\n", "   \r\n"); }},
      {"trailing_tabs_and_spaces",
       [](const std::string& t) { return replaced(t, "\r\n", "\t \t\n"); }},
      {"final_eof_mark", [](const std::string& t) { return t + "\x1A"; }},
      {"eof_mark_instead_of_final_line_end",
       [](const std::string& t) { return t.substr(0, t.size() - 2) + "\x1A"; }},
      {"trailing_blank_then_eof_mark",
       [](const std::string& t) { return t.substr(0, t.size() - 2) + " \x1A"; }},
      {"everything_at_once",
       [](const std::string& t) {
         const std::string lf = replaced(t, "\r\n", " \t\n");
         return lf.substr(0, lf.size() - 1) + "\x1A";
       }},
  };
  // The 76 zeros are a case that comes back with one zero more, and damage must not change that
  // either.
  for (const bytes& input :
       {bytes{}, bytes{0x41}, repeated(300, 0x41), random_bytes(5000, 4, 10), repeated(76, 0)}) {
    const std::string text = encoded_text(input);
    for (const row& r : rows) {
      const std::string damaged = r.damage(text);
      // A damage that left the text as it was would make its row pass without testing anything.
      ASSERT_NE(damaged, text) << r.name;
      for (const std::size_t read_size : {whole_reads, std::size_t{1}, std::size_t{7}}) {
        const decoded result = decode_text(damaged, read_size);
        EXPECT_EQ(result.bad_line, 0) << r.name << ", " << input.size() << " bytes";
        EXPECT_EQ(result.data, expected_decoding(input))
            << r.name << ", " << input.size() << " bytes";
      }
    }
  }
}

TEST(Header, IsSkippedWhateverItNames) {
  const bytes input = {0x41, 0x42, 0x43};
  // Only an LF ends the header, so items, a NUL or a CR inside it are skipped as well. The length
  // 13 is needed because a string built from the bare literal would stop at the NUL.
  for (const std::string& header :
       std::vector<std::string>{"../../ETC/X", "/BIN/LS", "", "A:\\X.COM",
                                std::string("\x1B[2J\0~~2@D93\r", 13), std::string(100'000, 'N')}) {
    const decoded result = decode_text(header + "\r\n@D93~2\r\n", 5);
    EXPECT_EQ(result.bad_line, 0) << header.size();
    EXPECT_EQ(result.data, input) << header.size();
  }
}

TEST(Header, LineFeedAloneEndsIt) {
  const decoded result = decode_text("NAME\n@D93~2\n");
  EXPECT_EQ(result.bad_line, 0);
  EXPECT_EQ(result.data, (bytes{0x41, 0x42, 0x43}));
}

TEST(Tolerance, LineLengthsAreNotPoliced) {
  // Short lines, long lines, consecutive runs: whole items are all a line
  // needs. A line of a million characters decodes without growing anything.
  const std::string million_groups_line = [] {
    std::string line;
    for (int i = 0; i < 250'000; ++i) {
      line += "@D93";
    }
    return line;
  }();
  struct row {
    const char* name;
    std::string body;
    bytes expected;
  };
  // The encoder checks reject such bodies, with short lines and a run after a short run, but the
  // decoder takes them. Only the last item gives up tail bytes: the first ~2 of one_item_lines
  // stays as two zeros, and ~2~2~4 gives 8 - 2 = 6.
  for (const row& r : {row{"one_item_lines", "@D93\r\n~2\r\n@D93\r\n~2\r\n",
                           concat({{0x41, 0x42, 0x43, 0, 0, 0x41, 0x42, 0x43}})},
                       row{"consecutive_runs", "~2~2~4\r\n", repeated(6, 0)},
                       row{"million_characters", million_groups_line + "~2\r\n", [] {
                             bytes b;
                             for (int i = 0; i < 250'000; ++i) {
                               b.insert(b.end(), {0x41, 0x42, 0x43});
                             }
                             return b;
                           }()}}) {
    const decoded result = decode_text("IN\r\n" + r.body, 4096);
    EXPECT_EQ(result.bad_line, 0) << r.name;
    EXPECT_TRUE(result.data == r.expected) << r.name;
  }
}

TEST(EndOfText, AFinalGroupEndsWithAZeroByteOrTheTextWasCut) {
  // The end tail 00 00 20 never leaves a group whose third byte is not zero
  // as the last item: such a text was cut after it, at its last line.
  EXPECT_EQ(decode_text("IN\r\n@D93\r\n").bad_line, 2);
  EXPECT_EQ(decode_text("IN\r\n~2\r\n@D93~2@D93").bad_line, 3);
  // Its third byte zero, the group may hold tail: one zero is dropped.
  const decoded kept = decode_text("IN\r\n@D80\r\n");
  // @D80 is 41 42 00, so the zero that is dropped leaves 41 42.
  EXPECT_EQ(kept.bad_line, 0);
  EXPECT_EQ(kept.data, (bytes{0x41, 0x42}));
}

class Rejection : public ::testing::TestWithParam<rejection> {};

TEST_P(Rejection, NamesTheLineInEveryReadSize) {
  const auto& r = GetParam();
  // Finding the bad line must not depend on where the reads cut the text, so each size has to give
  // the same number.
  for (const std::size_t read_size : read_sizes) {
    EXPECT_EQ(decode_text(r.text, read_size).bad_line, r.line) << "read size " << read_size;
  }
}

// The kernel and parts tests go through the same rejections, so a row added there runs in all
// three. Its name must be a valid and unique test name.
INSTANTIATE_TEST_SUITE_P(
    Format, Rejection,
    ::testing::ValuesIn(rejections()),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace quodrel::testing
