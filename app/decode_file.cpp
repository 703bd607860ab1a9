#include "app/decode_file.hpp"

#include <cstdint>

#include "app/decode_in_parts.hpp"
#include "app/run.hpp"
#include "quodrel/quodrel.hpp"

namespace quodrel::app {
namespace {

// The format cannot tell a final zero byte of the original from the tail in
// every case; the usage says so.
constexpr std::string_view usage =
    "usage: unquodrel inputfile outputfile\n"
    "The decoded file may end with one zero byte more than the original.\n";

// The room at the end of the output's chunk, as bytes for the decoder.
std::span<std::uint8_t> byte_room(platform::gathered_output& output) {
  const std::span<char> room = output.tail(quodrel::decoder::min_out);
  return {reinterpret_cast<std::uint8_t*>(room.data()), room.size()};
}

void write_decoded(platform::gathered_output& output, std::span<const std::uint8_t> room,
                   std::size_t written) {
  output.write({reinterpret_cast<const char*>(room.data()), written});
}

// The text goes straight from the input's buffer to the decoder, the bytes
// from the decoder to the end of the output's chunk.
byte_counts write_bytes(const char* in_name, platform::input_file& input,
                        platform::gathered_output& output) {
  quodrel::decoder decoder;
  for (auto read = input.read_in_place(); !read.empty(); read = input.read_in_place()) {
    std::span<const char> text(reinterpret_cast<const char*>(read.data()), read.size());
    while (!text.empty()) {
      const std::span<std::uint8_t> room = byte_room(output);
      const decode_step step = decoder.decode(text, room);
      if (step.bad_line != 0) {
        throw messages::bad_line(step.bad_line, in_name);
      }
      write_decoded(output, room, step.written);
      text = text.subspan(step.text_used);
    }
  }
  const std::span<std::uint8_t> room = byte_room(output);
  const decode_step step = decoder.finish(room);
  if (step.bad_line != 0) {
    throw messages::bad_line(step.bad_line, in_name);
  }
  write_decoded(output, room, step.written);
  return {decoder.in(), decoder.out()};
}

}  // namespace

byte_counts decode_file(file_names names, platform::system_calls& calls) {
  return convert_file(names, calls, [&](platform::input_file& input, platform::output_file&& file) {
    if (decodes_in_parts(input.size())) {
      return write_whole(names, file, [&] { return decode_in_parts(names.in, input, file); });
    }
    platform::gathered_output output = gathered(std::move(file), input);
    return write_whole(names, output, [&] { return write_bytes(names.in, input, output); });
  });
}
int run_unquodrel(std::span<const char* const> args, platform::system_calls& calls,
                  platform::console& console) {
  return run_program(args, usage, calls, console, [&](file_names names) {
    return decode_report_line(decode_file(names, calls));
  });
}

}  // namespace quodrel::app
