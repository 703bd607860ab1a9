/*
 * Console text goes unbuffered to the process's standard descriptors, in as many writes as it
 * takes.
 */
#include "platform/console.hpp"

#include <unistd.h>

#include <cerrno>

namespace quodrel::platform {
namespace {

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t put = ::write(fd, text.data(), text.size());
    // A write may take only part: 3 of 10 bytes leaves 7 for the next turn. A write interrupted
    // before taking anything (EINTR) is repeated.
    if (put > 0) {
      text.remove_prefix(static_cast<std::size_t>(put));
    } else if (put == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

class posix_streams final : public console {
 public:
  bool out(std::string_view text) override { return write_all(STDOUT_FILENO, text); }
  bool err(std::string_view text) override { return write_all(STDERR_FILENO, text); }
};

}  // namespace

console& posix_console() {
  static posix_streams streams;
  return streams;
}

}  // namespace quodrel::platform
