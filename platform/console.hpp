// The two console streams. The program writes through posix_console(); tests
// pass their own to read what a run printed.
#pragma once

#include <string_view>

namespace quodrel::platform {

class console {
 public:
  virtual ~console() = default;
  virtual void out(std::string_view text) = 0;
  virtual void err(std::string_view text) = 0;
};

console& posix_console();

}  // namespace quodrel::platform
