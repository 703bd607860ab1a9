// A small independent reader of body lines for the tests: it checks each
// line against the rules of the format and decodes the body back to bytes,
// so encoder output can be judged on inputs too many to list by hand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quodrel::testing {

struct body_check {
  std::string fault;                // empty when every line keeps the rules
  std::vector<std::uint8_t> bytes;  // what the body stands for
};

inline body_check read_body(const std::vector<std::string>& lines) {
  body_check check;
  auto fail = [&](std::size_t line, const std::string& what) {
    if (check.fault.empty()) {
      check.fault = "line " + std::to_string(line + 1) + ": " + what;
    }
  };
  if (lines.empty()) {
    fail(0, "no body line");
  }
  // Count of the zero run item just read, 0 after a data group. It carries
  // over line ends: how zeros fold does not depend on where lines end.
  int previous_run = 0;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    const bool last = n + 1 == lines.size();
    if (line.size() < 2 || line.size() > 76 || line.size() % 2 != 0) {
      fail(n, "length " + std::to_string(line.size()));
    }
    if (!last && line.size() < 74) {
      fail(n, "ended before the limit at " + std::to_string(line.size()));
    }
    std::size_t pos = 0;
    while (pos < line.size()) {
      // A line ends with the item that brings it to 73 characters or more.
      if (pos >= 73) {
        fail(n, "item after the limit");
      }
      // A run shorter than the longest is ended by a byte that is not zero:
      // neither another run nor a zero byte may follow it.
      const bool after_short_run = previous_run != 0 && previous_run < 78;
      if (line[pos] == '~') {
        if (pos + 1 >= line.size()) {
          fail(n, "run lead without count");
          break;
        }
        const int count = static_cast<unsigned char>(line[pos + 1]) - 0x30;
        if (count < 2 || count > 78) {
          fail(n, "bad run count");
        }
        if (after_short_run) {
          fail(n, "run item after a run of " + std::to_string(previous_run));
        }
        check.bytes.insert(check.bytes.end(), static_cast<std::size_t>(count), 0);
        previous_run = count;
        pos += 2;
        continue;
      }
      if (pos + 4 > line.size()) {
        fail(n, "incomplete group");
        break;
      }
      unsigned bits = 0;
      for (std::size_t i = 0; i < 4; ++i) {
        const int value = static_cast<unsigned char>(line[pos + i]) - 0x30;
        if (value < 0 || value > 63) {
          fail(n, "character outside the data range");
        }
        bits = (bits << 6) | static_cast<unsigned>(value & 63);
      }
      const auto b1 = static_cast<std::uint8_t>(bits >> 16);
      const auto b2 = static_cast<std::uint8_t>(bits >> 8);
      if (b1 == 0 && b2 == 0) {
        fail(n, "two zero bytes at a group boundary not folded into a run");
      }
      if (b1 == 0 && after_short_run) {
        fail(n, "zero byte left out of the run before it");
      }
      check.bytes.push_back(b1);
      check.bytes.push_back(b2);
      check.bytes.push_back(static_cast<std::uint8_t>(bits));
      previous_run = 0;
      pos += 4;
    }
  }
  return check;
}

}  // namespace quodrel::testing
