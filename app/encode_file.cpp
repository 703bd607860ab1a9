/*
 * Encodes one file inside convert_file and write_whole, on one thread or in parts; both ways fill
 * the same gathered output, so closing and failure handling are shared.
 */
#include "app/encode_file.hpp"

#include "app/encode_in_parts.hpp"
#include "app/encode_text.hpp"
#include "app/run.hpp"

namespace quodrel::app {

byte_counts encode_file(file_names names, platform::system_calls& calls, large_inputs how) {
  return convert_file(names, calls, [&](platform::input_file& input, platform::output_file&& file) {
    const bool in_parts =
        how == large_inputs::in_parts && encodes_in_parts(input.size(), names.in);
    // The file moves in here, so write_whole closes or discards this object.
    platform::gathered_output output = gathered(std::move(file), input);
    return write_whole(names, output, [&] {
      // The {} stands for input already read: none here, while encode_in_parts passes its first
      // part when that has no cut.
      return in_parts ? encode_in_parts(names.in, input, output)
                      : write_text(names.in, {}, input, output);
    });
  });
}
int run_quodrel(std::span<const char* const> args, platform::system_calls& calls,
                platform::console& console, large_inputs how) {
  return run_program(args, "usage: quodrel inputfile outputfile\n", calls, console,
                     [&](file_names names) { return report_line(encode_file(names, calls, how)); });
}

}  // namespace quodrel::app
