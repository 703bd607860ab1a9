// The two console streams. The program writes through posix_console(), on
// Windows through windows_console(); tests pass their own to read what a
// run printed.
#pragma once

#include <string_view>

namespace quodrel::platform {

class console {
 public:
  virtual ~console() = default;
  // False when the stream took less than all of `text` (a full disk, a
  // closed stream).
  virtual bool out(std::string_view text) = 0;
  virtual bool err(std::string_view text) = 0;
};

console& posix_console();
console& windows_console();

}  // namespace quodrel::platform
