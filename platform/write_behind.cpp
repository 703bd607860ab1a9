#include "platform/write_behind.hpp"

#include "platform/files.hpp"

namespace quodrel::platform {

write_behind::write_behind(std::span<char> buffer, std::size_t chunks, file_writer& writer,
                           std::uint64_t direct_bytes)
    : buffer_(buffer),
      ring_(chunks),
      file_writer_(&writer),
      chunk_size_(buffer.size() / ring_.chunks()),
      direct_bytes_(direct_bytes) {}

void write_behind::hand_over(const file_handle& file, std::size_t bytes) {
  if (bytes == 0) {
    return;
  }
  if (!running() && !start(file)) {
    file_writer_->write(file, chunk().first(bytes));
    written_directly_ += bytes;
    return;
  }
  ring_.pass_filled(bytes);
  if (!ring_.wait_for_room()) {
    throw write_error();
  }
}

void write_behind::finish(const file_handle& file, std::size_t bytes) {
  // An output that never filled a chunk is written here: no thread for it.
  if (!running()) {
    file_writer_->write(file, chunk().first(bytes));
    return;
  }
  hand_over(file, bytes);
  ring_.close();
  thread_.join();
  if (failed_) {
    throw write_error();
  }
}

void write_behind::abandon() noexcept {
  ring_.drop();
  thread_.join();
}

// Tried once the run has written its direct bytes: where no writer can
// help, every chunk is written by the run from the first.
bool write_behind::start(const file_handle& file) {
  if (start_tried_ || written_directly_ < direct_bytes_) {
    return false;
  }
  start_tried_ = true;
  if (ring_.chunks() < 2 || !helper_thread::worthwhile()) {
    return false;
  }
  file_ = &file;
  helper_thread::pin_caller_to_its_processor();
  return thread_.start(&write_behind::write_chunks, this);
}

void write_behind::write_chunks(void* self) {
  auto& writer = *static_cast<write_behind*>(self);
  chunk_ring& ring = writer.ring_;
  while (ring.wait_for_filled()) {
    try {
      writer.file_writer_->write(*writer.file_,
                                 writer.chunk_at(ring.next_to_empty()).first(ring.filled_bytes()));
    } catch (const write_error&) {
      writer.failed_ = true;
      ring.drop();
      return;
    }
    ring.pass_emptied();
  }
}

}  // namespace quodrel::platform
