#include "platform/helper_thread.hpp"

#include <sched.h>
#include <unistd.h>

#include <cstddef>
#if defined(_WIN32)
#include <thread>
#endif

#include "platform/interrupt.hpp"
#include "platform/tuning.hpp"

namespace quodrel::platform {
namespace {

thread_local bool this_thread_helps = false;

#if defined(__linux__)
// The processors the program may use, read once, before the run was kept
// to one of them. None when the system does not tell.
const cpu_set_t& processor_set() {
  static const cpu_set_t usable = [] {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
      CPU_ZERO(&set);
    }
    return set;
  }();
  return usable;
}

// The processor the calling thread runs on, where the program may use more
// than one; none (-1) otherwise.
int apart_processor() {
  return CPU_COUNT(&processor_set()) < 2 ? -1 : sched_getcpu();
}
#endif

// A thread woken by the run tends to be placed on the run's processor,
// where the two take turns instead of working side by side: the helper may
// use any processor but the caller's.
void keep_off_caller(pthread_attr_t& helper) {
#if defined(__linux__)
  const int current = apart_processor();
  if (current < 0) {
    return;
  }
  cpu_set_t helper_side = processor_set();
  CPU_CLR(static_cast<std::size_t>(current), &helper_side);
  pthread_attr_setaffinity_np(&helper, sizeof helper_side, &helper_side);
#else
  (void)helper;
#endif
}

}  // namespace

bool helper_thread::worthwhile() {
#if defined(__linux__)
  const cpu_set_t& usable = processor_set();
  return CPU_COUNT(&usable) != 1;
#else
  return true;
#endif
}

unsigned helper_thread::usable_processors() {
#if defined(__linux__)
  const int count = CPU_COUNT(&processor_set());
  return count > 0 ? static_cast<unsigned>(count) : 1;
#elif defined(_WIN32)
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? count : 1;
#else
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<unsigned>(count) : 1;
#endif
}

// A run that moves leaves its bytes in another processor's cache.
void helper_thread::pin_caller_to_its_processor() {
#if defined(__linux__)
  const int current = apart_processor();
  if (current < 0) {
    return;
  }
  cpu_set_t run_side;
  CPU_ZERO(&run_side);
  CPU_SET(static_cast<std::size_t>(current), &run_side);
  pthread_setaffinity_np(pthread_self(), sizeof run_side, &run_side);
#endif
}

bool helper_thread::start(void (*work)(void*), void* context) {
  if (!worthwhile()) {
    return false;
  }
  work_ = work;
  context_ = context;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    return false;
  }
  pthread_attr_setstacksize(&attributes, helper_stack_size);
  keep_off_caller(attributes);
  {
    // The new thread starts with the interrupts held that are held here.
    const held_interrupts held;
    running_ = pthread_create(&thread_, &attributes, &helper_thread::run, this) == 0;
  }
  pthread_attr_destroy(&attributes);
  return running_;
}

void helper_thread::join() noexcept {
  if (running_) {
    pthread_join(thread_, nullptr);
    running_ = false;
  }
}

bool helper_thread::on_helper() noexcept { return this_thread_helps; }

void* helper_thread::run(void* self) {
  this_thread_helps = true;
  auto* thread = static_cast<helper_thread*>(self);
  thread->work_(thread->context_);
  return nullptr;
}

}  // namespace quodrel::platform
