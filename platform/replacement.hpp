// A regular output is written into a new file of its own beside it, which
// takes the output's name by one rename once every byte is written: a run
// that fails or is stopped leaves the output as it was, and two runs on one
// output leave one whole file. The new file is named after the output,
// hidden and marked as the program's: ".NAME.quodrel-XXXXXX", created
// exclusively, so that it never takes the place of a file of the user's.
// Through symbolic links the file they lead to is replaced, in its own
// directory, and the links stay links.
#pragma once

// Windows has a file layer of its own underneath: see windows/.
#if defined(_WIN32)
#include "platform/windows/replacement.hpp"
#else

#include <limits.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/system_calls.hpp"

namespace quodrel::platform {

class replacement {
 public:
  static constexpr std::size_t path_capacity = PATH_MAX;
  static constexpr std::size_t name_capacity = NAME_MAX;
  // Links followed before the chain is taken for a loop, as the system does.
  static constexpr int most_link_hops = 40;
  static constexpr std::string_view lead = ".";
  static constexpr std::string_view mark = ".quodrel-";
  static constexpr std::size_t unique_chars = 6;
  // Names tried before creating gives up: each is taken only by a file
  // that is already there.
  static constexpr int most_name_tries = 100;

  // Finds the name to replace: `path`, or the end of the chain of symbolic
  // links it starts. False when the chain is too long to follow or a name
  // would not fit.
  bool aim_at(const char* path, system_calls& calls);
  // Creates the new file beside the target, exclusively, open for writing
  // with permissions `mode` less the umask. -1 when no file can be created
  // there.
  int create_beside(system_calls& calls, mode_t mode);
  // Gives the new file the target's name. False when the system refuses.
  bool put_in_place(system_calls& calls) const;

  // The new file, once created.
  const char* fresh() const { return fresh_.data(); }
  // The name the new file takes at the end.
  const char* target() const { return target_.data(); }

 private:
  bool follow_link(system_calls& calls);
  bool name_fresh(std::uint64_t seed);

  std::array<char, path_capacity> target_{};
  std::array<char, path_capacity> fresh_{};  // also the text of a link being followed
};

}  // namespace quodrel::platform

#endif  // !_WIN32
