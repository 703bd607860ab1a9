// A regular output is written into a new file of its own, which takes the
// output's name by one rename once every byte is written: a run that fails
// or is stopped leaves the output as it was, and two runs on one output
// leave one whole file.
//
// The output is reached once. The first open of its path, with the
// kernel's own checks, says which file it is; the place is then found from
// a descriptor of its directory, each symbolic link read through a
// descriptor of its own and followed only where the kernel's rules for
// sticky directories would follow it, and the place must still hold the
// file the first open reached. Every later step names the file relative to
// that descriptor: whoever renames or swaps names along the path meanwhile
// can make the run fail, never write or replace another file.
//
// The new file is unnamed where the file system has such files
// (O_TMPFILE): nobody can open it while it is written, and a killed run
// leaves nothing. It is given a hidden name, ".NAME.quodrel-XXXXXX", once
// whole and closed, and then the output's name. Elsewhere it is created
// under that hidden name, exclusively, so that it never takes the place of
// a file of the user's. A new file that replaces an existing one is
// readable by its owner only until it has the old one's owner, group,
// permissions and attributes.
#pragma once

// Windows has a file layer of its own underneath: see windows/.
#if defined(_WIN32)
#include "platform/windows/replacement.hpp"
#else

#include <limits.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/file_handle.hpp"
#include "platform/file_id.hpp"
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
  // Names tried before naming gives up: each is taken only by a file
  // that is already there.
  static constexpr int most_name_tries = 100;

  // How making the new file ended.
  enum class made {
    new_file,  // made, with the old file's attributes where there is one
    in_place,  // the old file must be written in place: its directory
               // refuses new files, or the run may not give the new one
               // the old one's owner or attributes
    failed,    // no file could be made (no space, no inodes, a quota)
  };
  struct new_file {
    made outcome;
    file_handle file;  // open for writing when made
    file_id id;
  };

  explicit replacement(system_calls& calls) : directory_(-1, calls), replaced_file_(-1, calls) {}
  replacement(replacement&&) noexcept = default;
  replacement& operator=(replacement&&) = delete;

  // Finds the output's place: the directory of `path` and its name, or
  // those of the file its chain of symbolic links leads to. `reached`
  // describes the file the first open of `path` reached, null when there
  // was none. False when the place holds anything else by now, when a link
  // or the file there is one the kernel's rules for sticky directories
  // would not let `cat >` follow or open, or when the chain is too long.
  bool find(const char* path, const struct stat* reached);
  // Makes the new file at the place found: one of ordinary permissions for
  // a new output, or one that takes the attributes of the existing output
  // open as `old` and described by `old_status`.
  new_file make(int old, const struct stat* old_status);
  // Keeps the existing output open until the run ends: while it is, no
  // other file can take its inode's number, so the name still holds it
  // only if it holds the same device and inode.
  void hold_replaced(file_handle old) { replaced_file_.reset(old.release()); }
  // Names an unnamed new file, open as `fd`, by its hidden name, before it
  // is closed. False when the system refuses.
  bool name_unnamed(int fd);
  // Gives the closed new file the output's name: a new output's only while
  // nothing has taken that name, an existing one's only while the name
  // still holds the file the run found. False otherwise.
  bool put_in_place() const;

  bool unnamed() const { return unnamed_; }
  // The descriptor of the output's directory; -1 before find().
  int directory() const { return directory_.fd(); }
  // The output's name in its directory.
  const char* name() const { return name_.data(); }
  // The new file's hidden name; empty while it has none.
  const char* fresh() const { return fresh_.data(); }

 private:
  bool enter(std::size_t length);
  bool follow_link();
  bool may_follow(const struct stat& link) const;
  bool may_write(const struct stat& file) const;
  int create_named(mode_t mode);
  void name_fresh(std::uint64_t seed);
  bool link_descriptor(int fd);

  file_handle directory_;
  struct stat directory_status_ {};
  bool replacing_ = false;
  file_id replaced_;  // the existing output, when replacing_
  file_handle replaced_file_;
  bool unnamed_ = false;
  std::array<char, name_capacity + 1> name_{};
  std::array<char, name_capacity + 1> fresh_{};
  std::array<char, path_capacity> link_text_{};
};

// Removes `name` from `directory` while it still names the file `id`, as a
// failed run takes its new file away; async-signal-safe.
void remove_if_same(system_calls& calls, int directory, const char* name, file_id id) noexcept;

}  // namespace quodrel::platform

#endif  // !_WIN32
