#include "app/encode_file.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "app/file_source.hpp"
#include "app/run.hpp"
#include "encoder/format.hpp"
#include "encoder/line_encoder.hpp"

namespace quodrel::app {
namespace {

constexpr std::size_t header_chunk_size = 256;

// The input path as given, letters raised and line-end bytes replaced, then
// the line end.
void write_header(std::string_view in_name, platform::output_file& output) {
  std::array<char, header_chunk_size> chunk{};
  while (!in_name.empty()) {
    const std::size_t size = std::min(in_name.size(), chunk.size());
    for (std::size_t i = 0; i < size; ++i) {
      chunk[i] = format::header_char(in_name[i]);
    }
    output.write({chunk.data(), size});
    in_name.remove_prefix(size);
  }
  output.write(format::line_end);
}

byte_counts write_body(platform::input_file& input, platform::output_file& output) {
  file_block_source source(input);
  encoder::line_encoder encoder(source);
  byte_counts counts;
  // Each line is built at the end of the output's chunk, so that writing it
  // only counts it in.
  while (encoder.next_line(output.tail(encoder::line_encoder::line_buf_size)
                               .first<encoder::line_encoder::line_buf_size>()) > 0) {
    const std::span<const char> line = encoder.ended_line();
    counts.out += static_cast<std::int64_t>(line.size());
    output.write(line);
  }
  counts.in = encoder.in_count();
  return counts;
}

}  // namespace

byte_counts encode_file(file_names names, platform::system_calls& calls) {
  return convert_file(names, calls, [&](platform::input_file& input, platform::output_file& output) {
    write_header(names.in, output);
    return write_body(input, output);
  });
}

int run_quodrel(std::span<const char* const> args, platform::system_calls& calls,
                platform::console& console) {
  return run_program(args, "usage: quodrel inputfile outputfile\n", calls, console,
                     [&](file_names names) { return report_line(encode_file(names, calls)); });
}

}  // namespace quodrel::app
