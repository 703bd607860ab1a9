#include "app/encode_file.hpp"

#include <string_view>

#include "app/run.hpp"
#include "quodrel/quodrel.hpp"

namespace quodrel::app {
namespace {

// The text goes straight from the input's buffer to the end of the output's
// chunk, where the encoder builds it, so that writing it only counts it in.
byte_counts write_text(std::string_view in_name, platform::input_file& input,
                       platform::gathered_output& output) {
  quodrel::encoder encoder(in_name);
  for (auto bytes = input.read_in_place(); !bytes.empty(); bytes = input.read_in_place()) {
    while (!bytes.empty()) {
      const std::span<char> room = output.tail(quodrel::encoder::min_out);
      const encode_step step = encoder.encode(bytes, room);
      output.write(room.first(step.written));
      bytes = bytes.subspan(step.in_used);
    }
  }
  while (!encoder.finished()) {
    const std::span<char> room = output.tail(quodrel::encoder::min_out);
    output.write(room.first(encoder.finish(room)));
  }
  return {encoder.in(), encoder.out()};
}

}  // namespace

byte_counts encode_file(file_names names, platform::system_calls& calls) {
  return convert_file(names, calls, [&](platform::input_file& input, platform::output_file&& file) {
    platform::gathered_output output = gathered(std::move(file), input);
    return write_whole(names, output, [&] { return write_text(names.in, input, output); });
  });
}
int run_quodrel(std::span<const char* const> args, platform::system_calls& calls,
                platform::console& console) {
  return run_program(args, "usage: quodrel inputfile outputfile\n", calls, console,
                     [&](file_names names) { return report_line(encode_file(names, calls)); });
}

}  // namespace quodrel::app
