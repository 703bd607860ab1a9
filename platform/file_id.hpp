#pragma once

#include <cstdint>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace quodrel::platform {

// Names one file whatever path, link or spelling reached it: the device
// and inode on POSIX, the volume serial number and file index on Windows.
struct file_id {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const file_id&, const file_id&) = default;
};

// What tells an input changed while it was read: its size and last
// modification time, as the system gave them when it was opened.
struct file_stamp {
  bool regular = false;  // only a regular file's stamp is checked
  std::uint64_t size = 0;
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  friend bool operator==(const file_stamp&, const file_stamp&) = default;
};

#if !defined(_WIN32)
inline file_id id_of(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

inline file_stamp stamp_of(const struct stat& status) {
  return {S_ISREG(status.st_mode), static_cast<std::uint64_t>(status.st_size),
          static_cast<std::int64_t>(status.st_mtim.tv_sec),
          static_cast<std::int64_t>(status.st_mtim.tv_nsec)};
}
#endif

}  // namespace quodrel::platform
