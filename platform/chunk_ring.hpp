// The order in which a ring of chunks passes between two threads: one side
// fills chunks and the other empties them, each going round the ring in
// turn, so that a chunk is never filled and emptied at once. Each side waits
// while the other is behind. The ring closes when the filling side has no
// more to give (the emptier still takes what is filled) or when either side
// drops it (both stop at once).
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "platform/tuning.hpp"

namespace quodrel::platform {

class chunk_ring {
 public:
  // `chunks` is clamped to 1..most_ring_chunks.
  explicit chunk_ring(std::size_t chunks);
  chunk_ring(const chunk_ring&) = delete;
  chunk_ring& operator=(const chunk_ring&) = delete;

  std::size_t chunks() const { return chunks_; }

  // The filling side: the index of the chunk it fills next, which it may
  // use once wait_for_room() said true.
  std::size_t next_to_fill() const { return filled_ % chunks_; }
  // Waits until the chunk to fill next has been emptied. False once dropped.
  bool wait_for_room();
  // Passes the chunk on, holding `bytes`.
  void pass_filled(std::size_t bytes);
  // No chunk follows those filled.
  void close();

  // The emptying side: waits until a filled chunk is there. False when
  // none will come: closed with every chunk taken, or dropped.
  bool wait_for_filled();
  std::size_t next_to_empty() const { return emptied_ % chunks_; }
  std::size_t filled_bytes() const { return bytes_[next_to_empty()]; }
  // Gives the chunk back to be filled again.
  void pass_emptied();

  // Either side: stops both at once.
  void drop();

 private:
  const std::size_t chunks_;
  std::mutex mutex_;
  std::condition_variable room_;    // the filling side waits on it
  std::condition_variable filled_chunk_;  // the emptying side waits on it
  std::array<std::size_t, most_ring_chunks> bytes_{};
  std::size_t filled_ = 0;   // chunks passed on by the filling side so far
  std::size_t emptied_ = 0;  // of them, given back
  bool closed_ = false;
  bool dropped_ = false;
};

}  // namespace quodrel::platform
