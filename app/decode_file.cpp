#include "app/decode_file.hpp"

#include "app/file_source.hpp"
#include "app/run.hpp"
#include "decoder/line_decoder.hpp"

namespace quodrel::app {
namespace {

// The format cannot tell a final zero byte of the original from the tail in
// every case; the usage says so.
constexpr std::string_view usage =
    "usage: unquodrel inputfile outputfile\n"
    "The decoded file may end with one zero byte more than the original.\n";

byte_counts write_bytes(platform::input_file& input, platform::output_file& output) {
  file_block_source source(input);
  decoder::line_decoder decoder(source);
  byte_counts counts;
  for (auto block = decoder.next_block(); !block.empty(); block = decoder.next_block()) {
    counts.out += static_cast<std::int64_t>(block.size());
    output.write(block);
  }
  counts.in = decoder.in_count();
  return counts;
}

}  // namespace

byte_counts decode_file(file_names names, platform::system_calls& calls) {
  return convert_file(names, calls,
                      [&](platform::input_file& input, platform::output_file& output) {
                        try {
                          return write_bytes(input, output);
                        } catch (const decoder::bad_line& bad) {
                          throw messages::bad_line(bad.number(), names.in);
                        }
                      });
}

int run_unquodrel(std::span<const char* const> args, platform::system_calls& calls,
                  platform::console& console) {
  return run_program(args, usage, calls, console, [&](file_names names) {
    return decode_report_line(decode_file(names, calls));
  });
}

}  // namespace quodrel::app
