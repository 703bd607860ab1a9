// Reads an input's chunks from its file on a thread of its own, so that the
// system's copying of the next chunk out of the file overlaps the use of
// this one. The first chunk is read by the run itself: only a file that
// fills it starts the reader, so a small file costs no thread. A failed
// read ends the chunks; the run meets it, as a read_error, once it has used
// every chunk read before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/chunk_ring.hpp"
#include "platform/helper_thread.hpp"

namespace quodrel::platform {

class file_handle;

class read_ahead {
 public:
  // `buffer` holds the ring of `chunks` equal chunks.
  read_ahead(std::span<std::uint8_t> buffer, std::size_t chunks);
  read_ahead(const read_ahead&) = delete;
  read_ahead& operator=(const read_ahead&) = delete;
  ~read_ahead() { stop(); }

  // The next bytes of `file`, in a chunk that stays as it is until the next
  // call; empty at the end of the file. Throws read_error.
  std::span<const std::uint8_t> next_chunk(const file_handle& file);
  // Stops the reader, leaving the rest of the file unread.
  void stop() noexcept;

 private:
  static void read_chunks(void* self);
  std::span<std::uint8_t> chunk_at(std::size_t index) const {
    return buffer_.subspan(index * chunk_size_, chunk_size_);
  }
  std::span<const std::uint8_t> read_first(const file_handle& file);
  std::span<const std::uint8_t> take_filled();

  std::span<std::uint8_t> buffer_;
  chunk_ring ring_;
  std::size_t chunk_size_;
  const file_handle* file_ = nullptr;
  bool first_read_ = false;
  bool ended_ = false;  // the reader's last chunk was taken
  bool failed_ = false;  // set by the reader before it passes on its last, empty chunk
  // Last, so that its thread has stopped before the rest goes.
  helper_thread thread_;
};

}  // namespace quodrel::platform
