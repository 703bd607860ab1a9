// How a run ends when it cannot complete: one message and status 1. Failures
// are thrown where they are found and caught in one place, the program's run
// function, which prints the message where the report would have gone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "quodrel/quodrel.hpp"

namespace quodrel::app {

inline constexpr int exit_success = 0;
inline constexpr int exit_failure = 1;

class run_failure {
 public:
  explicit run_failure(std::string message) : message_(std::move(message)) {}
  std::string_view message() const { return message_; }

 private:
  std::string message_;
};

// The library's messages, printed as error lines: a blank line, "?" and the
// message, a line end. They name the path as it was typed.
namespace messages {

inline std::string error_line(std::string_view message) {
  std::string line("\n?");
  line.append(message).append("\n");
  return line;
}

inline run_failure failed(quodrel::failure what, std::string_view path) {
  std::string text(quodrel::message_size(path.size()), '\0');
  return run_failure(error_line(quodrel::failure_message(what, path, text)));
}

inline run_failure input_open(std::string_view path) {
  return failed(quodrel::failure::input_open, path);
}
inline run_failure input_read(std::string_view path) {
  return failed(quodrel::failure::input_read, path);
}
inline run_failure output_open(std::string_view path) {
  return failed(quodrel::failure::output_open, path);
}
inline run_failure output_write(std::string_view path) {
  return failed(quodrel::failure::output_write, path);
}

// Encoded text that breaks the format; lines count from 1, the header first.
inline run_failure bad_line(std::int64_t number, std::string_view path) {
  std::string text(quodrel::message_size(path.size()), '\0');
  return run_failure(error_line(quodrel::bad_line_message(number, path, text)));
}

// The output is whole, but the report line could not be printed: a script
// that reads it must not take the run for a success.
inline run_failure report_write() { return failed(quodrel::failure::report_write, {}); }

}  // namespace messages
}  // namespace quodrel::app
