#include "platform/read_ahead.hpp"

#include "platform/files.hpp"

namespace quodrel::platform {

read_ahead::read_ahead(std::span<std::uint8_t> buffer, std::size_t chunks)
    : buffer_(buffer), ring_(chunks), chunk_size_(buffer.size() / ring_.chunks()) {}

std::span<const std::uint8_t> read_ahead::next_chunk(const file_handle& file) {
  if (ended_) {
    if (failed_) {
      throw read_error();
    }
    return {};
  }
  if (!first_read_) {
    return read_first(file);
  }
  if (!thread_.running()) {
    const std::span<std::uint8_t> chunk = chunk_at(0);
    return chunk.first(read_some(file, chunk));
  }
  ring_.pass_emptied();
  return take_filled();
}

void read_ahead::stop() noexcept {
  ring_.drop();
  thread_.join();
}

// The run reads the first chunk into the ring as its filling side would; a
// full one starts the reader on the chunks after it.
std::span<const std::uint8_t> read_ahead::read_first(const file_handle& file) {
  first_read_ = true;
  const std::span<std::uint8_t> first = chunk_at(ring_.next_to_fill());
  const std::size_t got = read_some(file, first);
  if (got < first.size() || ring_.chunks() < 2) {
    return first.first(got);
  }
  ring_.pass_filled(got);
  file_ = &file;
  if (!thread_.start(&read_ahead::read_chunks, this)) {
    // Without a reader every chunk is read by the run into the first one.
    return first.first(got);
  }
  return take_filled();
}

// The reader's last chunk is an empty one: the end of the file, or where a
// read failed.
std::span<const std::uint8_t> read_ahead::take_filled() {
  ring_.wait_for_filled();
  const std::size_t got = ring_.filled_bytes();
  if (got == 0) {
    ended_ = true;
    if (failed_) {
      throw read_error();
    }
  }
  return chunk_at(ring_.next_to_empty()).first(got);
}

void read_ahead::read_chunks(void* self) {
  auto& reader = *static_cast<read_ahead*>(self);
  chunk_ring& ring = reader.ring_;
  while (ring.wait_for_room()) {
    std::size_t got = 0;
    try {
      got = read_some(*reader.file_, reader.chunk_at(ring.next_to_fill()));
    } catch (const read_error&) {
      reader.failed_ = true;
    }
    ring.pass_filled(got);
    if (got == 0) {
      ring.close();
      return;
    }
  }
}

}  // namespace quodrel::platform
