#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace quodrel::platform {

// Names one file whatever path, link or spelling reached it.
struct file_id {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const file_id&, const file_id&) = default;
};

inline file_id id_of(const struct stat& status) { return {status.st_dev, status.st_ino}; }

}  // namespace quodrel::platform
