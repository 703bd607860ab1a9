/*
 * Hands the command line to the encoder with the POSIX system calls and console.
 */
#include <span>

#include "app/encode_file.hpp"
#include "platform/interrupt.hpp"

int main(int argc, char** argv) {
  quodrel::platform::handle_interrupts();
  // The program name stays in: run_program counts it among its three arguments.
  const std::span<const char* const> args(argv, static_cast<std::size_t>(argc));
  return quodrel::app::run_quodrel(args, quodrel::platform::posix_system_calls(),
                                   quodrel::platform::posix_console());
}
