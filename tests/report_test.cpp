/*
 * Checks the "Done" lines of both programs in-process, first the rounding of the percentage by
 * itself and then whole lines built from given counts.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "app/report.hpp"

namespace quodrel::testing {
namespace {

// The printed length comes from the return value, not from a terminating NUL, and the characters
// are copied into the string before the local buffer goes away.
std::string hundredths(double value) {
  std::array<char, 64> text{};
  const std::size_t size = app::print_hundredths(value, text);
  return {text.data(), size};
}

TEST(Efficiency, ExactHalvesRoundUpOthersToNearest) {
  struct row {
    double value;
    const char* printed;
  };
  // 65.625 is exact in binary, a true half, and goes up, where rounding halves to even would give
  // 65.62. 2.675 is stored slightly below the half and goes down; 12.345 is stored slightly above
  // and goes up. 99.995 checks the carry into a new digit.
  for (const row r : {row{65.625, "65.63"}, row{3.125, "3.13"}, row{0.005, "0.01"},
                      row{0.015, "0.01"},  // 0.015 is a little below the half as a double
                      row{1.5625, "1.56"}, row{72.8155, "72.82"}, row{0.0, "0.00"},
                      row{1300.0, "1300.00"}, row{2.675, "2.67"}, row{12.345, "12.35"},
                      row{0.125, "0.13"}, row{0.375, "0.38"}, row{99.995, "100.00"}}) {
    EXPECT_EQ(hundredths(r.value), r.printed) << r.value;
  }
}

TEST(Report, PrintsCountsAndEfficiency) {
  struct row {
    app::byte_counts counts;
    const char* line;
  };
  // Counts are input, then output: 21 of 32 is 65.625%, printed as 65.63. The last row has both
  // counts past 32 bits.
  for (const row& r : {
           row{{0, 4}, "Done, in: 0, out: 4, efficiency: 0.00%\n"},
           row{{4, 10}, "Done, in: 4, out: 10, efficiency: 40.00%\n"},
           row{{78, 6}, "Done, in: 78, out: 6, efficiency: 1300.00%\n"},
           row{{21, 32}, "Done, in: 21, out: 32, efficiency: 65.63%\n"},
           row{{600, 824}, "Done, in: 600, out: 824, efficiency: 72.82%\n"},
           row{{5'000'000'000, 6'842'105'266},
               "Done, in: 5000000000, out: 6842105266, efficiency: 73.08%\n"},
       }) {
    EXPECT_EQ(app::report_line(r.counts).text(), r.line);
  }
}

TEST(UnquodrelReport, PrintsBothCountsIn64Bits) {
  struct row {
    app::byte_counts counts;
    const char* line;
  };
  for (const row& r :
       {row{{0, 0}, "Done, in: 0, out: 0\n"}, row{{10, 3}, "Done, in: 10, out: 3\n"},
        row{{6'842'105'266, 5'000'000'000}, "Done, in: 6842105266, out: 5000000000\n"}}) {
    EXPECT_EQ(app::decode_report_line(r.counts).text(), r.line);
  }
}

}  // namespace
}  // namespace quodrel::testing
