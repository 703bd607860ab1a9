// A thread that helps the run move its files' bytes: started on a function,
// joined when dropped, kept off the processor of the thread that started it.
#pragma once

#include <pthread.h>

namespace quodrel::platform {

class helper_thread {
 public:
  helper_thread() = default;
  helper_thread(const helper_thread&) = delete;
  helper_thread& operator=(const helper_thread&) = delete;
  ~helper_thread() { join(); }

  // Whether a helper can work beside the run: the program may use more
  // than one processor. On one, the two would only take turns.
  static bool worthwhile();
  // How many processors the program may use; 1 when the system does not
  // tell.
  static unsigned usable_processors();

  // Keeps the calling thread on the processor it runs on now, where the
  // program may use more than one: helpers it starts then work beside it.
  static void pin_caller_to_its_processor();
  // Runs `work(context)` on a new thread, on any processor but the
  // caller's. False when a helper is not worthwhile or the system cannot
  // start one; the caller then does the work itself.
  bool start(void (*work)(void*), void* context);
  // Waits until the work has returned.
  void join() noexcept;
  bool running() const { return running_; }
  // Whether the calling thread is a helper. Helpers hold SIGINT, SIGTERM
  // and SIGHUP back from their start: an interrupt is always taken by the
  // run's own thread.
  static bool on_helper() noexcept;

 private:
  static void* run(void* self);

  void (*work_)(void*) = nullptr;
  void* context_ = nullptr;
  pthread_t thread_{};
  bool running_ = false;
};

}  // namespace quodrel::platform
