#include "platform/system_calls.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace quodrel::platform {

int system_calls::open(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}
int system_calls::openat(int directory, const char* path, int flags, mode_t mode) {
  return ::openat(directory, path, flags, mode);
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
int system_calls::fstatat(int directory, const char* path, struct stat* status, int flags) {
  return ::fstatat(directory, path, status, flags);
}
int system_calls::ftruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int system_calls::reserve_space(int fd, off_t offset, off_t length) {
#if defined(__linux__)
  return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, length);
#else
  (void)fd;
  (void)offset;
  (void)length;
  errno = EOPNOTSUPP;
  return -1;
#endif
}
int system_calls::unlinkat(int directory, const char* path, int flags) {
  return ::unlinkat(directory, path, flags);
}
ssize_t system_calls::readlinkat(int directory, const char* path, char* buffer,
                                 std::size_t size) {
  return ::readlinkat(directory, path, buffer, size);
}
int system_calls::renameat(int from_directory, const char* from, int to_directory,
                           const char* to, unsigned flags) {
  return ::renameat2(from_directory, from, to_directory, to, flags);
}
int system_calls::linkat(int from_directory, const char* from, int to_directory, const char* to,
                         int flags) {
  return ::linkat(from_directory, from, to_directory, to, flags);
}
int system_calls::fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int system_calls::fchown(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }
ssize_t system_calls::flistxattr(int fd, char* names, std::size_t size) {
  return ::flistxattr(fd, names, size);
}
ssize_t system_calls::fgetxattr(int fd, const char* name, void* value, std::size_t size) {
  return ::fgetxattr(fd, name, value, size);
}
int system_calls::fsetxattr(int fd, const char* name, const void* value, std::size_t size,
                            int flags) {
  return ::fsetxattr(fd, name, value, size, flags);
}
int system_calls::fremovexattr(int fd, const char* name) { return ::fremovexattr(fd, name); }
int system_calls::lock_open_file(int fd, struct flock* lock) {
  return ::fcntl(fd, F_OFD_SETLK, lock);
}

int system_calls::sticky_rule_level(sticky_rule rule) {
  const char* setting = rule == sticky_rule::followed_links ? "/proc/sys/fs/protected_symlinks"
                                                            : "/proc/sys/fs/protected_regular";
  const int fd = ::open(setting, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return 0;
  }
  std::array<char, 4> text{};
  const ssize_t got = ::read(fd, text.data(), text.size());
  ::close(fd);
  return got > 0 && text[0] >= '0' && text[0] <= '9' ? text[0] - '0' : 0;
}

uid_t system_calls::effective_user() { return ::geteuid(); }

system_calls& posix_system_calls() {
  // Built on the first call and shared from then on; it has no data members, so threads can use it
  // together.
  static system_calls calls;
  return calls;
}

}  // namespace quodrel::platform
