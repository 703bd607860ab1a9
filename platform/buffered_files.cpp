// What files.hpp does the same way on every system: reads and writes
// through the system calls, an input's blocks, an output's gathered chunks,
// its close and its discarding. How files are opened, named, replaced and
// taken away is each system's own (files.cpp on POSIX, windows/files.cpp).
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/files.hpp"

namespace quodrel::platform {

std::span<const std::uint8_t> input_file::next_chunk() {
  const std::span<const std::uint8_t> chunk = buffer_.first(read_some(handle_, buffer_));
  if (chunk.empty()) {
    check_unchanged();
  }
  return chunk;
}

std::size_t input_file::read(std::span<std::uint8_t> block) {
  if (chunk_pos_ == chunk_.size()) {
    chunk_ = next_chunk();
    chunk_pos_ = 0;
  }
  const std::span<const std::uint8_t> given =
      chunk_.subspan(chunk_pos_, std::min(block.size(), chunk_.size() - chunk_pos_));
  std::copy(given.begin(), given.end(), block.begin());
  chunk_pos_ += given.size();
  return given.size();
}

std::span<const std::uint8_t> input_file::read_in_place() {
  if (chunk_pos_ == chunk_.size()) {
    chunk_ = next_chunk();
    chunk_pos_ = 0;
  }
  const std::span<const std::uint8_t> given = chunk_.subspan(chunk_pos_);
  chunk_pos_ = chunk_.size();
  return given;
}

std::size_t input_file::fill(std::span<std::uint8_t> block) {
  std::size_t filled = chunk_pos_ == chunk_.size() ? 0 : read(block);
  while (filled < block.size()) {
    const std::size_t got = read_some(handle_, block.subspan(filled));
    if (got == 0) {
      check_unchanged();
      break;
    }
    filled += got;
  }
  return filled;
}

std::size_t read_some(const file_handle& file, std::span<std::uint8_t> into) {
  for (;;) {
    const ssize_t got = file.calls().read(file.fd(), into.data(), into.size());
    if (got >= 0) {
      return static_cast<std::size_t>(got);
    }
    if (errno != EINTR) {
      throw read_error();
    }
  }
}

void write_all(const file_handle& file, std::span<const char> bytes) {
  while (!bytes.empty()) {
    const output_write marked;
    if (!marked.allowed()) {
      throw write_error();
    }
    const ssize_t put = file.calls().write(file.fd(), bytes.data(), bytes.size());
    if (put > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(put));
    } else if (put == 0 || errno != EINTR) {
      throw write_error();
    }
  }
}

void gathered_output::copy_in(std::span<const char> bytes) {
  while (!bytes.empty()) {
    if (used_ == chunk_.size()) {
      flush();
    }
    const std::size_t size = std::min(bytes.size(), chunk_.size() - used_);
    std::memcpy(chunk_.data() + used_, bytes.data(), size);
    used_ += size;
    bytes = bytes.subspan(size);
  }
}

void gathered_output::flush() {
  behind_.hand_over(file_.handle_, used_);
  chunk_ = behind_.chunk();
  used_ = 0;
}

void gathered_output::close() {
  behind_.finish(file_.handle_, used_);
  used_ = 0;
  file_.close();
}

void gathered_output::discard() noexcept {
  behind_.abandon();
  used_ = 0;
  file_.discard();
}

// A replaced output's new file is given a name of its own, and the
// interrupt armed to take it away by that name, before its handle closes
// (name_unnamed, each system's own); then it takes the output's name.
void output_file::close() {
  writer_.give_back(handle_);
  if (kind_ == output_kind::replaced && !name_unnamed()) {
    throw write_error();
  }
  if (kind_ != output_kind::replaced) {
    removal_.disarm();
  }
  if (!handle_.close()) {
    throw write_error();
  }
  if (kind_ == output_kind::replaced) {
    if (!place_.put_in_place()) {
      throw write_error();
    }
    removal_.disarm();
  }
}

void output_file::discard() noexcept {
  const bool replaced = kind_ == output_kind::replaced;
  if (kind_ != output_kind::passed_through &&
      !take_away_output(handle_.calls(), replaced ? place_.directory() : -1,
                        replaced ? place_.fresh() : nullptr, handle_.fd(), id_)) {
    empty_through_place();
  }
  // Disarmed only now: an interrupt before this point still takes the file away.
  removal_.disarm();
  handle_.close();
}

}  // namespace quodrel::platform
