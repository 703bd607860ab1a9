// How a run ends when it cannot complete: one message on one console stream
// and status 1. Failures are thrown where they are found and caught in one
// place, the program's run function.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console.hpp"

namespace quodrel::app {

inline constexpr int exit_success = 0;
inline constexpr int exit_failure = 1;

enum class console_stream { out, err };

class run_failure {
 public:
  run_failure(console_stream stream, std::string message)
      : stream_(stream), message_(std::move(message)) {}

  void print(platform::console& console) const {
    stream_ == console_stream::err ? console.err(message_) : console.out(message_);
  }
  std::string_view message() const { return message_; }

 private:
  console_stream stream_;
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
  return {console_stream::out, quoted("\n?Error opening file", path)};
}
inline run_failure input_read(std::string_view path) {
  return {console_stream::out, quoted("\n?Error reading file", path)};
}
inline run_failure output_open(std::string_view path) {
  return {console_stream::out, quoted("\n?error opening file", path)};
}
inline run_failure output_write(std::string_view path) {
  return {console_stream::out, quoted("\n?error writing file", path)};
}

// Encoded text that breaks the format; lines count from 1, the header first.
inline run_failure bad_line(std::int64_t number, std::string_view path) {
  return {console_stream::out, quoted("\n?Bad line " + std::to_string(number) + " in file", path)};
}

}  // namespace messages
}  // namespace quodrel::app
