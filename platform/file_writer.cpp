/*
 * Two offsets from the file's start steer this: write advances one past the written bytes,
 * reserve_for sets the other ahead of it, and give_back truncates at the first.
 */
#include "platform/file_writer.hpp"

#include <algorithm>

#include "platform/files.hpp"

namespace quodrel::platform {

void file_writer::write(const file_handle& file, std::span<const char> bytes) {
  const std::uint64_t end = written_ + bytes.size();
  if (reserving_ && end > reserved_end_ && end > reserve_after) {
    reserve_for(file, end);
  }
  write_all(file, bytes);
  // Not reached when write_all throws, so a partly written piece is never counted.
  written_ = end;
}

void file_writer::reserve_for(const file_handle& file, std::uint64_t end) {
  // On the first reservation reserved_end_ is still 0, so written_ keeps the request past bytes
  // already in the file.
  const std::uint64_t from = std::max(written_, reserved_end_);
  const std::uint64_t to = std::max(end, from + reservation_size);
  if (file.calls().reserve_space(file.fd(), static_cast<off_t>(from),
                                 static_cast<off_t>(to - from)) != 0) {
    reserving_ = false;
    return;
  }
  reserved_end_ = to;
}

void file_writer::give_back(const file_handle& file) noexcept {
  if (reserved_end_ > written_) {
    file.calls().ftruncate(file.fd(), static_cast<off_t>(written_));
  }
  reserved_end_ = written_;
}

}  // namespace quodrel::platform
