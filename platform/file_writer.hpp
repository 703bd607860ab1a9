// Writes an output's bytes at the file's end, one piece after another, and
// takes the file's disk space `reservation_size` bytes at a time ahead of
// the writes. A file system that allocates late (ext4, XFS) otherwise finds
// and accounts the room for every page as it is written. A reservation
// costs about as much as writing some 150 KB: a file is first given
// `reserve_after` bytes the usual way. The space is
// taken without changing the file's size: what the file shows is only ever
// what was written. What lies past the last write is given back when the
// file is complete.
#pragma once

#include <cstdint>
#include <span>

#include "platform/tuning.hpp"

namespace quodrel::platform {

class file_handle;

class file_writer {
 public:
  // Reserves nothing unless `wanted`: only for a regular file the run
  // writes from its start and may cut back at its end.
  explicit file_writer(bool wanted) : reserving_(wanted) {}

  // Writes all of `bytes` at the file's end, first reserving the next
  // `reservation_size` bytes when they reach past what is reserved. A file system that
  // refuses a reservation (no such call, no room for a whole stretch) is
  // not asked again, and the writes go on as they would without. Throws
  // write_error when the write fails. One thread at a time.
  void write(const file_handle& file, std::span<const char> bytes);
  // Gives back what was reserved past the last write. The file's bytes are
  // whole either way: should the system refuse, the file only keeps some
  // unused space until it is next truncated or removed.
  void give_back(const file_handle& file) noexcept;

 private:
  void reserve_for(const file_handle& file, std::uint64_t end);

  std::uint64_t written_ = 0;
  std::uint64_t reserved_end_ = 0;  // the file's space is taken up to here
  bool reserving_;
};

}  // namespace quodrel::platform
