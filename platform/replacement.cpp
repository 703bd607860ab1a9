#include "platform/replacement.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "platform/attributes.hpp"

namespace quodrel::platform {
namespace {

constexpr char separator = '/';
constexpr std::string_view unique_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// rw for everyone, narrowed by the user's umask (and the directory's
// default ACL): an ordinary writable file.
constexpr mode_t ordinary_file_mode = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;
// A file that will take an existing output's attributes starts readable
// by its owner alone: the text may be a secret the old permissions kept.
constexpr mode_t owner_only_mode = S_IRUSR | S_IWUSR;

// Where an unnamed file is reached by a path, to give it a name.
constexpr std::string_view open_files_directory = "/proc/self/fd/";

// A directory of the output's path and of each link, held to look up
// names in, never opened for reading.
constexpr int directory_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Spreads the bits of a seed over the whole word (splitmix64), so that
// seeds a nanosecond apart give unrelated names.
std::uint64_t mixed(std::uint64_t seed) {
  constexpr std::uint64_t golden_gamma = 0x9E3779B97F4A7C15ULL;
  constexpr std::uint64_t first_multiplier = 0xBF58476D1CE4E5B9ULL;
  constexpr std::uint64_t second_multiplier = 0x94D049BB133111EBULL;
  constexpr unsigned first_shift = 30;
  constexpr unsigned second_shift = 27;
  constexpr unsigned third_shift = 31;
  std::uint64_t z = seed + golden_gamma;
  z = (z ^ (z >> first_shift)) * first_multiplier;
  z = (z ^ (z >> second_shift)) * second_multiplier;
  return z ^ (z >> third_shift);
}

// The time, the process and the try: names that differ between runs
// started together and between the tries of one run.
std::uint64_t name_seed(int attempt) {
  constexpr std::uint64_t nanoseconds_per_second = 1'000'000'000;
  constexpr unsigned process_shift = 32;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const auto time = static_cast<std::uint64_t>(now.tv_sec) * nanoseconds_per_second +
                    static_cast<std::uint64_t>(now.tv_nsec);
  const auto process = static_cast<std::uint64_t>(::getpid()) << process_shift;
  return mixed(time ^ process ^ mixed(static_cast<std::uint64_t>(attempt)));
}

// The kernel's rules apply in sticky directories that others may write.
bool sticky(const struct stat& directory) { return (directory.st_mode & S_ISVTX) != 0; }

// Errors by which the system refuses an unnamed file it does not have.
bool no_unnamed_files(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

}  // namespace

void remove_if_same(system_calls& calls, int directory, const char* name, file_id id) noexcept {
  struct stat status {};
  if (name[0] != '\0' && calls.fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
      id_of(status) == id) {
    calls.unlinkat(directory, name, 0);
  }
}

bool replacement::find(const char* path, const struct stat* reached) {
  replacing_ = reached != nullptr;
  if (replacing_) {
    replaced_ = id_of(*reached);
  }
  const std::size_t length = std::strlen(path);
  if (length >= link_text_.size()) {
    return false;
  }
  std::memcpy(link_text_.data(), path, length + 1);
  if (!enter(length)) {
    return false;
  }
  system_calls& calls = directory_.calls();
  for (int hop = 0; hop < most_link_hops; ++hop) {
    struct stat status {};
    if (calls.fstatat(directory(), name(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT && !replacing_;  // the name a new output takes
    }
    if (!S_ISLNK(status.st_mode)) {
      return replacing_ && S_ISREG(status.st_mode) && id_of(status) == replaced_ &&
             may_write(status);
    }
    if (!follow_link()) {
      return false;
    }
  }
  return false;
}

// Takes the path of `length` bytes in link_text_: its last component as
// the name, and the directory before it, relative to the one held (the
// link's own) unless absolute. Without a directory the one held stays, or
// for the output's own path the working directory is taken.
bool replacement::enter(std::size_t length) {
  const std::string_view path(link_text_.data(), length);
  const std::size_t cut = path.rfind(separator);
  const std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  if (name.empty() || name.size() > name_capacity) {
    return false;
  }
  std::copy(name.begin(), name.end(), name_.begin());
  name_[name.size()] = '\0';
  if (cut == std::string_view::npos && directory() >= 0) {
    return true;
  }
  const int base = directory() >= 0 ? directory() : AT_FDCWD;
  const char* directory_path = ".";
  if (cut != std::string_view::npos) {
    link_text_[cut + 1] = '\0';  // the separator kept: "/" is a directory too
    directory_path = link_text_.data();
  }
  system_calls& calls = directory_.calls();
  const int entered = calls.openat(base, directory_path, directory_flags, 0);
  if (entered < 0) {
    return false;
  }
  directory_.reset(entered);
  return calls.fstat(entered, &directory_status_) == 0;
}

// Reads the link at the name through a descriptor of its own, so that the
// link judged is the link read, and enters what it says.
bool replacement::follow_link() {
  system_calls& calls = directory_.calls();
  const file_handle link(calls.openat(directory(), name(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0),
                         calls);
  struct stat status {};
  if (link.fd() < 0 || calls.fstat(link.fd(), &status) != 0 || !S_ISLNK(status.st_mode) ||
      !may_follow(status)) {
    return false;
  }
  const ssize_t got = calls.readlinkat(link.fd(), "", link_text_.data(), link_text_.size() - 1);
  if (got <= 0) {
    return false;
  }
  const auto length = static_cast<std::size_t>(got);
  link_text_[length] = '\0';
  return enter(length);
}

// protected_symlinks: in a sticky directory everyone may write, a link is
// followed only when its owner is the run's user or the directory's owner.
bool replacement::may_follow(const struct stat& link) const {
  constexpr mode_t shared = S_ISVTX | S_IWOTH;
  system_calls& calls = directory_.calls();
  return (directory_status_.st_mode & shared) != shared || link.st_uid == directory_status_.st_uid ||
         link.st_uid == calls.effective_user() ||
         calls.sticky_rule_level(sticky_rule::followed_links) == 0;
}

// protected_regular: in a sticky directory others may write, an existing
// file is opened to be written only when its owner is the run's user or
// the directory's owner; level 2 counts a directory its group may write.
bool replacement::may_write(const struct stat& file) const {
  constexpr int group_level = 2;
  system_calls& calls = directory_.calls();
  if (!sticky(directory_status_) || file.st_uid == directory_status_.st_uid ||
      file.st_uid == calls.effective_user()) {
    return true;
  }
  const int level = calls.sticky_rule_level(sticky_rule::written_files);
  const bool others_write = (directory_status_.st_mode & S_IWOTH) != 0;
  const bool group_writes = (directory_status_.st_mode & S_IWGRP) != 0;
  return level == 0 || (!others_write && (level < group_level || !group_writes));
}

replacement::new_file replacement::make(int old, const struct stat* old_status) {
  system_calls& calls = directory_.calls();
  const mode_t mode = old_status != nullptr ? owner_only_mode : ordinary_file_mode;
  file_handle file(calls.openat(directory(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode), calls);
  unnamed_ = file.fd() >= 0;
  if (!unnamed_ && no_unnamed_files(errno)) {
    file.reset(create_named(mode));
  }
  if (file.fd() < 0) {
    // A directory that refuses new files by its permissions leaves the
    // old file to be written in place; any other failure ends the run.
    const bool refused = errno == EACCES || errno == EPERM;
    return {replacing_ && refused ? made::in_place : made::failed, std::move(file), {}};
  }
  struct stat status {};
  const bool described = calls.fstat(file.fd(), &status) == 0;
  const carried taken = !described ? carried::failed
                        : old_status == nullptr
                            ? carried::all
                            : carry_attributes(calls, old, *old_status, file.fd(), status);
  if (taken == carried::all) {
    return {made::new_file, std::move(file), id_of(status)};
  }
  if (!unnamed_ && described) {
    remove_if_same(calls, directory(), fresh(), id_of(status));
  }
  fresh_[0] = '\0';
  file.close();
  return {taken == carried::refused ? made::in_place : made::failed, std::move(file), {}};
}

// Creates the new file under a hidden name, exclusively: a name already
// taken is never opened, whatever it is.
int replacement::create_named(mode_t mode) {
  system_calls& calls = directory_.calls();
  for (int attempt = 0; attempt < most_name_tries; ++attempt) {
    name_fresh(name_seed(attempt));
    const int fd =
        calls.openat(directory(), fresh(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      return fd;
    }
    if (errno != EEXIST) {
      break;
    }
  }
  fresh_[0] = '\0';
  return -1;
}

bool replacement::name_unnamed(int fd) {
  for (int attempt = 0; attempt < most_name_tries; ++attempt) {
    name_fresh(name_seed(attempt));
    if (link_descriptor(fd)) {
      return true;
    }
    if (errno != EEXIST) {
      break;
    }
  }
  fresh_[0] = '\0';
  return false;
}

// Through /proc, which needs no privilege; without /proc, from the
// descriptor itself, which the kernel allows a privileged process.
bool replacement::link_descriptor(int fd) {
  std::array<char, open_files_directory.size() + 16> path{};
  char* end = std::copy(open_files_directory.begin(), open_files_directory.end(), path.begin());
  end = std::to_chars(end, path.end() - 1, fd).ptr;
  *end = '\0';
  system_calls& calls = directory_.calls();
  if (calls.linkat(AT_FDCWD, path.data(), directory(), fresh(), AT_SYMLINK_FOLLOW) == 0) {
    return true;
  }
  return errno == ENOENT && calls.linkat(fd, "", directory(), fresh(), AT_EMPTY_PATH) == 0;
}

// ".NAME.quodrel-" with NAME cut to fit a file name, then characters that
// differ from try to try.
void replacement::name_fresh(std::uint64_t seed) {
  const std::string_view name(name_.data());
  const std::size_t name_room = name_capacity - lead.size() - mark.size() - unique_chars;
  const std::string_view kept = name.substr(0, std::min(name.size(), name_room));
  char* at = std::copy(lead.begin(), lead.end(), fresh_.begin());
  at = std::copy(kept.begin(), kept.end(), at);
  at = std::copy(mark.begin(), mark.end(), at);
  for (std::size_t i = 0; i < unique_chars; ++i) {
    *at++ = unique_alphabet[seed % unique_alphabet.size()];
    seed /= unique_alphabet.size();
  }
  *at = '\0';
}

bool replacement::put_in_place() const {
  system_calls& calls = directory_.calls();
  struct stat status {};
  if (replacing_) {
    return calls.fstatat(directory(), name(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           id_of(status) == replaced_ && calls.renameat(directory(), fresh(), directory(), name(), 0) == 0;
  }
  if (calls.renameat(directory(), fresh(), directory(), name(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  // A file system without the flag: the name must still be free.
  return errno == EINVAL &&
         calls.fstatat(directory(), name(), &status, AT_SYMLINK_NOFOLLOW) != 0 &&
         errno == ENOENT && calls.renameat(directory(), fresh(), directory(), name(), 0) == 0;
}

}  // namespace quodrel::platform
