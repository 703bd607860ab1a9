// The frame of one program run, the same for both programs: the argument
// check, the conversion, the report, and the one place where a failure ends
// the run with its message and status.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "app/conversion.hpp"
#include "app/failure.hpp"
#include "platform/console.hpp"

namespace quodrel::app {

inline constexpr std::size_t expected_arguments = 3;  // the program name and two paths

// `convert(names)` does the conversion and returns the report, anything with
// text(); `usage` is printed on standard error for a wrong argument count.
template <typename Convert>
int run_program(std::span<const char* const> args, std::string_view usage,
                platform::console& console, Convert&& convert) {
  try {
    if (args.size() != expected_arguments) {
      throw run_failure(console_stream::err, std::string(usage));
    }
    const auto report = convert(file_names{args[1], args[2]});
    console.out(report.text());
    return exit_success;
  } catch (const run_failure& failure) {
    failure.print(console);
    return exit_failure;
  }
}

}  // namespace quodrel::app
