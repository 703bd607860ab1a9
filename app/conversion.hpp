// One conversion from an input file to an output file: both are opened (the
// output refused when it is the input, whatever names them), the output is
// written, both are closed. Any failure removes the incomplete output and
// is thrown as a run_failure naming the file at fault; the work itself may
// throw one too.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/failure.hpp"
#include "app/report.hpp"
#include "platform/files.hpp"
#include "platform/system_calls.hpp"

namespace quodrel::app {

// The command line's name for standard input as the input and standard
// output as the output; a file of that name is reached as "./-".
inline constexpr std::string_view standard_stream_name = "-";

inline bool names_standard_stream(const char* path) { return path == standard_stream_name; }

// The two files as the command line names them, with where the output goes
// looked up once: everything the run prints depends on it.
struct file_names {
  const char* in;
  const char* out;
  bool out_is_standard_output = false;  // "-", or the file standard output goes to
};

inline file_names name_files(const char* in, const char* out, platform::system_calls& calls) {
  return {in, out, names_standard_stream(out) || platform::is_standard_output(out, calls)};
}

// One set for every run of the process: static, so that a run allocates
// nothing and its memory is bounded for any size of file.
inline platform::file_buffers& run_buffers() {
  static platform::file_buffers buffers;
  return buffers;
}

// Runs `write()`, which writes all of `output` and returns the counts for
// the report, then closes the output. Any failure takes the output away
// and is thrown as the run_failure that names the file at fault.
template <typename Output, typename Write>
byte_counts write_whole(file_names names, Output& output, Write&& write) {
  try {
    const byte_counts counts = write();
    output.close();
    return counts;
  } catch (const platform::read_error&) {
    output.discard();
    throw messages::input_read(names.in);
  } catch (const platform::write_error&) {
    output.discard();
    throw messages::output_write(names.out);
  } catch (const run_failure&) {
    // A fault found in the input's content (a bad line of encoded text).
    output.discard();
    throw;
  }
}

// The output gathered in the run's chunks, its writer behind started as
// the input's size says.
inline platform::gathered_output gathered(platform::output_file&& output,
                                          const platform::input_file& input) {
  return {std::move(output), run_buffers().output, platform::write_chunk_count,
          platform::write_behind_start(input.size())};
}

// `write_body(input, output)` writes the whole output, through
// write_whole, and returns the counts for the report.
template <typename WriteBody>
byte_counts convert_file(file_names names, platform::system_calls& calls, WriteBody&& write_body) {
  platform::file_buffers& buffers = run_buffers();
  auto input = names_standard_stream(names.in)
                   ? platform::input_file::standard_input(calls, buffers.input)
                   : platform::input_file::open(names.in, calls, buffers.input);
  if (!input) {
    throw messages::input_open(names.in);
  }
  auto output = names.out_is_standard_output
                    ? platform::output_file::standard_output(input->id(), calls)
                    : platform::output_file::create(names.out, input->id(), calls);
  if (!output) {
    throw messages::output_open(names.out);
  }
  return write_body(*input, std::move(*output));
}

}  // namespace quodrel::app
