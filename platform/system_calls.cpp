/*
 * Passes each call straight to the operating system and returns its result and errno unchanged, so
 * short counts and EINTR are left to the caller. Only the space reservation differs by platform.
 */
#include "platform/system_calls.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace quodrel::platform {

int system_calls::open(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}
ssize_t system_calls::read(int fd, void* buffer, std::size_t size) {
  return ::read(fd, buffer, size);
}
ssize_t system_calls::write(int fd, const void* buffer, std::size_t size) {
  return ::write(fd, buffer, size);
}
int system_calls::close(int fd) { return ::close(fd); }
int system_calls::fstat(int fd, struct stat* status) { return ::fstat(fd, status); }
int system_calls::stat(const char* path, struct stat* status) { return ::stat(path, status); }
int system_calls::lstat(const char* path, struct stat* status) { return ::lstat(path, status); }
int system_calls::ftruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int system_calls::reserve_space(int fd, off_t offset, off_t length) {
#if defined(__linux__)
  // Without the flag, reserving 8 MiB at offset 0 of an empty file would make it 8 MiB long,
  // reading as zeros; with it the length stays 0.
  return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, length);
#else
  (void)fd;
  (void)offset;
  (void)length;
  // The same answer Linux gives for a file system that cannot reserve.
  errno = EOPNOTSUPP;
  return -1;
#endif
}
int system_calls::unlink(const char* path) { return ::unlink(path); }
ssize_t system_calls::readlink(const char* path, char* buffer, std::size_t size) {
  return ::readlink(path, buffer, size);
}
int system_calls::rename(const char* from, const char* to) { return std::rename(from, to); }
int system_calls::fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int system_calls::fchown(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }

system_calls& posix_system_calls() {
  // Built on the first call and shared from then on; it has no data members, so threads can use it
  // together.
  static system_calls calls;
  return calls;
}

}  // namespace quodrel::platform
