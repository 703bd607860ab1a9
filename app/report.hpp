// The report line printed after a completed run, in the library's words.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "quodrel/quodrel.hpp"

namespace quodrel::app {

struct byte_counts {
  std::int64_t in = 0;   // input bytes read
  std::int64_t out = 0;  // bytes written: for quodrel the body, line ends included
};

// A report as a line: the library's text and the line end.
class report_text {
 public:
  std::string_view text() const { return {text_.data(), size_}; }

 protected:
  template <typename Write>
  explicit report_text(Write&& write) {
    size_ = write(std::span(text_).first(quodrel::report_size)).size();
    text_[size_++] = '\n';
  }

 private:
  std::array<char, quodrel::report_size + 1> text_{};
  std::size_t size_ = 0;
};

// quodrel's report: the input bytes, the body bytes and the efficiency.
class report_line : public report_text {
 public:
  explicit report_line(byte_counts counts)
      : report_text([counts](std::span<char> room) {
          return quodrel::encode_report(counts.in, counts.out, room);
        }) {}
};

// unquodrel's report: the text bytes read and the bytes written.
class decode_report_line : public report_text {
 public:
  explicit decode_report_line(byte_counts counts)
      : report_text([counts](std::span<char> room) {
          return quodrel::decode_report(counts.in, counts.out, room);
        }) {}
};

}  // namespace quodrel::app
