#include "platform/write_behind.hpp"

#include <sched.h>

#include "platform/files.hpp"

namespace quodrel::platform {
namespace {

// The writer only loops and calls write: a small stack is plenty.
constexpr std::size_t writer_stack_size = std::size_t{256} << 10;

}  // namespace

void write_behind::hand_over(const file_handle& file, std::span<const char> chunk,
                             std::size_t ring_size) {
  if (chunk.empty()) {
    return;
  }
  if (!running_ && !start(file)) {
    write_all(file, chunk);
    return;
  }
  std::unique_lock lock(mutex_);
  queue_[handed_ % max_queued] = chunk;
  ++handed_;
  chunk_queued_.notify_one();
  chunk_written_.wait(lock, [&] { return failed_ || handed_ - written_ < ring_size; });
  if (failed_) {
    throw write_error();
  }
}

void write_behind::finish() {
  stop(false);
  // The writer has stopped: its last word needs no lock.
  if (failed_) {
    throw write_error();
  }
}

void write_behind::abandon() noexcept { stop(true); }

bool write_behind::start(const file_handle& file) {
  file_ = &file;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    return false;
  }
  pthread_attr_setstacksize(&attributes, writer_stack_size);
  running_ = pthread_create(&thread_, &attributes, &write_behind::run, this) == 0;
  pthread_attr_destroy(&attributes);
  if (running_) {
    keep_apart();
  }
  return running_;
}

// A thread woken by the run's thread tends to be placed on the run's
// processor, where the two take turns instead of working side by side, and
// one that moves leaves its chunks' bytes in another processor's cache.
// The run stays on its processor and the writer goes to the next one it
// may use.
void write_behind::keep_apart() noexcept {
#if defined(__linux__)
  cpu_set_t allowed;
  const int current = sched_getcpu();
  if (current < 0 || sched_getaffinity(0, sizeof allowed, &allowed) != 0 ||
      CPU_COUNT(&allowed) < 2) {
    return;
  }
  cpu_set_t run_side;
  CPU_ZERO(&run_side);
  CPU_SET(static_cast<std::size_t>(current), &run_side);
  cpu_set_t writer_side = allowed;
  CPU_CLR(static_cast<std::size_t>(current), &writer_side);
  pthread_setaffinity_np(pthread_self(), sizeof run_side, &run_side);
  pthread_setaffinity_np(thread_, sizeof writer_side, &writer_side);
#endif
}

void* write_behind::run(void* self) {
  static_cast<write_behind*>(self)->write_queued();
  return nullptr;
}

void write_behind::write_queued() {
  std::unique_lock lock(mutex_);
  for (;;) {
    chunk_queued_.wait(lock, [&] { return written_ < handed_ || stopping_; });
    if (dropping_ || written_ == handed_) {
      return;
    }
    const std::span<const char> chunk = queue_[written_ % max_queued];
    lock.unlock();
    bool written = true;
    try {
      write_all(*file_, chunk);
    } catch (const write_error&) {
      written = false;
    }
    lock.lock();
    if (!written) {
      failed_ = true;
      chunk_written_.notify_all();
      return;
    }
    ++written_;
    chunk_written_.notify_all();
  }
}

void write_behind::stop(bool drop) noexcept {
  if (!running_) {
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    dropping_ = drop;
  }
  chunk_queued_.notify_one();
  pthread_join(thread_, nullptr);
  running_ = false;
}

}  // namespace quodrel::platform
