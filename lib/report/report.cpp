// The texts the programs print: the report line after a completed run and
// the messages of a run that fails. They are written here once, so that the
// programs, the Python module and the page say the same thing in the same
// bytes. Every function writes like snprintf: as much as the room holds,
// ended by a zero byte when the room is not empty, and returns the length
// of the whole text.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string_view>

#include "quodrel/quodrel.h"

namespace {

// The efficiency is input bytes per hundred body bytes, in double precision.
constexpr double percent = 100.0;
constexpr double hundredths_per_unit = 100.0;
constexpr int decimals = 2;
// Room for a double printed with its decimals: the largest has 309 digits.
constexpr std::size_t figure_room = 320;

// A count as decimal digits. Written out here, not by std::to_chars, whose
// table of digit pairs the shared library would export with it.
class decimal {
 public:
  explicit decimal(std::int64_t number) {
    const bool negative = number < 0;
    // The magnitude as unsigned, so that the most negative count has one.
    std::uint64_t rest = negative ? 0 - static_cast<std::uint64_t>(number)
                                  : static_cast<std::uint64_t>(number);
    do {
      digits_[--begin_] = static_cast<char>('0' + rest % base);
      rest /= base;
    } while (rest != 0);
    if (negative) {
      digits_[--begin_] = '-';
    }
  }
  std::string_view text() const { return {digits_.data() + begin_, digits_.size() - begin_}; }

 private:
  static constexpr std::uint64_t base = 10;
  std::array<char, 24> digits_{};  // 19 digits and a sign
  std::size_t begin_ = digits_.size();
};

// The efficiency's two decimals, as the units and the hundredths.
class hundredths_figure {
 public:
  explicit hundredths_figure(double value);
  std::string_view units() const { return units_; }
  std::string_view hundredths() const { return hundredths_; }

 private:
  std::array<char, figure_room> printed_{};
  std::string_view units_;
  std::string_view hundredths_;
};

// `value` rounded to the nearest hundredth, an exact half rounded up (65.625
// gives "65.63"). The C library rounds an exact half to even; a double is
// exactly halfway between two hundredths when twice its hundredths are an
// odd integer with no rounding in the product, and only then is the
// rounding done here, the hundredths printed as a whole number. The C
// library's figure has the locale's decimal point, so the digits on either
// side of it are taken, not the figure.
hundredths_figure::hundredths_figure(double value) {
  const double doubled = value * 2.0 * hundredths_per_unit;
  const bool exact = std::fma(value, 2.0 * hundredths_per_unit, -doubled) == 0.0;
  if (exact && std::fmod(doubled, 2.0) == 1.0) {
    const int size = std::snprintf(printed_.data(), printed_.size(), "%0*.0f", decimals + 1,
                                   (doubled + 1.0) / 2.0);
    const std::string_view whole(printed_.data(), static_cast<std::size_t>(std::max(size, 0)));
    units_ = whole.substr(0, whole.size() - decimals);
    hundredths_ = whole.substr(whole.size() - decimals);
    return;
  }
  const int size = std::snprintf(printed_.data(), printed_.size(), "%.*f", decimals, value);
  const std::string_view figure(printed_.data(), static_cast<std::size_t>(std::max(size, 0)));
  units_ = figure.substr(0, figure.find_first_not_of("0123456789"));
  hundredths_ = figure.substr(figure.size() - decimals);
}

// Copies `pieces` into the caller's room as snprintf would; returns the
// length of the whole text.
std::size_t write_text(std::initializer_list<std::string_view> pieces, char* out,
                       std::size_t out_len) {
  std::size_t length = 0;
  for (const std::string_view piece : pieces) {
    if (length + 1 < out_len) {
      std::copy_n(piece.begin(), std::min(piece.size(), out_len - 1 - length), out + length);
    }
    length += piece.size();
  }
  if (out_len != 0) {
    out[std::min(length, out_len - 1)] = '\0';
  }
  return length;
}

// What a failure's message says before the file it names; empty for a
// failure unknown here.
std::string_view failure_lead(int failure) {
  switch (failure) {
    case QUODREL_INPUT_OPEN_FAILED:
      return "Error opening file";
    case QUODREL_INPUT_READ_FAILED:
      return "Error reading file";
    case QUODREL_OUTPUT_OPEN_FAILED:
      return "error opening file";
    case QUODREL_OUTPUT_WRITE_FAILED:
      return "error writing file";
    case QUODREL_REPORT_WRITE_FAILED:
      return "error writing report";
    default:
      return {};
  }
}

// The file a message names: after the lead, quoted as typed.
constexpr std::string_view file_open = " \"";
constexpr std::string_view file_close = "\"";

}  // namespace

extern "C" {

size_t quodrel_encode_report(int64_t in_count, int64_t out_count, char* out, size_t out_len) {
  if (in_count < 0 || out_count <= 0) {
    return write_text({}, out, out_len);
  }
  const hundredths_figure figure(static_cast<double>(in_count) * percent /
                                 static_cast<double>(out_count));
  return write_text({"Done, in: ", decimal(in_count).text(), ", out: ", decimal(out_count).text(),
                     ", efficiency: ", figure.units(), ".", figure.hundredths(), "%"},
                    out, out_len);
}

size_t quodrel_decode_report(int64_t in_count, int64_t out_count, char* out, size_t out_len) {
  if (in_count < 0 || out_count < 0) {
    return write_text({}, out, out_len);
  }
  return write_text(
      {"Done, in: ", decimal(in_count).text(), ", out: ", decimal(out_count).text()}, out,
      out_len);
}

size_t quodrel_failure_message(int failure, const char* path, size_t path_len, char* out,
                               size_t out_len) {
  const std::string_view lead = failure_lead(failure);
  if (lead.empty() || failure == QUODREL_REPORT_WRITE_FAILED) {
    return write_text({lead}, out, out_len);
  }
  return write_text({lead, file_open, std::string_view(path, path_len), file_close}, out, out_len);
}

size_t quodrel_bad_line_message(int64_t line, const char* path, size_t path_len, char* out,
                                size_t out_len) {
  const decimal number(line);
  if (path == nullptr) {
    return write_text({"Bad line ", number.text()}, out, out_len);
  }
  return write_text({"Bad line ", number.text(), " in file", file_open,
                     std::string_view(path, path_len), file_close},
                    out, out_len);
}

}  // extern "C"
