// A file descriptor a test owns, and the opens the tests of the standard
// streams and of signals make.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace quodrel::testing {

// A descriptor the test owns, closed when dropped.
class descriptor {
 public:
  explicit descriptor(int fd) : fd_(fd) {
    if (fd_ < 0) {
      throw std::system_error(errno, std::generic_category(), "open");
    }
  }
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;
  ~descriptor() { close(); }
  int fd() const { return fd_; }
  void close() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_;
};

inline descriptor open_for_reading(const std::string& path) {
  return descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}
// Opened where it stands, without truncating, as a shell's `1<>file` does.
inline descriptor open_for_writing(const std::string& path) {
  return descriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
}

}  // namespace quodrel::testing
