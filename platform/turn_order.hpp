// Turns taken in the order of their numbers by threads that work side by
// side: the holder of turn n goes on once turn n - 1 has ended, whatever
// order the threads come in. At most `turn_seats` turns are waited for at once
// (one a thread), each waiter on a seat of its own, so that the end of a
// turn wakes only the thread whose turn comes: waking a thread is the
// dearest part of a turn. Stopping ends every wait at once, for threads
// that must give up when one of them fails.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/tuning.hpp"

namespace quodrel::platform {

class turn_order {
 public:
  turn_order() = default;
  turn_order(const turn_order&) = delete;
  turn_order& operator=(const turn_order&) = delete;

  // Waits until turn `n` has come. False when the order was stopped first.
  // Turns from the current one on, no more than `turn_seats` of them, may be
  // waited for at once.
  bool wait_for(std::uint64_t n);
  // Ends the turn that has come; the next one may go.
  void end_turn();
  // Ends every wait, now and later, with false.
  void stop();
  bool stopped();

 private:
  std::condition_variable& seat_of(std::uint64_t n) { return seats_[n % turn_seats]; }

  std::mutex mutex_;
  std::array<std::condition_variable, turn_seats> seats_;
  std::uint64_t current_ = 0;
  bool stopped_ = false;
};

}  // namespace quodrel::platform
