// The operating-system calls the file layer is built on. The program uses
// posix_system_calls(); tests derive from system_calls to make chosen calls
// fail, which is how every failure path of a run can be reached.
//
// An output is reached once, by the calls ending in "at": its directory
// is held as a descriptor and every later step names the file relative to
// it, so that nobody who changes the names along the path in between can
// steer the run to another file.
#pragma once

// Windows has a file layer of its own underneath: see windows/.
#if defined(_WIN32)
#include "platform/windows/system_calls.hpp"
#else

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace quodrel::platform {

// The kernel's rules for sticky directories that others may write to, as
// `cat > out` meets them: which links it follows there, and which existing
// files it opens for writing.
enum class sticky_rule { followed_links, written_files };

class system_calls {
 public:
  virtual ~system_calls() = default;

  virtual int open(const char* path, int flags, mode_t mode);
  virtual int openat(int directory, const char* path, int flags, mode_t mode);
  virtual ssize_t read(int fd, void* buffer, std::size_t size);
  virtual ssize_t write(int fd, const void* buffer, std::size_t size);
  virtual int close(int fd);
  virtual int fstat(int fd, struct stat* status);
  virtual int stat(const char* path, struct stat* status);
  virtual int fstatat(int directory, const char* path, struct stat* status, int flags);
  virtual int ftruncate(int fd, off_t length);
  // Takes the disk space for `length` bytes from `offset` without changing
  // the file's size or content. -1 where the system or the file system
  // cannot (errno says why).
  virtual int reserve_space(int fd, off_t offset, off_t length);
  virtual int unlinkat(int directory, const char* path, int flags);
  virtual ssize_t readlinkat(int directory, const char* path, char* buffer, std::size_t size);
  // renameat2: `flags` 0 or RENAME_NOREPLACE.
  virtual int renameat(int from_directory, const char* from, int to_directory, const char* to,
                       unsigned flags);
  virtual int linkat(int from_directory, const char* from, int to_directory, const char* to,
                     int flags);
  virtual int fchmod(int fd, mode_t mode);
  virtual int fchown(int fd, uid_t owner, gid_t group);
  // Extended attributes (ACLs among them) of an open file.
  virtual ssize_t flistxattr(int fd, char* names, std::size_t size);
  virtual ssize_t fgetxattr(int fd, const char* name, void* value, std::size_t size);
  virtual int fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags);
  virtual int fremovexattr(int fd, const char* name);
  // An open-file-description lock (fcntl F_OFD_SETLK): taken or refused
  // at once, never waited for; released when the description is closed.
  virtual int lock_open_file(int fd, struct flock* lock);
  // How strictly the kernel applies `rule` (its fs.protected_* setting):
  // 0 not at all, 1 in directories everyone may write to, 2 also in those
  // a group may write to. 0 where the system has no such rule.
  virtual int sticky_rule_level(sticky_rule rule);
  // The user the run acts as towards files.
  virtual uid_t effective_user();
};

system_calls& posix_system_calls();

}  // namespace quodrel::platform

#endif  // !_WIN32
