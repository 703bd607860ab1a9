#pragma once

#include <span>

#include "app/conversion.hpp"
#include "platform/console.hpp"
#include "platform/system_calls.hpp"

namespace quodrel::app {

// Encodes names.in into names.out: the header line, then the body lines.
byte_counts encode_file(file_names names, platform::system_calls& calls);

// The whole program for one command line `quodrel inputfile outputfile`:
// prints the report or the failure and returns the exit status.
int run_quodrel(std::span<const char* const> args, platform::system_calls& calls,
                platform::console& console);

}  // namespace quodrel::app
