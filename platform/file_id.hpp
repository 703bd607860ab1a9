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

// A point in a file's times: seconds and nanoseconds.
struct file_time {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  friend bool operator==(const file_time&, const file_time&) = default;
};

// What tells an input changed while it was read, as the system gave it when
// the file was opened: its size, its modification time, and where the
// system has one (POSIX) its status change time and count of names.
struct file_stamp {
  bool regular = false;  // only a regular file's stamp is checked
  std::uint64_t size = 0;
  file_time modified;
  file_time changed;
  std::uint64_t links = 0;
};

// Bytes written and their times put back (touch -r) still move the change
// time, which nobody can set. Taking a name away or giving the file one
// moves it too, and changes no byte: the change time counts only while the
// file's count of names is as it was.
inline bool same_content(const file_stamp& now, const file_stamp& opened) {
  return now.size == opened.size && now.modified == opened.modified &&
         (now.links != opened.links || now.changed == opened.changed);
}

#if !defined(_WIN32)
inline file_id id_of(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

inline file_time time_of(const timespec& time) {
  return {static_cast<std::int64_t>(time.tv_sec), static_cast<std::int64_t>(time.tv_nsec)};
}

inline file_stamp stamp_of(const struct stat& status) {
  return {S_ISREG(status.st_mode), static_cast<std::uint64_t>(status.st_size),
          time_of(status.st_mtim), time_of(status.st_ctim),
          static_cast<std::uint64_t>(status.st_nlink)};
}
#endif

}  // namespace quodrel::platform
