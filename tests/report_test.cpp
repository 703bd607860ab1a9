#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "quodrel/quodrel.hpp"

namespace quodrel::testing {
namespace {

constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();

std::string encode_report(std::int64_t in, std::int64_t out) {
  std::array<char, report_size> room{};
  return std::string(quodrel::encode_report(in, out, room));
}

std::string efficiency_of(std::int64_t in, std::int64_t out) {
  const std::string line = encode_report(in, out);
  const std::string_view lead = ", efficiency: ";
  return line.substr(line.find(lead) + lead.size());
}

TEST(Report, PrintsCountsAndEfficiency) {
  struct row {
    std::int64_t in;
    std::int64_t out;
    const char* line;
  };
  for (const row& r : {
           row{0, 4, "Done, in: 0, out: 4, efficiency: 0.00%"},
           row{4, 10, "Done, in: 4, out: 10, efficiency: 40.00%"},
           row{78, 6, "Done, in: 78, out: 6, efficiency: 1300.00%"},
           row{21, 32, "Done, in: 21, out: 32, efficiency: 65.63%"},
           row{600, 824, "Done, in: 600, out: 824, efficiency: 72.82%"},
           row{5'000'000'000, 6'842'105'266,
               "Done, in: 5000000000, out: 6842105266, efficiency: 73.08%"},
           row{most, most,
               "Done, in: 9223372036854775807, out: 9223372036854775807, efficiency: 100.00%"},
       }) {
    EXPECT_EQ(encode_report(r.in, r.out), r.line);
  }
}

// The efficiency is the double in * 100.0 / out rounded to hundredths, an
// exact half up. Where the double lies a little below a half the figure
// rounds down, though the quotient of the counts is the half itself: at
// out = 20,000 that is so for 9,600 of the 40,001 counts in, 3 the first.
TEST(Report, EfficiencyRoundsTheDoubleWithExactHalvesUp) {
  struct row {
    std::int64_t in;
    std::int64_t out;
    const char* figure;
  };
  for (const row& r : {
           row{21, 32, "65.63%"},      // 65.625, a half: up
           row{1, 32, "3.13%"},        // 3.125
           row{1, 8000, "0.01%"},      // 0.0125 as a double is above the half
           row{3, 20000, "0.01%"},     // 0.015 is a little below the half as a double
           row{9, 20000, "0.04%"},     // 0.045, likewise
           row{39995, 20000, "199.97%"},
           row{39999, 20000, "200.00%"},  // 199.995: the carry into the units
           row{1, 20000, "0.01%"},     // 0.005: a half, up
           row{5, 20000, "0.03%"},     // 0.025
           row{1, 3, "33.33%"},
           row{2, 3, "66.67%"},
           row{1, most, "0.00%"},
           row{most, 1, "922337203685477580800.00%"},
       }) {
    EXPECT_EQ(efficiency_of(r.in, r.out), r.figure) << r.in << " / " << r.out;
  }
}

// Counts no encoder gives have no report: out is at least the end tail's
// item and its line end.
TEST(Report, CountsNoEncoderGivesGiveNoText) {
  std::array<char, report_size> room{'x'};
  using counts = std::pair<std::int64_t, std::int64_t>;
  for (const auto& [in, out] : {counts{0, 0}, counts{-1, 4}, counts{4, -4}}) {
    EXPECT_EQ(quodrel_encode_report(in, out, room.data(), room.size()), 0u);
    EXPECT_EQ(room[0], '\0');
  }
}

// A library's caller may have set a locale whose decimal point is a comma.
TEST(Report, IgnoresTheLocalesDecimalPoint) {
  const char* found = nullptr;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
    if (found == nullptr && std::setlocale(LC_NUMERIC, name) != nullptr) {
      found = name;
    }
  }
  if (found == nullptr) {
    GTEST_SKIP() << "no locale with a decimal comma here";
  }
  EXPECT_EQ(efficiency_of(21, 32), "65.63%") << found;
  EXPECT_EQ(efficiency_of(600, 824), "72.82%") << found;
  std::setlocale(LC_NUMERIC, "C");
}

TEST(UnquodrelReport, PrintsBothCountsIn64Bits) {
  struct row {
    std::int64_t in;
    std::int64_t out;
    const char* line;
  };
  for (const row& r :
       {row{0, 0, "Done, in: 0, out: 0"}, row{10, 3, "Done, in: 10, out: 3"},
        row{6'842'105'266, 5'000'000'000, "Done, in: 6842105266, out: 5000000000"},
        row{most, most, "Done, in: 9223372036854775807, out: 9223372036854775807"}}) {
    std::array<char, report_size> room{};
    EXPECT_EQ(decode_report(r.in, r.out, room), r.line);
  }
}

TEST(Messages, NameThePathAsTyped) {
  struct row {
    failure what;
    const char* message;
  };
  const std::string_view path = "dir/My File.bin";
  for (const row& r : {
           row{failure::input_open, "Error opening file \"dir/My File.bin\""},
           row{failure::input_read, "Error reading file \"dir/My File.bin\""},
           row{failure::output_open, "error opening file \"dir/My File.bin\""},
           row{failure::output_write, "error writing file \"dir/My File.bin\""},
           row{failure::report_write, "error writing report"},
       }) {
    std::string room(message_size(path.size()), '\0');
    EXPECT_EQ(failure_message(r.what, path, room), r.message);
  }
  std::array<char, 8> room{'x'};
  EXPECT_EQ(quodrel_failure_message(0, "a", 1, room.data(), room.size()), 0u);
  EXPECT_EQ(room[0], '\0');
}

TEST(Messages, NameTheBadLineAndTheFileWhenThereIsOne) {
  const std::string_view path = std::string_view("a\0b\xff", 4);
  std::string room(message_size(path.size()), '\0');
  EXPECT_EQ(bad_line_message(3, path, room), std::string("Bad line 3 in file \"a\0b\xff\"", 25));
  EXPECT_EQ(bad_line_message(most, "", room),
            "Bad line 9223372036854775807 in file \"\"");
  EXPECT_EQ(quodrel_bad_line_message(12, nullptr, 0, room.data(), room.size()), 11u);
  EXPECT_STREQ(room.data(), "Bad line 12");
  EXPECT_EQ(quodrel_bad_line_message(0, nullptr, 0, room.data(), room.size()), 10u);
  EXPECT_STREQ(room.data(), "Bad line 0");
  const std::int64_t least = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(bad_line_message(least, "", room), "Bad line -9223372036854775808 in file \"\"");
}

// As snprintf: what fits, a zero byte after it, the whole length returned.
TEST(Messages, AShortRoomTakesTheFrontOfTheText) {
  const std::string whole = "Error opening file \"in\"";
  for (std::size_t size = 0; size <= whole.size() + 1; ++size) {
    std::string room(size + 1, 'x');
    EXPECT_EQ(quodrel_failure_message(QUODREL_INPUT_OPEN_FAILED, "in", 2, room.data(), size),
              whole.size());
    if (size != 0) {
      EXPECT_EQ(std::string(room.data()), whole.substr(0, size - 1)) << size;
    }
    EXPECT_EQ(room[size], 'x') << size;
  }
  std::array<char, 10> short_room{};
  EXPECT_EQ(quodrel::encode_report(21, 32, short_room), "Done, in:");
}

}  // namespace
}  // namespace quodrel::testing
