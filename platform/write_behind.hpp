// Writes an output's chunks to its file on a thread of its own, so that the
// system's copying of one chunk into the file overlaps the filling of the
// next. A thread costs more than it gives on a small output, so the run
// writes the chunks itself, all from the front of the ring's first chunk,
// until it has written a given number of bytes; the writer starts at the
// hand-over after that. The other chunks are first touched when the ring reaches
// them. Chunks are written whole and in the order they were handed over. A
// failed write stops the writing; the run learns of it at its next
// hand-over or when it finishes, as a write_error.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/chunk_ring.hpp"
#include "platform/file_writer.hpp"
#include "platform/helper_thread.hpp"
#include "platform/tuning.hpp"

namespace quodrel::platform {

class file_handle;

class write_behind {
 public:
  // `buffer` holds the ring of `chunks` equal chunks. The run writes the
  // first `direct_bytes` (rounded up to what it gathers at a time) itself.
  // Every chunk goes to the file through `writer`.
  write_behind(std::span<char> buffer, std::size_t chunks, file_writer& writer,
               std::uint64_t direct_bytes = 0);
  write_behind(const write_behind&) = delete;
  write_behind& operator=(const write_behind&) = delete;
  ~write_behind() { abandon(); }

  // The chunk the run fills now. Until the writer runs, only its front: a
  // chunk the run writes itself then goes to the system while its text is
  // still in the processor's cache.
  std::span<char> chunk() const {
    const std::span<char> whole = chunk_at(ring_.next_to_fill());
    return running() ? whole : whole.first(std::min(whole.size(), direct_chunk_size));
  }
  // Queues the first `bytes` of the chunk to be written to `file`, starting
  // the writer on first use past the direct bytes, then waits until the
  // next chunk is free. Before that, or on a system that cannot start the
  // writer, the chunk is written at once.
  // Throws write_error once a write has failed.
  void hand_over(const file_handle& file, std::size_t bytes);
  // Writes the first `bytes` of the chunk, then waits until every chunk
  // handed over is written and stops the writer. Throws write_error when a
  // write failed.
  void finish(const file_handle& file, std::size_t bytes);
  // Stops the writer at once, leaving queued chunks unwritten.
  void abandon() noexcept;

 private:
  static void write_chunks(void* self);
  bool running() const { return thread_.running(); }
  std::span<char> chunk_at(std::size_t index) const {
    return buffer_.subspan(index * chunk_size_, chunk_size_);
  }
  bool start(const file_handle& file);

  std::span<char> buffer_;
  chunk_ring ring_;
  file_writer* file_writer_;
  std::size_t chunk_size_;
  const file_handle* file_ = nullptr;
  std::uint64_t direct_bytes_;
  std::uint64_t written_directly_ = 0;  // by the run, before any writer
  bool start_tried_ = false;
  bool failed_ = false;  // set by the writer before it drops the ring
  // Last, so that its thread has stopped before the rest goes.
  helper_thread thread_;
};

}  // namespace quodrel::platform
