// Bad lines for the decoder's tests: a text with a byte that does not belong
// put in at a position, over the byte there and before it.
#pragma once

#include <string>

namespace quodrel::testing {

// Each byte stands for a kind of fault where it does not belong: below and
// above the data range, a run lead, a count out of range, blanks, line ends,
// an end mark, a zero and high bytes.
inline const std::string& fault_bytes() {
  static const std::string bytes =
      std::string("/p~\x7F\x31 \t\r\n\x1A", 10) + std::string(1, '\0') + "\xB0\xEF";
  return bytes;
}

// Calls `check(damaged_text, what)` for `b` replacing the byte at `pos` and
// for `b` inserted there; stops at the first call that returns false.
template <typename Check>
bool with_byte_at(const std::string& text, std::size_t pos, char b, Check&& check) {
  const std::string which = " byte " + std::to_string(int{static_cast<unsigned char>(b)}) +
                            " at " + std::to_string(pos);
  std::string replaced = text;
  replaced[pos] = b;
  if (!check(replaced, "replaced" + which)) {
    return false;
  }
  std::string inserted = text;
  inserted.insert(pos, 1, b);
  return check(inserted, "inserted" + which);
}

}  // namespace quodrel::testing
