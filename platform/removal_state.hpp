// Where the one output armed for removal stands between the run and the
// handler that may take it away on an interrupt: none, armed, or being
// removed. The handler takes it only by moving it from armed to removing,
// so that it is removed once; the run disarms only what is still armed,
// and otherwise waits for the removal to end, lest the process end with the
// output half taken away. Lock-free, for a POSIX signal handler; `pause` is
// what a waiter does between looks (nothing in a signal handler, yielding
// the processor on Windows, whose handler runs on a thread of its own).
#pragma once

#include <atomic>

namespace quodrel::platform {

class removal_state {
 public:
  void arm() noexcept { state_.store(stage::armed); }

  // The run's side: disarms the output, or, where a handler is taking it
  // away, returns once that has ended.
  template <typename Pause>
  void disarm(Pause pause) noexcept {
    stage expected = stage::armed;
    if (!state_.compare_exchange_strong(expected, stage::none)) {
      wait_for_removal(pause);
    }
  }

  // The handler's side: runs `remove` on the armed output, or waits for a
  // removal already in progress; nothing when none is armed.
  template <typename Remove, typename Pause>
  void take_away(Remove remove, Pause pause) noexcept {
    stage expected = stage::armed;
    if (state_.compare_exchange_strong(expected, stage::removing)) {
      remove();
      state_.store(stage::none);
      return;
    }
    wait_for_removal(pause);
  }

 private:
  enum class stage { none, armed, removing };
  static_assert(std::atomic<stage>::is_always_lock_free, "used in a signal handler");

  template <typename Pause>
  void wait_for_removal(Pause pause) noexcept {
    while (state_.load() == stage::removing) {
      pause();
    }
  }

  std::atomic<stage> state_{stage::none};
};

}  // namespace quodrel::platform
