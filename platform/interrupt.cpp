#include "platform/interrupt.hpp"

#include <limits.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "platform/files.hpp"
#include "platform/helper_thread.hpp"
#include "platform/removal_state.hpp"
#include "platform/system_calls.hpp"

namespace quodrel::platform {
namespace {

// Every signal whose default action ends the process and that a user, a
// shell or a limit sends to stop a run; SIGPIPE keeps its own rules for
// the standard streams.
constexpr std::array<int, 10> interrupt_signals = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1,
                                                   SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};

// The output a handler takes away. Written only while no output is armed;
// read by a handler only once it has moved the state from armed to removing.
// The name is held here, so that the file that armed it may move.
struct armed_output {
  std::array<char, NAME_MAX + 1> name{};
  int directory = -1;
  int fd = -1;
  file_id id;
};
armed_output output;

// Writes of helper threads in progress, and whether an interrupt bars more.
std::atomic<int> helper_writes{0};
std::atomic<bool> writes_barred{false};
static_assert(std::atomic<int>::is_always_lock_free, "used in a signal handler");
static_assert(std::atomic<bool>::is_always_lock_free, "used in a signal handler");

// Before an output written in place is emptied: the helpers' writes are
// seen to end, and none starts after. The handler runs on the run's own
// thread, never on a helper, so it waits for no write of its own.
void stop_helper_writes() {
  writes_barred.store(true);
  while (helper_writes.load() != 0) {
  }
}

// The handlers run on the run's own thread, helpers holding the interrupts
// back, and each holds the others back while it runs; a handler that still
// meets a removal in progress waits for it to end, lest the process die with
// the output half taken away. Disarming waits the same way.
removal_state state;

// In a signal handler a waiter only looks again.
void look_again() {}

void take_away_armed_output() {
  state.take_away(
      [] {
        if (output.directory < 0) {
          stop_helper_writes();
        }
        take_away_output(posix_system_calls(), output.directory, output.name.data(), output.fd,
                         output.id);
      },
      look_again);
}

extern "C" void on_interrupt(int signal_number) {
  take_away_armed_output();
  // End by the same signal: with the default action restored, the signal
  // raised here is held until the handler returns, then ends the process.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  raise(signal_number);
}

bool ignored_from_start(int signal_number) {
  struct sigaction current {};
  return sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

void handle_interrupts() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  // Each handler holds the other interrupts back: on one thread, a second
  // signal then cannot break into a removal it would wait for.
  sigemptyset(&action.sa_mask);
  for (const int signal_number : interrupt_signals) {
    sigaddset(&action.sa_mask, signal_number);
  }
  for (const int signal_number : interrupt_signals) {
    if (!ignored_from_start(signal_number)) {
      sigaction(signal_number, &action, nullptr);
    }
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
}

output_write::output_write() noexcept : counted_(helper_thread::on_helper()) {
  if (counted_) {
    helper_writes.fetch_add(1);
  }
}

output_write::~output_write() {
  if (counted_) {
    helper_writes.fetch_sub(1);
  }
}

bool output_write::allowed() const noexcept { return !writes_barred.load(); }

held_interrupts::held_interrupts() noexcept {
  sigset_t interrupts;
  sigemptyset(&interrupts);
  for (const int signal_number : interrupt_signals) {
    sigaddset(&interrupts, signal_number);
  }
  pthread_sigmask(SIG_BLOCK, &interrupts, &before_);
}

held_interrupts::~held_interrupts() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

void removal_on_interrupt::arm(int directory, const char* name, int fd, file_id id) noexcept {
  output.directory = directory;
  const std::size_t length = name == nullptr ? 0 : std::min(std::strlen(name), output.name.size() - 1);
  std::memcpy(output.name.data(), name == nullptr ? "" : name, length);
  output.name[length] = '\0';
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
  // Where a handler took the output away, the process ends when it is done.
  state.disarm(look_again);
}

}  // namespace quodrel::platform
