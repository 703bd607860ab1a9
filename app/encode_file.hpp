#pragma once

#include <span>

#include "app/conversion.hpp"
#include "platform/console.hpp"
#include "platform/system_calls.hpp"

namespace quodrel::app {

// How a large input with part cuts is encoded. The program encodes it on
// one thread: in parts it measured no faster into files and slower into
// pipes on the machine measured (docs/performance.md), the writes being
// the limit, so the parts run is there for the callers that ask.
enum class large_inputs { one_thread, in_parts };

// Encodes names.in into names.out: the header line, then the body lines.
byte_counts encode_file(file_names names, platform::system_calls& calls,
                        large_inputs how = large_inputs::one_thread);

// The whole program for one command line `quodrel inputfile outputfile`:
// prints the report or the failure and returns the exit status.
int run_quodrel(std::span<const char* const> args, platform::system_calls& calls,
                platform::console& console, large_inputs how = large_inputs::one_thread);

}  // namespace quodrel::app
