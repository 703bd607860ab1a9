// A descriptor that closes itself.
#pragma once

#include <utility>

#include "platform/system_calls.hpp"

namespace quodrel::platform {

// Owns a descriptor and closes it when dropped.
class file_handle {
 public:
  file_handle(int fd, system_calls& calls) : fd_(fd), calls_(&calls) {}
  file_handle(file_handle&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), calls_(other.calls_) {}
  file_handle& operator=(file_handle&&) = delete;
  file_handle(const file_handle&) = delete;
  ~file_handle() { close(); }

  int fd() const { return fd_; }
  system_calls& calls() const { return *calls_; }
  // Closes now; false when the system reports the close failed.
  bool close() { return fd_ < 0 || calls_->close(std::exchange(fd_, -1)) == 0; }
  // Gives the descriptor up, unclosed.
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held and holds `fd` instead.
  void reset(int fd) {
    close();
    fd_ = fd;
  }

 private:
  int fd_;
  system_calls* calls_;
};

}  // namespace quodrel::platform
