// Texts that break the format, each with the number of the first bad line
// (the header is line 1): the decoder's tests and the library's share them.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace quodrel::testing {

// Pairs malformed texts with the line a decoder must report for each, in a table built on first
// use and then shared read-only by its callers. A second static holds a long valid body that one
// entry uses to put its fault far down. A printing hook keeps test output short.
struct rejection {
  const char* name;
  // A string with its own length, since a text may hold a zero byte: that entry passes 11 (4 for
  // the header, 4 for the group, the zero, 2 for the line end), or the text would stop at the
  // zero.
  std::string text;
  std::int64_t line;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type; failures then show the name, not control bytes or a million characters.
inline void PrintTo(const rejection& r, std::ostream* os) { *os << r.name; }

inline const std::vector<rejection>& rejections() {
  // Must come before the table, whose initializer reads it.
  static const std::string good_lines = [] {
    std::string lines;
    for (int i = 0; i < 1000; ++i) {
      lines += "@D93@D93@D93@D93@D93@D93@D93@D93@D93@D93@D93@D93@D93@D93@D93@D93@D93@D93@D93\r\n";
    }
    return lines;
  }();
  static const std::vector<rejection> all = {
      rejection{"empty_file", "", 1},
      rejection{"header_without_line_end", "IN.BIN", 2},
      rejection{"header_only", "IN.BIN\r\n", 2},
      rejection{"header_and_eof_mark", "IN.BIN\r\n\x1A", 2},
      rejection{"header_lf_only", "IN.BIN\n", 2},
      rejection{"incomplete_group", "IN\r\n@D9\r\n", 2},
      rejection{"incomplete_group_at_the_end", "IN\r\n@D93@D", 2},
      rejection{"group_cut_by_run", "IN\r\n@D9~2\r\n", 2},
      rejection{"run_lead_at_line_end", "IN\r\n@D93~\r\n", 2},
      rejection{"run_lead_at_the_end", "IN\r\n@D93~", 2},
      rejection{"run_count_too_small", "IN\r\n~1\r\n", 2},
      rejection{"run_count_zero", "IN\r\n~0\r\n", 2},
      rejection{"run_count_above_the_range", "IN\r\n~\x7F\r\n", 2},
      rejection{"character_above_the_data_range", "IN\r\n@D93\r\nABp0\r\n", 3},
      rejection{"character_below_the_data_range", "IN\r\n@D/3\r\n", 2},
      rejection{"zero_byte", std::string("IN\r\n@D93\0\r\n", 11), 2},
      rejection{"high_byte", "IN\r\n@D93\xB0\xB0\xB0\xB0\r\n", 2},
      rejection{"empty_body_line", "IN\r\n@D93\r\n\r\n~2\r\n", 3},
      rejection{"empty_body_line_lf", "IN\n@D93\n\n~2\n", 3},
      rejection{"first_body_line_empty", "IN\r\n\r\n~2\r\n", 2},
      rejection{"blank_body_line", "IN\r\n@D93\r\n \t\r\n~2\r\n", 3},
      rejection{"blank_final_line", "IN\r\n@D93\r\n  ", 3},
      rejection{"leading_blank", "IN\r\n @D93\r\n", 2},
      rejection{"blank_inside_a_line", "IN\r\n@D93 ~2\r\n", 2},
      rejection{"blank_inside_a_group", "IN\r\n@D 93\r\n", 2},
      rejection{"lone_cr_inside", "IN\r\n@D93\r~2\r\n", 2},
      rejection{"cr_without_lf_at_the_end", "IN\r\n@D93\r", 2},
      rejection{"cr_cr_lf", "IN\r\n@D93\r\r\n", 2},
      rejection{"eof_mark_not_final", "IN\r\n~2\x1A\r\n", 2},
      rejection{"text_after_eof_mark", "IN\r\n~2\r\n\x1A~2", 3},
      rejection{"eof_mark_inside_a_group", "IN\r\n@D9\x1A", 2},
      rejection{"cut_after_a_group", "IN\r\n@D93\r\n", 2},
      rejection{"cut_after_a_group_without_line_end", "IN\r\n~2\r\n~2@D93", 3},
      rejection{"cut_after_a_group_and_blanks", "IN\r\n@D93 \t\r\n", 2},
      rejection{"cut_after_a_group_and_eof_mark", "IN\r\n~2\r\n@D93\r\n\x1A", 3},
      rejection{"cut_after_a_group_lf_only", "IN\n~2\n@D93\n", 3},
      rejection{"fault_far_down", "IN\r\n" + good_lines + "@D93@D93?\r\n", 1002},
      rejection{"fault_at_the_end_of_a_million_characters",
                "IN\r\n" + std::string(1'000'000, '0') + "!\r\n", 2}};
  return all;
}

}  // namespace quodrel::testing
