#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace quodrel::platform {
namespace {

// rw for everyone, narrowed by the user's umask: an ordinary writable file.
constexpr mode_t ordinary_file_mode = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;

}  // namespace

std::optional<input_file> input_file::open(const char* path, system_calls& calls,
                                           std::span<std::uint8_t> buffer) {
  return adopt(file_handle(calls.open(path, O_RDONLY | O_CLOEXEC, 0), calls), buffer);
}

std::optional<input_file> input_file::standard_input(system_calls& calls,
                                                     std::span<std::uint8_t> buffer) {
  return adopt(file_handle(STDIN_FILENO, calls), buffer);
}

std::optional<input_file> input_file::adopt(file_handle handle, std::span<std::uint8_t> buffer) {
  struct stat status {};
  if (handle.fd() < 0 || handle.calls().fstat(handle.fd(), &status) != 0 ||
      S_ISDIR(status.st_mode)) {
    return std::nullopt;
  }
  const bool sized = S_ISREG(status.st_mode) && status.st_size > 0;
  const std::uint64_t size = sized ? static_cast<std::uint64_t>(status.st_size) : 0;
  return std::optional<input_file>(std::in_place, passkey{}, std::move(handle), id_of(status),
                                   stamp_of(status), size, buffer);
}

void input_file::check_unchanged() const {
  if (!opened_.regular) {
    return;
  }
  struct stat now {};
  if (handle_.calls().fstat(handle_.fd(), &now) != 0 || stamp_of(now) != opened_) {
    throw read_error();
  }
}

namespace {

// The permission bits a file keeps when it is replaced: set-id and sticky
// bits with the read, write and execute bits.
constexpr mode_t permission_bits = S_ISUID | S_ISGID | S_ISVTX | S_IRWXU | S_IRWXG | S_IRWXO;

// Gives the new file `made` the owner, group and permissions of the file
// `old` it replaces. False when the system refuses: a user cannot give a
// file away, so a file of another owner is not replaced.
bool take_attributes(system_calls& calls, int fd, const struct stat& made, const struct stat& old) {
  if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
      calls.fchown(fd, old.st_uid, old.st_gid) != 0) {
    return false;
  }
  const mode_t wanted = old.st_mode & permission_bits;
  return (made.st_mode & permission_bits) == wanted || calls.fchmod(fd, wanted) == 0;
}

// A regular file with other names would be parted from them by a rename.
bool replaceable(const struct stat& status) { return status.st_nlink <= 1; }

}  // namespace

std::optional<output_file> output_file::create(const char* path, file_id input,
                                               system_calls& calls) {
  // An existing output is opened first, without changing it: whether it may
  // be written, what it is, and whether it is the input.
  file_handle existing(calls.open(path, O_WRONLY | O_CLOEXEC, 0), calls);
  struct stat status {};
  if (existing.fd() >= 0) {
    if (calls.fstat(existing.fd(), &status) != 0 || id_of(status) == input) {
      return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
      return std::optional<output_file>(std::in_place, passkey{}, std::move(existing), path,
                                        id_of(status), output_kind::passed_through, nullptr);
    }
  } else if (errno != ENOENT) {
    return std::nullopt;
  }
  // From here a file is created or emptied: a signal waits until its
  // removal is armed.
  const held_interrupts held;
  if (existing.fd() < 0 || replaceable(status)) {
    replacement place;
    const int fresh_fd =
        place.aim_at(path, calls) ? place.create_beside(calls, ordinary_file_mode) : -1;
    file_handle fresh(fresh_fd, calls);
    struct stat made {};
    if (fresh.fd() >= 0) {
      if (calls.fstat(fresh.fd(), &made) == 0 &&
          (existing.fd() < 0 || take_attributes(calls, fresh.fd(), made, status))) {
        return std::optional<output_file>(std::in_place, passkey{}, std::move(fresh), path,
                                          id_of(made), output_kind::replaced, &place);
      }
      calls.unlink(place.fresh());
    }
  }
  return existing.fd() >= 0 ? rewrite(std::move(existing), status, path, calls)
                            : create_in_place(path, input, calls);
}

