/*
 * Lets a thread go on once the count of ended turns, kept under one mutex, equals its number.
 */
#include "platform/turn_order.hpp"

namespace quodrel::platform {

bool turn_order::wait_for(std::uint64_t n) {
  std::unique_lock lock(mutex_);
  seat_of(n).wait(lock, [&] { return stopped_ || current_ == n; });
  return !stopped_;
}

void turn_order::end_turn() {
  std::uint64_t next = 0;
  {
    const std::lock_guard lock(mutex_);
    next = ++current_;
  }
  // With two seats, ending turn 4 wakes seat 1, where turn 5 waits; a later comer finds its turn
  // come.
  seat_of(next).notify_one();
}

void turn_order::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  for (std::condition_variable& seat : seats_) {
    seat.notify_all();
  }
}

bool turn_order::stopped() {
  const std::lock_guard lock(mutex_);
  return stopped_;
}

}  // namespace quodrel::platform
