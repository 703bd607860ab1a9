// The report line printed after a completed run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quodrel::app {

struct byte_counts {
  std::int64_t in = 0;   // input bytes read
  std::int64_t out = 0;  // bytes written: for quodrel the body, line ends included
};

// Input bytes per hundred body bytes; above 100 when zero runs dominate.
double efficiency(byte_counts counts);

// Writes `value` with exactly two decimals, rounded to the nearest hundredth
// with an exact half rounded up (65.625 gives "65.63"), and returns the
// length. `out` must hold at least 32 characters.
std::size_t print_hundredths(double value, std::span<char> out);

class report_line {
 public:
  explicit report_line(byte_counts counts);
  std::string_view text() const { return {text_.data(), size_}; }

 private:
  std::array<char, 128> text_{};
  std::size_t size_ = 0;
};

// unquodrel's report: the text bytes read and the bytes written.
class decode_report_line {
 public:
  explicit decode_report_line(byte_counts counts);
  std::string_view text() const { return {text_.data(), size_}; }

 private:
  std::array<char, 96> text_{};
  std::size_t size_ = 0;
};

}  // namespace quodrel::app