// No new file could be made beside a new output: it is created where it is
// named, as the run's own.
std::optional<output_file> output_file::create_in_place(const char* path, file_id input,
                                                        system_calls& calls) {
  file_handle handle(calls.open(path, O_WRONLY | O_CREAT | O_CLOEXEC, ordinary_file_mode), calls);
  struct stat status {};
  if (handle.fd() < 0 || calls.fstat(handle.fd(), &status) != 0 || id_of(status) == input) {
    return std::nullopt;
  }
  if (!S_ISREG(status.st_mode)) {
    return std::optional<output_file>(std::in_place, passkey{}, std::move(handle), path,
                                      id_of(status), output_kind::passed_through, nullptr);
  }
  return rewrite(std::move(handle), status, path, calls);
}

// An empty file is left alone: truncating it changes nothing, and some file
// systems take a truncation to zero as a file being replaced and write it
// all back at close, which makes that close wait for the disk.
std::optional<output_file> output_file::rewrite(file_handle handle, const struct stat& status,
                                                const char* path, system_calls& calls) {
  if (status.st_size > 0 && calls.ftruncate(handle.fd(), 0) != 0) {
    return std::nullopt;
  }
  return std::optional<output_file>(std::in_place, passkey{}, std::move(handle), path,
                                    id_of(status), output_kind::rewritten, nullptr);
}

std::optional<output_file> output_file::standard_output(file_id input, system_calls& calls) {
  file_handle handle(STDOUT_FILENO, calls);
  struct stat status {};
  if (calls.fstat(handle.fd(), &status) != 0 || id_of(status) == input) {
    return std::nullopt;
  }
  return std::optional<output_file>(std::in_place, passkey{}, std::move(handle), nullptr,
                                    id_of(status), output_kind::passed_through, nullptr);
}

bool is_standard_output(const char* path, system_calls& calls) {
  struct stat named {};
  struct stat standard {};
  return calls.stat(path, &named) == 0 && calls.fstat(STDOUT_FILENO, &standard) == 0 &&
         id_of(named) == id_of(standard);
}

bool take_away_output(system_calls& calls, const char* path, int fd, file_id id) noexcept {
  if (path != nullptr) {
    struct stat status {};
    if (calls.lstat(path, &status) == 0 && id_of(status) == id) {
      calls.unlink(path);
    }
    return true;
  }
  return fd >= 0 && calls.ftruncate(fd, 0) == 0;
}

void output_file::close() {
  writer_.give_back(handle_);
  if (kind_ != output_kind::replaced) {
    removal_.disarm();
  }
  if (!handle_.close()) {
    throw write_error();
  }
  if (kind_ == output_kind::replaced) {
    if (!place_.put_in_place(handle_.calls())) {
      throw write_error();
    }
    removal_.disarm();
  }
}

void output_file::discard() noexcept {
  const char* fresh = kind_ == output_kind::replaced ? place_.fresh() : nullptr;
  if (kind_ != output_kind::passed_through &&
      !take_away_output(handle_.calls(), fresh, handle_.fd(), id_)) {
    empty_through_path();
  }
  // Disarmed only now: an interrupt before this point still takes the file away.
  removal_.disarm();
  handle_.close();
}

void output_file::empty_through_path() noexcept {
  // A failed close has already given up the descriptor: reach the file again
  // through its path, and empty it only while it is still the same file.
  system_calls& calls = handle_.calls();
  const file_handle reopened(calls.open(path_, O_WRONLY | O_CLOEXEC, 0), calls);
  struct stat status {};
  if (reopened.fd() >= 0 && calls.fstat(reopened.fd(), &status) == 0 && id_of(status) == id_) {
    calls.ftruncate(reopened.fd(), 0);
  }
}

}  // namespace quodrel::platform
