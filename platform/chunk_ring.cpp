/*
 * Two running counts under one mutex order the hand-over: their difference is the number of chunks
 * filled and not yet given back, and each count modulo the ring size is its side's index.
 */
#include "platform/chunk_ring.hpp"

#include <algorithm>

namespace quodrel::platform {

chunk_ring::chunk_ring(std::size_t chunks) : chunks_(std::clamp<std::size_t>(chunks, 1, most_ring_chunks)) {}

bool chunk_ring::wait_for_room() {
  std::unique_lock lock(mutex_);
  // With 4 chunks, 6 filled and 2 emptied, the difference is 4, so the filler sleeps until
  // emptied_ reaches 3.
  room_.wait(lock, [&] { return dropped_ || filled_ - emptied_ < chunks_; });
  return !dropped_;
}

void chunk_ring::pass_filled(std::size_t bytes) {
  {
    const std::lock_guard lock(mutex_);
    bytes_[filled_ % chunks_] = bytes;
    ++filled_;
  }
  filled_chunk_.notify_one();
}

void chunk_ring::close() {
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }
  filled_chunk_.notify_one();
}

bool chunk_ring::wait_for_filled() {
  std::unique_lock lock(mutex_);
  filled_chunk_.wait(lock, [&] { return dropped_ || closed_ || emptied_ < filled_; });
  // After close() this stays true until the remaining chunks are emptied; a drop gives false even
  // with chunks left.
  return !dropped_ && emptied_ < filled_;
}

void chunk_ring::pass_emptied() {
  {
    const std::lock_guard lock(mutex_);
    ++emptied_;
  }
  room_.notify_one();
}

void chunk_ring::drop() {
  {
    const std::lock_guard lock(mutex_);
    dropped_ = true;
  }
  room_.notify_all();
  filled_chunk_.notify_all();
}

}  // namespace quodrel::platform
