#include "app/decode_file.hpp"

#include <cstdint>

#include "app/decode_in_parts.hpp"
#include "app/decode_text.hpp"
#include "app/run.hpp"
#include "quodrel/quodrel.hpp"

namespace quodrel::app {
namespace {

// The format cannot tell a final zero byte of the original from the tail in
// every case; the usage says so.
constexpr std::string_view usage =
    "usage: unquodrel inputfile outputfile\n"
    "The decoded file may end with one zero byte more than the original.\n";

// Decoded bytes built at the end of the output's chunk.
class chunk_sink {
 public:
  chunk_sink(const char* in_name, const platform::input_file& input,
             platform::gathered_output& output)
      : in_name_(in_name), input_(input), output_(output) {}

  std::span<std::uint8_t> room() {
    const std::span<char> free = output_.free_room(quodrel::decoder::min_out);
    room_ = {reinterpret_cast<std::uint8_t*>(free.data()), free.size()};
    return room_;
  }
  void keep(std::size_t written) {
    output_.write({reinterpret_cast<const char*>(room_.data()), written});
  }
  // A text that changed while read is a failed read, even where what it
  // gained or lost makes a bad line.
  [[noreturn]] void reject(std::int64_t bad_line) {
    input_.check_unchanged();
    throw messages::bad_line(bad_line, in_name_);
  }

 private:
  const char* in_name_;
  const platform::input_file& input_;
  platform::gathered_output& output_;
  std::span<std::uint8_t> room_;  // the last room given
};

// The text goes straight from the input's buffer to the decoder, the bytes
// from the decoder to the end of the output's chunk.
byte_counts write_bytes(const char* in_name, platform::input_file& input,
                        platform::gathered_output& output) {
  quodrel::decoder decoder;
  chunk_sink sink(in_name, input, output);
  for (auto read = input.read_in_place(); !read.empty(); read = input.read_in_place()) {
    decode_text(decoder, {reinterpret_cast<const char*>(read.data()), read.size()}, sink);
  }
  keep_step(sink, decoder.finish(sink.room()));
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
