// How a run ends when it cannot complete: one message and status 1. Failures
// are thrown where they are found and caught in one place, the program's run
// function, which prints the message where the report would have gone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// The messages name the path as it was typed.
namespace messages {

inline std::string quoted(std::string_view lead, std::string_view path) {
  std::string text(lead);
  text.append(" \"").append(path).append("\"\n");
  return text;
}

inline run_failure input_open(std::string_view path) {
  return run_failure(quoted("\n?Error opening file", path));
}
inline run_failure input_read(std::string_view path) {
  return run_failure(quoted("\n?Error reading file", path));
}
inline run_failure output_open(std::string_view path) {
  return run_failure(quoted("\n?error opening file", path));
}
inline run_failure output_write(std::string_view path) {
  return run_failure(quoted("\n?error writing file", path));
}

// Encoded text that breaks the format; lines count from 1, the header first.
inline run_failure bad_line(std::int64_t number, std::string_view path) {
  return run_failure(quoted("\n?Bad line " + std::to_string(number) + " in file", path));
}

// The output is whole, but the report line could not be printed: a script
// that reads it must not take the run for a success.
inline constexpr std::string_view report_write = "\n?error writing report\n";

}  // namespace messages
}  // namespace quodrel::app
