// What text channels do to a text, for the decoder's tests: the damage
// unquodrel tolerates, each kind applied to the whole of a text.
#pragma once

#include <string>

namespace quodrel::testing {

enum class damage { none, lf_line_ends, trailing_blanks, end_mark, no_final_line_end, all_of_them };

inline std::string damaged(std::string text, damage d) {
  const bool all = d == damage::all_of_them;
  if (all || d == damage::trailing_blanks) {
    // Blanks before every third line end of the body.
    std::string out;
    std::size_t line = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && ++line % 3 == 0 && line > 1) {
        out += line % 2 == 0 ? " \t " : " ";
      }
      out += text[i];
    }
    text = out;
  }
  if (all || d == damage::lf_line_ends) {
    std::string out;
    for (const char c : text) {
      if (c != '\r') {
        out += c;
      }
    }
    text = out;
  }
  if (all || d == damage::no_final_line_end) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
      text.pop_back();
    }
  }
  if (all || d == damage::end_mark) {
    text += '\x1A';
  }
  return text;
}

inline constexpr damage every_damage[] = {damage::none,          damage::lf_line_ends,
                                          damage::trailing_blanks, damage::end_mark,
                                          damage::no_final_line_end, damage::all_of_them};

}  // namespace quodrel::testing
