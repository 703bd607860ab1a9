#include "app/report.hpp"

#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace quodrel::app {
namespace {

constexpr double percent = 100.0;
constexpr double hundredths_per_unit = 100.0;

std::size_t clamp_printed(int printed, std::size_t capacity) {
  if (printed < 0) {
    return 0;
  }
  const auto size = static_cast<std::size_t>(printed);
  return size < capacity ? size : capacity - 1;
}

}  // namespace

double efficiency(byte_counts counts) {
  return static_cast<double>(counts.in) * percent / static_cast<double>(counts.out);
}

std::size_t print_hundredths(double value, std::span<char> out) {
  // The C library rounds an exact half to even. A double is exactly halfway
  // between two hundredths when twice its hundredths are an odd integer with
  // no rounding in the product; only then is the rounding done here.
  const double doubled = value * 2.0 * hundredths_per_unit;
  const bool exact = std::fma(value, 2.0 * hundredths_per_unit, -doubled) == 0.0;
  if (exact && std::fmod(doubled, 2.0) == 1.0) {
    const auto hundredths = static_cast<std::int64_t>((doubled + 1.0) / 2.0);
    const auto units = static_cast<std::int64_t>(hundredths_per_unit);
    return clamp_printed(std::snprintf(out.data(), out.size(), "%" PRId64 ".%02" PRId64,
                                       hundredths / units, hundredths % units),
                         out.size());
  }
  return clamp_printed(std::snprintf(out.data(), out.size(), "%.2f", value), out.size());
}

report_line::report_line(byte_counts counts) {
  std::array<char, 64> figure{};
  print_hundredths(efficiency(counts), figure);
  size_ = clamp_printed(std::snprintf(text_.data(), text_.size(),
                                      "Done, in: %" PRId64 ", out: %" PRId64 ", efficiency: %s%%\n",
                                      counts.in, counts.out, figure.data()),
                        text_.size());
}

decode_report_line::decode_report_line(byte_counts counts) {
  size_ = clamp_printed(std::snprintf(text_.data(), text_.size(),
                                      "Done, in: %" PRId64 ", out: %" PRId64 "\n", counts.in,
                                      counts.out),
                        text_.size());
}

}  // namespace quodrel::app
