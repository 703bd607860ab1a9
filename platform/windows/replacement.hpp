// A regular output is written into a new file of its own beside it, which
// takes the output's name once every byte is written: a run that fails or
// is stopped leaves the output as it was. The new file is named as on
// POSIX, ".NAME.quodrel-XXXXXX", created exclusively and hidden; until it
// takes the output's name it is marked to go when its handle closes, so
// that a run killed even by TerminateProcess leaves nothing. An existing
// output is replaced by ReplaceFileW, which carries its attributes and
// permissions over to the new file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/windows/system_calls.hpp"

namespace quodrel::platform {

class replacement {
 public:
  static constexpr std::string_view lead = ".";
  static constexpr std::string_view mark = ".quodrel-";
  static constexpr std::size_t unique_chars = 6;
  // A file name's length as most Windows file systems allow it.
  static constexpr std::size_t name_capacity = 255;
  static constexpr int most_name_tries = 100;

  explicit replacement(system_calls& calls) : calls_(&calls) {}
  replacement(replacement&&) noexcept = default;
  replacement& operator=(replacement&&) = delete;

  // The name to replace: `path` as given (UTF-8), made absolute. False
  // when it is not valid UTF-8 or names no file in a directory.
  bool aim_at(const char* path);
  // Creates the new file beside the target, exclusively, and marks it to
  // be deleted with its handle; -1 when none can be made there.
  int create_beside();
  // Gives the new file, closed, the target's name: an output that existed
  // when aimed at is replaced, keeping its attributes and permissions.
  // False when the system refuses.
  bool put_in_place() const;

  // While marked to go with its handle, the new file is as good as
  // unnamed: a killed run leaves nothing of it.
  bool unnamed() const { return !fresh_.empty(); }
  // Windows names files by their paths alone: there is no directory held.
  int directory() const { return -1; }
  // The new file, once created, in UTF-8 (for the interrupt's removal).
  const char* fresh() const { return fresh_utf8_.c_str(); }
  // The output's name, as the system takes it.
  const wchar_t* target() const { return target_.c_str(); }

 private:
  bool name_fresh(std::uint64_t seed);

  system_calls* calls_;
  std::wstring target_;
  std::size_t name_start_ = 0;  // where the target's file name starts
  bool replaces_existing_ = false;
  std::wstring fresh_;
  std::string fresh_utf8_;
};

}  // namespace quodrel::platform
