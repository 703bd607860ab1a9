// Ctrl-C, Ctrl-Break and the console closing (or the user logging off, or
// the system shutting down) must not leave a cut output: Windows calls the
// console handler on a thread of its own, which takes the armed output away
// as a failed run does and ends the process as Ctrl-C ends one
// (STATUS_CONTROL_C_EXIT). Since that thread runs beside the run's own, it
// waits while a file is being created and before emptying an output waits
// for every write in progress, the run's own too. A new output is also
// marked to go with its handle, so that a run ended without its handler
// (TerminateProcess, taskkill /f) leaves nothing under any name.
#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "platform/files.hpp"
#include "platform/interrupt.hpp"
#include "platform/removal_state.hpp"

namespace quodrel::platform {
namespace {

// What cmd and PowerShell see of a program stopped by Ctrl-C.
constexpr UINT stopped_by_console = 0xC000013AU;
constexpr std::size_t path_capacity = 32768;  // the longest long-form path

struct armed_output {
  std::array<char, path_capacity * 3> path{};  // UTF-8: up to three bytes a unit
  bool by_path = false;
  int fd = -1;
  file_id id;
};
armed_output output;

std::atomic<int> writes_in_progress{0};
std::atomic<bool> writes_barred{false};
std::atomic<int> holds{0};

removal_state state;

void yield_processor() { Sleep(0); }

void wait_while(const std::atomic<int>& count) {
  while (count.load() != 0) {
    Sleep(0);
  }
}

void take_away_armed_output() {
  // The same whichever thread holds the interrupt back: a file being made
  // is armed when the hold ends.
  wait_while(holds);
  state.take_away(
      [] {
        writes_barred.store(true);
        wait_while(writes_in_progress);
        take_away_output(windows_system_calls(), -1,
                         output.by_path ? output.path.data() : nullptr, output.fd, output.id);
      },
      yield_processor);
}

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      take_away_armed_output();
      ExitProcess(stopped_by_console);
    default:
      return FALSE;
  }
}

}  // namespace

void handle_interrupts() { SetConsoleCtrlHandler(on_console_event, TRUE); }

held_interrupts::held_interrupts() noexcept { holds.fetch_add(1); }

held_interrupts::~held_interrupts() { holds.fetch_sub(1); }

// Every write counts here: the handler's thread is never the one writing.
output_write::output_write() noexcept : counted_(true) { writes_in_progress.fetch_add(1); }

output_write::~output_write() { writes_in_progress.fetch_sub(1); }

bool output_write::allowed() const noexcept { return !writes_barred.load(); }

// Windows names a file by its path alone: `name` is the new file's whole
// path, and `directory` is unused.
void removal_on_interrupt::arm(int /*directory*/, const char* name, int fd, file_id id) noexcept {
  output.by_path = name != nullptr;
  if (output.by_path) {
    const std::size_t length = std::min(std::strlen(name), output.path.size() - 1);
    std::memcpy(output.path.data(), name, length);
    output.path[length] = '\0';
  }
  output.fd = fd;
  output.id = id;
  state.arm();
  armed_ = true;
}

void removal_on_interrupt::disarm() noexcept {
  if (!armed_) {
    return;
  }
  armed_ = false;
  // Where the handler took the output away, the process ends when it is done.
  state.disarm(yield_processor);
}

}  // namespace quodrel::platform
