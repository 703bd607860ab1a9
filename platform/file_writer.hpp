// Writes an output's bytes at the file's end, one piece after another, and
// takes the file's disk space a stretch ahead of the writes. A file
// system that allocates late (ext4, XFS) otherwise finds and accounts the
// room for every page as it is written: writing 1.4 GB to a new ext4 file
// took some 310 ms so and 180 ms into space taken a stretch at a time, and
// 21 MB took 4.7 against 3.0 ms. A reservation and its giving back cost
// about 0.1 ms, as long as writing some 150 KB, and paid from about 2 MB:
// a file is first given `reserve_after` bytes the usual way. The space is
// taken without changing the file's size: what the file shows is only ever
// what was written. What lies past the last write is given back when the
// file is complete.
#pragma once

#include <cstdint>
#include <span>

namespace quodrel::platform {

class file_handle;

class file_writer {
 public:
  static constexpr std::uint64_t reserve_after = std::uint64_t{2} << 20;
  // Larger stretches were no faster, and this bounds what a file holds
  // past its end while it is written.
  static constexpr std::uint64_t stretch = std::uint64_t{8} << 20;

  // Reserves nothing unless `wanted`: only for a regular file the run
  // writes from its start and may cut back at its end.
  explicit file_writer(bool wanted) : reserving_(wanted) {}

  // Writes all of `bytes` at the file's end, first reserving the next
  // stretch when they reach past what is reserved. A file system that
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
