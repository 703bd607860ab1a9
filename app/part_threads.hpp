// What the runs in parts share, quodrel's encoding and unquodrel's
// decoding: the threads, each working on buffers of its own, the turns in
// which they write their parts in order, and the first failure, which
// stops them all and ends the run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>

#include "platform/helper_thread.hpp"
#include "platform/turn_order.hpp"

namespace quodrel::app {

// Thrown in a thread that gives up because another part failed.
struct run_stopped {};

// The turns of the parts' writing, and the failure that stopped them.
class part_turns {
 public:
  // Waits, once, for the turn of part `number`; `taken` remembers it.
  // Throws run_stopped when another part failed first.
  void take(std::uint64_t number, bool& taken) {
    if (!taken) {
      if (!writing_.wait_for(number)) {
        throw run_stopped{};
      }
      taken = true;
    }
  }
  void end() { writing_.end_turn(); }
  bool stopped() { return writing_.stopped(); }

  // Runs `work()`, keeping its failure, the first of the run, for the end.
  template <typename Work>
  void keep_failure(Work&& work) noexcept {
    try {
      work();
    } catch (const run_stopped&) {
      // Another part failed first; its failure ends the run.
    } catch (...) {
      record(std::current_exception());
    }
  }
  void rethrow_failure() const {
    if (failure_) {
      std::rethrow_exception(failure_);
    }
  }

 private:
  void record(std::exception_ptr failure) noexcept {
    {
      const std::lock_guard lock(failing_);
      if (!failure_) {
        failure_ = std::move(failure);
      }
    }
    writing_.stop();
  }

  platform::turn_order writing_;
  std::mutex failing_;
  std::exception_ptr failure_;
};

// Runs `work(buffers)` on `threads` threads, as many as start: the
// caller's, kept to its processor, on the first buffers, helper i on
// buffers i + 1; returns once all have returned. Failures go to `turns`.
template <typename Buffers, std::size_t Most, typename Work>
void work_on_threads(unsigned threads, std::array<Buffers, Most>& buffers, part_turns& turns,
                     Work& work) {
  struct context {
    Work* work;
    part_turns* turns;
    Buffers* buffers;
    static void run(void* self) {
      auto& c = *static_cast<context*>(self);
      c.turns->keep_failure([&] { (*c.work)(*c.buffers); });
    }
  };
  std::array<context, Most - 1> contexts{};
  std::array<platform::helper_thread, Most - 1> helpers;
  if (threads > 1) {
    platform::helper_thread::pin_caller_to_its_processor();
  }
  for (unsigned i = 0; i + 1 < threads && i + 1 < Most; ++i) {
    contexts[i] = {&work, &turns, &buffers[i + 1]};
    if (!helpers[i].start(&context::run, &contexts[i])) {
      break;
    }
  }
  turns.keep_failure([&] { work(buffers[0]); });
  for (platform::helper_thread& helper : helpers) {
    helper.join();
  }
}

}  // namespace quodrel::app
