// The operating-system calls the file layer is built on. The program uses
// posix_system_calls(); tests derive from system_calls to make chosen calls
// fail, which is how every failure path of a run can be reached.
#pragma once

// Windows has a file layer of its own underneath: see windows/.
#if defined(_WIN32)
#include "platform/windows/system_calls.hpp"
#else

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace quodrel::platform {

class system_calls {
 public:
  virtual ~system_calls() = default;

  virtual int open(const char* path, int flags, mode_t mode);
  virtual ssize_t read(int fd, void* buffer, std::size_t size);
  virtual ssize_t write(int fd, const void* buffer, std::size_t size);
  virtual int close(int fd);
  virtual int fstat(int fd, struct stat* status);
  virtual int stat(const char* path, struct stat* status);
  virtual int lstat(const char* path, struct stat* status);
  virtual int ftruncate(int fd, off_t length);
  // Takes the disk space for `length` bytes from `offset` without changing
  // the file's size or content. -1 where the system or the file system
  // cannot (errno says why).
  virtual int reserve_space(int fd, off_t offset, off_t length);
  virtual int unlink(const char* path);
  virtual ssize_t readlink(const char* path, char* buffer, std::size_t size);
  virtual int rename(const char* from, const char* to);
  virtual int fchmod(int fd, mode_t mode);
  virtual int fchown(int fd, uid_t owner, gid_t group);
};

system_calls& posix_system_calls();

}  // namespace quodrel::platform

#endif  // !_WIN32
