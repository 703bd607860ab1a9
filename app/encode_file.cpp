#include "app/encode_file.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "encoder/format.hpp"
#include "encoder/line_encoder.hpp"

namespace quodrel::app {
namespace {

constexpr std::size_t expected_arguments = 3;  // the program name and two paths
constexpr std::size_t header_chunk_size = 256;

class file_block_source final : public encoder::block_source {
 public:
  explicit file_block_source(platform::input_file& file) : file_(file) {}
  std::size_t read_block(std::span<std::uint8_t> block) override { return file_.read(block); }

 private:
  platform::input_file& file_;
};

// The input path as given, letters raised, then the line end.
void write_header(std::string_view in_name, platform::output_file& output) {
  std::array<char, header_chunk_size> chunk{};
  while (!in_name.empty()) {
    const std::size_t size = std::min(in_name.size(), chunk.size());
    for (std::size_t i = 0; i < size; ++i) {
      chunk[i] = format::raise_letter(in_name[i]);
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
  while (encoder.next_line() > 0) {
    const std::span<const char> line = encoder.ended_line();
    counts.out += static_cast<std::int64_t>(line.size());
    output.write(line);
  }
  counts.in = encoder.in_count();
  return counts;
}

// One set for every run of the process: static, so that a run allocates
// nothing and its memory stays the same for any size of file.
platform::file_buffers& run_buffers() {
  static platform::file_buffers buffers;
  return buffers;
}

}  // namespace

byte_counts encode_file(file_names names, platform::system_calls& calls) {
  return convert_file(names, calls, run_buffers(),
                      [&](platform::input_file& input, platform::output_file& output) {
    write_header(names.in, output);
    return write_body(input, output);
  });
}

int run_quodrel(std::span<const char* const> args, platform::system_calls& calls,
                platform::console& console) {
  try {
    if (args.size() != expected_arguments) {
      throw run_failure(console_stream::err, "usage: quodrel inputfile outputfile\n");
    }
    const byte_counts counts = encode_file({args[1], args[2]}, calls);
    console.out(report_line(counts).text());
    return exit_success;
  } catch (const run_failure& failure) {
    failure.print(console);
    return exit_failure;
  }
}

}  // namespace quodrel::app
