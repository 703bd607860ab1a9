#pragma once

#include <span>

#include "app/conversion.hpp"
#include "platform/console.hpp"
#include "platform/system_calls.hpp"

namespace quodrel::app {

// Decodes the encoded text in names.in into the bytes it carries, written to
// names.out. The header's name is never used. Throws run_failure, for a bad
// line as for a failing file.
byte_counts decode_file(file_names names, platform::system_calls& calls);

// The whole program for one command line `unquodrel inputfile outputfile`:
// prints the report or the failure and returns the exit status.
int run_unquodrel(std::span<const char* const> args, platform::system_calls& calls,
                  platform::console& console);

}  // namespace quodrel::app
