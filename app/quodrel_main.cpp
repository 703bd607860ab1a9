/*
 * Starts the encoding program: either entry point sets up interrupt handling first, wraps its
 * arguments in a view, and passes them with its platform's system calls and console to
 * run_quodrel, whose result is the exit status.
 */
#include <span>

#include "app/encode_file.hpp"
#include "platform/interrupt.hpp"

#if defined(_WIN32)
#include "platform/windows/command_line.hpp"

// UTF-16 arguments, so that any name reaches the program whole.
int wmain(int argc, wchar_t** argv) {
  quodrel::platform::handle_interrupts();
  const quodrel::platform::utf8_arguments args(argc, argv);
  return quodrel::app::run_quodrel(args.view(), quodrel::platform::windows_system_calls(),
                                   quodrel::platform::windows_console());
}
#else
int main(int argc, char** argv) {
  quodrel::platform::handle_interrupts();
  // The span includes argv[0], the program's name, in its count.
  const std::span<const char* const> args(argv, static_cast<std::size_t>(argc));
  return quodrel::app::run_quodrel(args, quodrel::platform::posix_system_calls(),
                                   quodrel::platform::posix_console());
}
#endif
