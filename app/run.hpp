// The frame of one program run, the same for both programs: the argument
// check, the conversion, the report, and the one place where a failure ends
// the run with its message and status.
#pragma once

#include <span>
#include <string_view>

#include "app/conversion.hpp"
#include "app/failure.hpp"
#include "platform/console.hpp"
#include "platform/system_calls.hpp"

namespace quodrel::app {

inline constexpr std::size_t expected_arguments = 3;  // the program name and two paths

// The report and the messages go to standard output, except when the output
// itself goes there: then to standard error, so that the stream carries only
// the text or the bytes.
inline bool print_report_stream(platform::console& console, const file_names& names,
                                std::string_view text) {
  return names.out_is_standard_output ? console.err(text) : console.out(text);
}

// `convert(names)` does the conversion and returns the report, anything with
// text(); `usage` is printed on standard error for a wrong argument count.
template <typename Convert>
int run_program(std::span<const char* const> args, std::string_view usage,
                platform::system_calls& calls, platform::console& console, Convert&& convert) {
  if (args.size() != expected_arguments) {
    console.err(usage);
    return exit_failure;
  }
  const file_names names = name_files(args[1], args[2], calls);
  // A kernel asked for and refused fails the run before any file is
  // touched: a run on another kernel would pass for a run on that one.
  if (const std::string_view refusal = quodrel::kernel_refusal(); !refusal.empty()) {
    print_report_stream(console, names, messages::error_line(refusal));
    return exit_failure;
  }
  try {
    const auto report = convert(names);
    if (!print_report_stream(console, names, report.text())) {
      console.err(messages::report_write().message());
      return exit_failure;
    }
    return exit_success;
  } catch (const run_failure& failure) {
    print_report_stream(console, names, failure.message());
    return exit_failure;
  }
}

}  // namespace quodrel::app
