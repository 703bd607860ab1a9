// Writes an output's chunks to its file on a thread of its own, so that the
// system's copying of one chunk into the file overlaps the filling of the
// next. Chunks are written whole and in the order they were handed over. A
// failed write stops the writing; the run's thread learns of it at its next
// hand-over or when it finishes, as a write_error.
#pragma once

#include <pthread.h>

#include <array>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <span>

namespace quodrel::platform {

class file_handle;

class write_behind {
 public:
  // The most chunks that can wait to be written at one time.
  static constexpr std::size_t max_queued = 8;

  write_behind() = default;
  write_behind(const write_behind&) = delete;
  write_behind& operator=(const write_behind&) = delete;
  ~write_behind() { abandon(); }

  // Whether the thread runs: chunks were handed over and it could start.
  bool running() const { return running_; }

  // Queues `chunk` to be written to `file`, starting the thread on first
  // use (a system that cannot start it has the chunk written at once), then
  // waits until fewer than `ring_size` chunks are queued, so that the chunk
  // handed over `ring_size` times ago may be filled again. The bytes of a
  // queued chunk must stay as they are until it is written. Throws
  // write_error once a write has failed.
  void hand_over(const file_handle& file, std::span<const char> chunk, std::size_t ring_size);
  // Waits until every chunk handed over is written, then stops the thread.
  // Throws write_error when a write failed.
  void finish();
  // Stops the thread at once, leaving queued chunks unwritten.
  void abandon() noexcept;

 private:
  static void* run(void* self);
  bool start(const file_handle& file);
  void keep_apart() noexcept;
  void write_queued();
  void stop(bool drop) noexcept;

  std::mutex mutex_;
  std::condition_variable chunk_queued_;   // the writer waits on it
  std::condition_variable chunk_written_;  // the run's thread waits on it
  std::array<std::span<const char>, max_queued> queue_{};
  std::size_t handed_ = 0;   // chunks handed over so far
  std::size_t written_ = 0;  // of them, written
  bool failed_ = false;
  bool stopping_ = false;
  bool dropping_ = false;

  const file_handle* file_ = nullptr;
  pthread_t thread_{};
  bool running_ = false;
};

}  // namespace quodrel::platform
